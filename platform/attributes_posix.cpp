// POSIX: what of the input the copy takes over besides its bytes: its ACLs,
// owner and group, extended attributes, mode and times, so that nobody
// gains or loses access at the replace. On Linux the attributes go from
// descriptor to descriptor, never by a name that could have changed
// meanwhile.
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

// What of the input decides who may reach it, read before the copy gets any
// of it: its attribute names, its POSIX ACL and its NFSv4 ACL (each empty
// where it has none).
struct AccessRules {
    std::vector<char> names;
    std::vector<char> acl;
    std::vector<char> nfs4Acl;
};

#ifdef __linux__
static const char AccessAclName[] = "system.posix_acl_access";
static const char Nfs4AclName[] = "system.nfs4_acl";

// Whether an attribute's failure is just the file system having none.
static bool NoAttributesHere(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

static bool HasPrefix(const char* name, const char* prefix)
{
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Whether reading (`reading`) or setting attribute `name` failed only as a
// refusal: the file system keeps no such attribute, the value is gone, or a
// `security.` name is for privileged or policy-approved processes alone.
// Anything else (an I/O error, no room, a quota) would lose it unseen. A
// `user.` name on the runner's own fresh copy is refused only by a security
// policy, and its loss is a loss all the same.
static bool RefusedHere(int error, const char* name, bool reading)
{
    if (NoAttributesHere(error) || (reading && error == ENODATA))
        return true;
    return HasPrefix(name, "security.") && (error == EPERM || error == EACCES);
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
// list where the file system gives none, *unlisted then set when it gives
// no list at all), or -1.
static int ListAttributes(int fd, std::vector<char>* names, bool* unlisted = nullptr)
{
    if (unlisted != nullptr)
        *unlisted = false;
    if (ReadSized([fd](char* buffer, size_t size) { return flistxattr(fd, buffer, size); }, names) == 0)
        return 0;
    if (!NoAttributesHere(errno) && errno != ENODATA)
        return -1;
    if (unlisted != nullptr)
        *unlisted = NoAttributesHere(errno);
    names->clear();
    return 0;
}

// The value of attribute `name` of `fd`. Returns 0, or -1.
static int ReadAttribute(int fd, const char* name, std::vector<char>* value)
{
    return ReadSized([fd, name](char* buffer, size_t size) { return fgetxattr(fd, name, buffer, size); }, value);
}

// The value of attribute `name` of `fd`, or none where the file has no such
// attribute or the file system keeps none. Returns 0, or -1.
static int ReadIfThere(int fd, const char* name, std::vector<char>* value)
{
    if (ReadAttribute(fd, name, value) == 0)
        return 0;
    if (!NoAttributesHere(errno) && errno != ENODATA)
        return -1;
    value->clear();
    return 0;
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

// The input's access rules. Its NFSv4 ACL is asked for by name on an NFS
// mount, whose list may not name it, and elsewhere where the list does; its
// POSIX ACL where the list names it, or by name where the file system gives
// no list (a FUSE file system may keep ACLs and list nothing). Returns 0, or
// -1 when one that is there could not be read.
static int ReadAccessRules(HeldFile* input, AccessRules* rules)
{
    bool unlisted;
    if (ListAttributes(input->fd, &rules->names, &unlisted) != 0)
        return -1;
    // An ACL the list names must be read: one that is gone by then was
    // changed under the program.
    if (unlisted ? ReadIfThere(input->fd, AccessAclName, &rules->acl) != 0
                 : Listed(rules->names, AccessAclName) && ReadAttribute(input->fd, AccessAclName, &rules->acl) != 0)
        return -1;
    if ((input->fileSystem == PosixNfsType || Listed(rules->names, Nfs4AclName))
        && ReadIfThere(input->fd, Nfs4AclName, &rules->nfs4Acl) != 0)
        return -1;
    return 0;
}

// The input's ACLs onto the copy, or the POSIX one the copy inherited from
// its folder's default taken away when the input has none (the input's mode
// alone would then open the inherited mask to the users it names). Either
// is carried as the opaque value it is. Returns 0, or -1 when it could not
// be done: the ACL is the access rules themselves.
static int GiveAcls(int copy, const AccessRules& rules)
{
    if (rules.acl.empty()) {
        if (fremovexattr(copy, AccessAclName) != 0 && errno != ENODATA && !NoAttributesHere(errno))
            return -1;
    } else if (fsetxattr(copy, AccessAclName, rules.acl.data(), rules.acl.size(), 0) != 0) {
        return -1;
    }
    if (!rules.nfs4Acl.empty() && fsetxattr(copy, Nfs4AclName, rules.nfs4Acl.data(), rules.nfs4Acl.size(), 0) != 0)
        return -1;
    return 0;
}

// The input's `user.` and `security.` attributes onto the copy, and no
// `user.` attribute the input lacks. A refusal (see RefusedHere) leaves
// the copy without that one; any other failure returns -1, as the tags
// would be lost at the replace.
static int CarryTags(int input, int copy, const std::vector<char>& names)
{
    std::vector<char> value;
    for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        if (!HasPrefix(name, "user.") && !HasPrefix(name, "security."))
            continue;
        if (ReadAttribute(input, name, &value) != 0) {
            if (RefusedHere(errno, name, true))
                continue;
            return -1;
        }
        if (fsetxattr(copy, name, value.data(), value.size(), 0) != 0 && !RefusedHere(errno, name, false))
            return -1;
    }
    std::vector<char> copyNames;
    if (ListAttributes(copy, &copyNames) != 0)
        return 0;
    for (size_t at = 0; at < copyNames.size(); at += strlen(copyNames.data() + at) + 1) {
        const char* name = copyNames.data() + at;
        if (HasPrefix(name, "user.") && !Listed(names, name))
            (void)fremovexattr(copy, name);
    }
    return 0;
}

// Whether the copy's NFSv4 ACL, read after its mode was set, is still the
// input's: an NFSv4 chmod rewrites the ACL on the server, and some servers
// drop it. 1 or 0.
static int Nfs4AclKept(int copy, const AccessRules& rules)
{
    if (rules.nfs4Acl.empty())
        return 1;
    std::vector<char> value;
    return ReadAttribute(copy, Nfs4AclName, &value) == 0 && value == rules.nfs4Acl ? 1 : 0;
}
#endif

// Whether the input's owning group is let in no further than everyone else,
// so that the copy may belong to another group without anyone gaining or
// losing access: without an ACL the mode's group bits equal its others
// bits; with one, its group-owner entry masked by its mask equals its other
// entry, and it names no group. An NFSv4 ACL is carried unread: there it
// cannot be told. A set-group-id file hands its group to whoever runs it, so
// there any other group matters. 1 or 0.
static int GroupGrantsNoMore(mode_t mode, const AccessRules& rules)
{
    if (!rules.nfs4Acl.empty() || (mode & S_ISGID) != 0)
        return 0;
    if (rules.acl.empty())
        return ((mode >> 3) & 7) == (mode & 7) ? 1 : 0;
    // The kernel's layout: a 4-byte version, then 8-byte entries of a tag,
    // the permissions and an id, little-endian.
    unsigned group = 0, mask = 7, other = 0;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(rules.acl.data());
    for (size_t at = 4; at + 8 <= rules.acl.size(); at += 8) {
        const unsigned tag = bytes[at] | static_cast<unsigned>(bytes[at + 1]) << 8;
        const unsigned permissions = bytes[at + 2] & 7;
        if (tag == 0x08)  // a named group
            return 0;
        if (tag == 0x04)
            group = permissions;
        else if (tag == 0x10)
            mask = permissions;
        else if (tag == 0x20)
            other = permissions;
    }
    return (group & mask) == other ? 1 : 0;
}

// Gives the copy the input's group, then its owner, each on its own (a
// runner who may not give the file away may still give it the input's
// group), and reads back what it got: a chown can succeed without effect
// (CIFS without Unix extensions), and a camera card's are fixed at mount
// time, where the input has the same ones. Owning a file is itself a right
// (chmod, setfacl): another owner fails. So does another group, unless the
// input's grants nothing beyond everyone. Returns 0 or -1.
static int GiveOwnerAndGroup(int copy, const struct stat& status, const AccessRules& rules)
{
    // Refusals are normal here; what the copy got is what counts.
    if (fchown(copy, static_cast<uid_t>(-1), status.st_gid) != 0) {
    }
    if (fchown(copy, status.st_uid, static_cast<gid_t>(-1)) != 0) {
    }
    struct stat now;
    if (fstat(copy, &now) != 0 || now.st_uid != status.st_uid)
        return -1;
    if (now.st_gid != status.st_gid && GroupGrantsNoMore(status.st_mode, rules) == 0)
        return -1;
    return 0;
}

// The input's mode onto the copy. A set that fails leaves the copy private
// (0600), locking out everyone the input lets in, unless the copy has the
// mode already (a camera card's, fixed at mount time). The set-id bits are
// read back even after a set that succeeds: the system drops them without
// a word where the runner may not give them. Returns 0 or -1.
static int GiveMode(int copy, mode_t mode)
{
    if (fchmod(copy, mode & 07777) == 0 && (mode & (S_ISUID | S_ISGID)) == 0)
        return 0;
    struct stat now;
    return fstat(copy, &now) == 0 && (now.st_mode & 07777) == (mode & 07777) ? 0 : -1;
}

// The steps, in their order, each with its failure rule; any failure leaves
// the copy unfit (-1). Until the mode goes over, nobody but the runner may
// reach the copy: it is made 0600, takes the input's owner and group while
// it is still so, and only then its ACL, whose mask opens it to the group
// it now has, and its mode.
int CarryFileAttributes(HeldFile* input, HeldFile* copy)
{
    const struct stat& status = input->opened;
    AccessRules rules;
#ifdef __linux__
    // What decides who may reach the input, read before anything is given.
    if (ReadAccessRules(input, &rules) != 0)
        return -1;
#endif
    // 1. Group and owner, read back: another owner, or another group that
    // lets in more than everyone. Both come before the mode, as a change of
    // owner may clear the set-id bits the mode then restores, and before
    // the tags, as it clears a file's capabilities.
    if (GiveOwnerAndGroup(copy->fd, status, rules) != 0)
        return -1;
#ifdef __linux__
    // 2. The tags and `security.` attributes, while the copy is still the
    // runner's to write (the ACL of a read-only photo takes that away): a
    // failure that is no refusal.
    if (CarryTags(input->fd, copy->fd, rules.names) != 0)
        return -1;
    // 3. The ACLs, on a copy that has the input's owner and group: setting
    // one sets the mode's group bits from its mask, which then let in the
    // input's group, not the runner's. Any failure.
    if (GiveAcls(copy->fd, rules) != 0)
        return -1;
#endif
    // 4. The mode, and after it the NFSv4 ACL as the server left it: a mode
    // not given, or an ACL the chmod changed.
    if (GiveMode(copy->fd, status.st_mode) != 0)
        return -1;
#ifdef __linux__
    if (Nfs4AclKept(copy->fd, rules) == 0)
        return -1;
#endif
    // 5. The times the input had before the program or jpegtran read it; a
    // time that cannot be set locks nobody out, and is no failure.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    (void)futimens(copy->fd, times);
    return 0;
}
