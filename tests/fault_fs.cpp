// A small FUSE file system for the tests: a passthrough of a backing folder
// that fails chosen calls with a chosen errno, which no real file system does
// on demand, and that keeps system.nfs4_acl as a plain attribute, as an NFSv4
// mount shows it (the backing folder's file system would refuse the name).
//
//   fault_fs BACKING MOUNTPOINT [RULE...]
//
// A RULE is CALL:ERRNO:NAME:SUFFIX: the call (getxattr, setxattr, listxattr,
// chmod) fails with ERRNO (EIO, ENOSPC, EDQUOT, ENOTSUP) for attribute names
// that begin with NAME (any for an empty NAME) on paths that end in SUFFIX.
// The rule "chmod-drops-nfs4" has a chmod take the file's system.nfs4_acl
// away, as some NFSv4 servers do. Rules apply to every process but the one
// that started the file system (the test), whose own reads see the files as
// they are. Runs in the foreground until unmounted.
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char Nfs4AclName[] = "system.nfs4_acl";

struct Rule {
    std::string call;
    int error;
    std::string name;
    std::string suffix;
};

std::string Backing;
pid_t Starter;
std::vector<Rule> Rules;
bool ChmodDropsNfs4 = false;
// system.nfs4_acl by path, kept here.
std::mutex Nfs4Lock;
std::map<std::string, std::string> Nfs4Acls;

std::string Full(const char* path)
{
    return Backing + path;
}

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The errno a rule has `call` fail with, or 0.
int Fault(const char* call, const char* path, const char* name)
{
    if (fuse_get_context()->pid == Starter)
        return 0;
    for (const Rule& rule : Rules) {
        if (rule.call == call && EndsWith(path, rule.suffix)
            && (name == nullptr || strncmp(name, rule.name.c_str(), rule.name.size()) == 0))
            return rule.error;
    }
    return 0;
}

int Result(int result)
{
    return result < 0 ? -errno : result;
}

int GetAttr(const char* path, struct stat* status, struct fuse_file_info* info)
{
    return Result(info != nullptr ? fstat(static_cast<int>(info->fh), status) : lstat(Full(path).c_str(), status));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
            enum fuse_readdir_flags)
{
    DIR* dir = opendir(Full(path).c_str());
    if (dir == nullptr)
        return -errno;
    while (struct dirent* entry = readdir(dir)) {
        struct stat status = {};
        status.st_ino = entry->d_ino;
        status.st_mode = static_cast<mode_t>(entry->d_type) << 12;
        if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            break;
    }
    closedir(dir);
    return 0;
}

int Open(const char* path, struct fuse_file_info* info)
{
    // The test's photos keep their access times, as on a real disk where
    // the program asks for that.
    int fd = open(Full(path).c_str(), info->flags | O_NOATIME);
    if (fd < 0 && errno == EPERM)
        fd = open(Full(path).c_str(), info->flags);
    if (fd < 0)
        return -errno;
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* info)
{
    int fd = open(Full(path).c_str(), info->flags, mode);
    if (fd < 0)
        return -errno;
    info->fh = static_cast<uint64_t>(fd);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* info)
{
    return Result(static_cast<int>(pread(static_cast<int>(info->fh), buffer, size, offset)));
}

int Write(const char*, const char* buffer, size_t size, off_t offset, struct fuse_file_info* info)
{
    return Result(static_cast<int>(pwrite(static_cast<int>(info->fh), buffer, size, offset)));
}

int Release(const char*, struct fuse_file_info* info)
{
    close(static_cast<int>(info->fh));
    return 0;
}

int Fsync(const char*, int dataOnly, struct fuse_file_info* info)
{
    const int fd = static_cast<int>(info->fh);
    return Result(dataOnly ? fdatasync(fd) : fsync(fd));
}

int Rename(const char* from, const char* to, unsigned int flags)
{
    if (flags != 0)
        return -EINVAL;
    if (rename(Full(from).c_str(), Full(to).c_str()) != 0)
        return -errno;
    std::lock_guard<std::mutex> hold(Nfs4Lock);
    auto found = Nfs4Acls.find(from);
    Nfs4Acls.erase(to);
    if (found != Nfs4Acls.end()) {
        Nfs4Acls[to] = found->second;
        Nfs4Acls.erase(from);
    }
    return 0;
}

int Unlink(const char* path)
{
    if (unlink(Full(path).c_str()) != 0)
        return -errno;
    std::lock_guard<std::mutex> hold(Nfs4Lock);
    Nfs4Acls.erase(path);
    return 0;
}

int MakeFolder(const char* path, mode_t mode)
{
    return Result(mkdir(Full(path).c_str(), mode));
}

int RemoveFolder(const char* path)
{
    return Result(rmdir(Full(path).c_str()));
}

int Chmod(const char* path, mode_t mode, struct fuse_file_info* info)
{
    if (int error = Fault("chmod", path, nullptr))
        return -error;
    if ((info != nullptr ? fchmod(static_cast<int>(info->fh), mode) : chmod(Full(path).c_str(), mode)) != 0)
        return -errno;
    if (ChmodDropsNfs4) {
        std::lock_guard<std::mutex> hold(Nfs4Lock);
        Nfs4Acls.erase(path);
    }
    return 0;
}

int Chown(const char* path, uid_t owner, gid_t group, struct fuse_file_info* info)
{
    return Result(info != nullptr ? fchown(static_cast<int>(info->fh), owner, group)
                                  : lchown(Full(path).c_str(), owner, group));
}

int Utimens(const char* path, const struct timespec times[2], struct fuse_file_info* info)
{
    return Result(info != nullptr ? futimens(static_cast<int>(info->fh), times)
                                  : utimensat(AT_FDCWD, Full(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, struct fuse_file_info* info)
{
    return Result(info != nullptr ? ftruncate(static_cast<int>(info->fh), size) : truncate(Full(path).c_str(), size));
}

int Access(const char* path, int mode)
{
    return Result(access(Full(path).c_str(), mode));
}

int StatFs(const char*, struct statvfs* status)
{
    return Result(statvfs(Backing.c_str(), status));
}

// `value` into the caller's buffer as getxattr and listxattr answer.
int Answer(const std::string& value, char* buffer, size_t size)
{
    if (size == 0)
        return static_cast<int>(value.size());
    if (size < value.size())
        return -ERANGE;
    memcpy(buffer, value.data(), value.size());
    return static_cast<int>(value.size());
}

int GetXattr(const char* path, const char* name, char* value, size_t size)
{
    if (int error = Fault("getxattr", path, name))
        return -error;
    if (strcmp(name, Nfs4AclName) == 0) {
        std::lock_guard<std::mutex> hold(Nfs4Lock);
        auto found = Nfs4Acls.find(path);
        return found == Nfs4Acls.end() ? -ENODATA : Answer(found->second, value, size);
    }
    return Result(static_cast<int>(lgetxattr(Full(path).c_str(), name, value, size)));
}

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    if (int error = Fault("setxattr", path, name))
        return -error;
    if (strcmp(name, Nfs4AclName) == 0) {
        std::lock_guard<std::mutex> hold(Nfs4Lock);
        Nfs4Acls[path] = std::string(value, size);
        return 0;
    }
    return Result(lsetxattr(Full(path).c_str(), name, value, size, flags));
}

int ListXattr(const char* path, char* list, size_t size)
{
    if (int error = Fault("listxattr", path, nullptr))
        return -error;
    std::vector<char> names(65536);
    ssize_t length = llistxattr(Full(path).c_str(), names.data(), names.size());
    if (length < 0)
        return -errno;
    // The backing folder's POSIX ACLs are not this file system's: the
    // kernel keeps them away from FUSE unless it asks for them.
    std::string kept;
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
        if (strncmp(names.data() + at, "system.posix_acl", 16) != 0)
            kept.append(names.data() + at, strlen(names.data() + at) + 1);
    }
    {
        std::lock_guard<std::mutex> hold(Nfs4Lock);
        if (Nfs4Acls.count(path) != 0)
            kept.append(Nfs4AclName, sizeof Nfs4AclName);
    }
    return Answer(kept, list, size);
}

int RemoveXattr(const char* path, const char* name)
{
    if (strcmp(name, Nfs4AclName) == 0) {
        std::lock_guard<std::mutex> hold(Nfs4Lock);
        return Nfs4Acls.erase(path) != 0 ? 0 : -ENODATA;
    }
    return Result(lremovexattr(Full(path).c_str(), name));
}

int ErrorNamed(const std::string& name)
{
    static const std::map<std::string, int> errors = {
        {"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EDQUOT", EDQUOT}, {"ENOTSUP", ENOTSUP}, {"EPERM", EPERM},
        {"EACCES", EACCES}, {"E2BIG", E2BIG}, {"EINVAL", EINVAL}};
    auto found = errors.find(name);
    return found == errors.end() ? 0 : found->second;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: fault_fs BACKING MOUNTPOINT [CALL:ERRNO:NAME:SUFFIX | chmod-drops-nfs4]...\n");
        return 2;
    }
    Backing = argv[1];
    Starter = getppid();
    for (int at = 3; at < argc; at++) {
        const std::string text = argv[at];
        if (text == "chmod-drops-nfs4") {
            ChmodDropsNfs4 = true;
            continue;
        }
        std::vector<std::string> parts(1);
        for (char c : text) {
            if (c == ':')
                parts.emplace_back();
            else
                parts.back() += c;
        }
        if (parts.size() != 4 || ErrorNamed(parts[1]) == 0) {
            fprintf(stderr, "fault_fs: not a rule: %s\n", argv[at]);
            return 2;
        }
        Rules.push_back({parts[0], ErrorNamed(parts[1]), parts[2], parts[3]});
    }
    // Modes as the caller gives them: the kernel has applied its umask.
    umask(0);

    static struct fuse_operations operations = {};
    operations.getattr = GetAttr;
    operations.readdir = ReadDir;
    operations.open = Open;
    operations.create = Create;
    operations.read = Read;
    operations.write = Write;
    operations.release = Release;
    operations.fsync = Fsync;
    operations.rename = Rename;
    operations.unlink = Unlink;
    operations.mkdir = MakeFolder;
    operations.rmdir = RemoveFolder;
    operations.chmod = Chmod;
    operations.chown = Chown;
    operations.utimens = Utimens;
    operations.truncate = Truncate;
    operations.access = Access;
    operations.statfs = StatFs;
    operations.getxattr = GetXattr;
    operations.setxattr = SetXattr;
    operations.listxattr = ListXattr;
    operations.removexattr = RemoveXattr;

    // Foreground, one thread, the mount named for `mount`'s list.
    std::vector<char*> fuseArgs = {argv[0], argv[2], const_cast<char*>("-f"), const_cast<char*>("-s"),
                                   const_cast<char*>("-o"), const_cast<char*>("fsname=fault_fs")};
    return fuse_main(static_cast<int>(fuseArgs.size()), fuseArgs.data(), &operations, nullptr);
}
