// Preloaded into the program by a test, this stands in for a file system
// that refuses one kind of extended attribute on the copy, which no real
// one does on demand: ATTRIBUTE_REFUSAL names it ("acl" for setting
// system.posix_acl_access, "acl-removal" for taking it away, "user" for
// setting any user. attribute), and the call fails with ENOSPC (EIO for a
// removal). Every other
// call goes through to libc.
#include <dlfcn.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool Refused(const char* kind, const char* name)
{
    const char* refusal = getenv("ATTRIBUTE_REFUSAL");
    if (refusal == nullptr || strcmp(refusal, kind) != 0)
        return false;
    if (strcmp(kind, "user") == 0)
        return strncmp(name, "user.", 5) == 0;
    return strcmp(name, "system.posix_acl_access") == 0;
}

template <typename Function>
Function Next(const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

}  // namespace

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags)
{
    if (Refused("acl", name) || Refused("user", name)) {
        errno = ENOSPC;
        return -1;
    }
    static const auto next = Next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
    return next(fd, name, value, size, flags);
}

extern "C" int fremovexattr(int fd, const char* name)
{
    if (Refused("acl-removal", name)) {
        errno = EIO;
        return -1;
    }
    static const auto next = Next<int (*)(int, const char*)>("fremovexattr");
    return next(fd, name);
}
