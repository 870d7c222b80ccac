// POSIX: what of the input the copy takes over besides its bytes: owner,
// group, extended attributes with the ACL, mode and times. On Linux the
// attributes go from descriptor to descriptor, never by a name that could
// have changed meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifdef __linux__
#include <sys/xattr.h>
#endif

#include "held_file_posix.h"
#include "platform.h"

#ifdef __linux__
static const char AccessAclName[] = "system.posix_acl_access";

// Whether an attribute's failure is just the file system having none.
static bool NoAttributesHere(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The attribute names of `fd`, each ending in a null. Returns 0 (an empty
// list where the file system keeps none), or -1.
static int ListAttributes(int fd, std::vector<char>* names)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        ssize_t size = flistxattr(fd, nullptr, 0);
        if (size < 0) {
            if (NoAttributesHere(errno)) {
                names->clear();
                return 0;
            }
            return -1;
        }
        names->resize(static_cast<size_t>(size));
        if (size == 0)
            return 0;
        // A list that grew between the two calls is asked for again.
        ssize_t got = flistxattr(fd, names->data(), names->size());
        if (got >= 0) {
            names->resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return -1;
    }
    return -1;
}

// The value of attribute `name` of `fd`. Returns 0, or -1.
static int ReadAttribute(int fd, const char* name, std::vector<char>* value)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        ssize_t size = fgetxattr(fd, name, nullptr, 0);
        if (size < 0)
            return -1;
        value->resize(static_cast<size_t>(size));
        if (size == 0)
            return 0;
        ssize_t got = fgetxattr(fd, name, value->data(), value->size());
        if (got >= 0) {
            value->resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return -1;
    }
    return -1;
}

static bool HasPrefix(const char* name, const char* prefix)
{
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Whether the null-ended list `names` holds `name`.
static bool Listed(const std::vector<char>& names, const char* name)
{
    for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
        if (strcmp(names.data() + at, name) == 0)
            return true;
    }
    return false;
}

// The input's `user.` and `security.` attributes and its ACL onto the copy,
// and no `user.` attribute or ACL the input lacks. A `user.` or `security.`
// attribute refused (another owner's copy, no SELinux right, a full block)
// leaves the copy without it and is no failure; the ACL is the access rules
// themselves. Returns 0, or -1 when the ACL did not go over or an inherited
// one could not be taken away.
static int CarryExtendedAttributes(int input, int copy)
{
    std::vector<char> names;
    if (ListAttributes(input, &names) != 0)
        return -1;
    bool hasAcl = false;
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (strcmp(name, AccessAclName) == 0) {
            if (ReadAttribute(input, name, &value) != 0 || fsetxattr(copy, name, value.data(), value.size(), 0) != 0)
                return -1;
            hasAcl = true;
        } else if (HasPrefix(name, "user.") || HasPrefix(name, "security.")) {
            if (ReadAttribute(input, name, &value) == 0) {
                (void)fsetxattr(copy, name, value.data(), value.size(), 0);
            }
        }
    }
    // A copy made in a folder with a default ACL inherits it: the input's
    // mode alone would then open its mask to the users it names.
    if (!hasAcl && fremovexattr(copy, AccessAclName) != 0 && errno != ENODATA && !NoAttributesHere(errno))
        return -1;
    std::vector<char> copyNames;
    if (ListAttributes(copy, &copyNames) == 0) {
        for (size_t at = 0; at < copyNames.size(); at += strlen(copyNames.data() + at) + 1) {
            const char* name = copyNames.data() + at;
            if (HasPrefix(name, "user.") && !Listed(names, name))
                (void)fremovexattr(copy, name);
        }
    }
    return 0;
}
#endif

int CarryFileAttributes(HeldFile* input, HeldFile* copy)
{
    const struct stat& status = input->opened;
    // Group, then owner, each on its own: a runner who may not give the file
    // away may still give it the input's group. Refusals are normal here and
    // no failure. Both come before the mode, as a change of owner may clear
    // the set-id bits the mode then restores.
    if (fchown(copy->fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
    }
    if (fchown(copy->fd, status.st_uid, static_cast<gid_t>(-1)) != 0) {
    }
#ifdef __linux__
    // While the copy is still 0600 any ACL it has lets nobody else in: its
    // mask is closed. The mode comes after and sets the mask from its group
    // bits, as the input's mode does.
    if (CarryExtendedAttributes(input->fd, copy->fd) != 0)
        return -1;
#endif
    // A private 0600 photograph must not come back world-readable; a mode or
    // time that cannot be set leaves the copy more closed, never more open.
    (void)fchmod(copy->fd, status.st_mode & 07777);
    // The times the input had before the program or jpegtran read it.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    (void)futimens(copy->fd, times);
    return 0;
}
