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

// Fills `bytes` through `call(buffer, size)`, a call that answers the size it
// needs when given no buffer, and ERANGE when that grew between the two
// calls (another process adding an attribute): then it is asked again.
// Returns 0, or -1 with errno as the call left it.
template <typename Call>
static int ReadSized(Call call, std::vector<char>* bytes)
{
    for (int attempt = 0; attempt < 8; attempt++) {
        ssize_t size = call(nullptr, 0);
        if (size < 0)
            return -1;
        bytes->resize(static_cast<size_t>(size));
        if (size == 0)
            return 0;
        ssize_t got = call(bytes->data(), bytes->size());
        if (got >= 0) {
            bytes->resize(static_cast<size_t>(got));
            return 0;
        }
        if (errno != ERANGE)
            return -1;
    }
    return -1;
}

// The attribute names of `fd`, each ending in a null. Returns 0 (an empty
// list where the file system keeps none), or -1.
static int ListAttributes(int fd, std::vector<char>* names)
{
    if (ReadSized([fd](char* buffer, size_t size) { return flistxattr(fd, buffer, size); }, names) == 0)
        return 0;
    if (!NoAttributesHere(errno))
        return -1;
    names->clear();
    return 0;
}

// The value of attribute `name` of `fd`. Returns 0, or -1.
static int ReadAttribute(int fd, const char* name, std::vector<char>* value)
{
    return ReadSized([fd, name](char* buffer, size_t size) { return fgetxattr(fd, name, buffer, size); }, value);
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

// The input's ACL onto the copy, or the one the copy inherited from its
// folder's default taken away when the input has none (the input's mode alone
// would then open the inherited mask to the users it names). Returns 0, or -1
// when neither could be done: the ACL is the access rules themselves.
static int CarryAcl(int input, int copy, const std::vector<char>& names)
{
    if (!Listed(names, AccessAclName)) {
        if (fremovexattr(copy, AccessAclName) != 0 && errno != ENODATA && !NoAttributesHere(errno))
            return -1;
        return 0;
    }
    std::vector<char> value;
    if (ReadAttribute(input, AccessAclName, &value) != 0
        || fsetxattr(copy, AccessAclName, value.data(), value.size(), 0) != 0)
        return -1;
    return 0;
}

// The input's `user.` and `security.` attributes onto the copy, and no
// `user.` attribute the input lacks. One that is refused (another owner's
// copy, no right from the security module, no room) leaves the copy
// without it and is no failure.
static void CarryOtherAttributes(int input, int copy, const std::vector<char>& names)
{
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if ((HasPrefix(name, "user.") || HasPrefix(name, "security.")) && ReadAttribute(input, name, &value) == 0) {
            (void)fsetxattr(copy, name, value.data(), value.size(), 0);
        }
    }
    std::vector<char> copyNames;
    if (ListAttributes(copy, &copyNames) != 0)
        return;
    for (size_t at = 0; at < copyNames.size(); at += strlen(copyNames.data() + at) + 1) {
        const char* name = copyNames.data() + at;
        if (HasPrefix(name, "user.") && !Listed(names, name))
            (void)fremovexattr(copy, name);
    }
}
#endif

int CarryFileAttributes(HeldFile* input, HeldFile* copy)
{
    const struct stat& status = input->opened;
#ifdef __linux__
    // The ACL first, while the copy is the runner's own and still 0600: its
    // mask is closed, so no entry lets anyone in yet, and setting it needs
    // no right over another owner's file. The mode comes after and sets the
    // mask from its group bits, as the input's mode does.
    std::vector<char> names;
    if (ListAttributes(input->fd, &names) != 0 || CarryAcl(input->fd, copy->fd, names) != 0)
        return -1;
#endif
    // Group, then owner, each on its own: a runner who may not give the file
    // away may still give it the input's group. Refusals are normal here and
    // no failure. Both come before the mode, as a change of owner may clear
    // the set-id bits the mode then restores, and before the other
    // attributes, as it clears a file's capabilities.
    if (fchown(copy->fd, static_cast<uid_t>(-1), status.st_gid) != 0) {
    }
    if (fchown(copy->fd, status.st_uid, static_cast<gid_t>(-1)) != 0) {
    }
#ifdef __linux__
    CarryOtherAttributes(input->fd, copy->fd, names);
#endif
    // A private 0600 photograph must not come back world-readable; a mode or
    // time that cannot be set leaves the copy more closed, never more open.
    (void)fchmod(copy->fd, status.st_mode & 07777);
    // The times the input had before the program or jpegtran read it.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    (void)futimens(copy->fd, times);
    return 0;
}
