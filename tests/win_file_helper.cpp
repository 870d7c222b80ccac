// What the wine suite asks of a file through the Windows API, as a Windows
// program of the test's own:
//   win_file_helper dacl PATH            prints PATH's DACL in SDDL, with its
//                                        protected and auto-inherited flags
//   win_file_helper set-dacl PATH SDDL   stores that DACL on PATH as it is
//                                        (SetFileSecurity: no inheritance
//                                        worked out); "{me}" in SDDL stands
//                                        for the runner's own SID
//   win_file_helper hold-write PATH READY
//                                        opens PATH for writing (readers
//                                        shared, as a copy still coming in
//                                        is), makes READY, and waits until
//                                        READY is gone before it closes PATH
// Started as jpegtran with WIN_FILE_HELPER_TOUCH naming the input, it copies
// its standard input to its standard output, as the fake tool does, and
// meanwhile sets the input's write time through a handle of its own opened
// for the attributes only, which no share mode keeps out.
// Ends with 0, or 1 with a message on standard error.
#include <windows.h>

#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int Fail(const char* what, const char* path)
{
    fprintf(stderr, "win_file_helper: %s %s: error %lu\n", what, path, GetLastError());
    return 1;
}

// The runner's own SID in its string form, or "" when it cannot be read.
std::string OwnSid()
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    DWORD needed = 0;
    (void)GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    std::vector<char> user(needed == 0 ? 1 : needed);
    std::string sid;
    char* text = nullptr;
    if (needed != 0 && GetTokenInformation(token, TokenUser, user.data(), needed, &needed)
        && ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        sid = text;
        (void)LocalFree(text);
    }
    (void)CloseHandle(token);
    return sid;
}

int PrintDacl(const char* path)
{
    DWORD needed = 0;
    (void)GetFileSecurityA(path, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    std::vector<char> descriptor(needed == 0 ? 1 : needed);
    char* text = nullptr;
    if (needed == 0 || !GetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor.data(), needed, &needed)
        || !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1,
                                                                 DACL_SECURITY_INFORMATION, &text, nullptr))
        return Fail("can't read the DACL of", path);
    printf("%s\n", text);
    (void)LocalFree(text);
    return 0;
}

int SetDacl(const char* path, std::string sddl)
{
    const std::string me = OwnSid();
    for (size_t at; (at = sddl.find("{me}")) != std::string::npos;)
        sddl.replace(at, 4, me);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return Fail("can't read the SDDL", sddl.c_str());
    BOOL stored = SetFileSecurityA(path, DACL_SECURITY_INFORMATION, descriptor);
    (void)LocalFree(descriptor);
    return stored ? 0 : Fail("can't set the DACL of", path);
}

int HoldForWriting(const char* path, const char* ready)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail("can't open for writing", path);
    FILE* marker = fopen(ready, "wb");
    if (marker == nullptr || fclose(marker) != 0)
        return Fail("can't make", ready);
    while (GetFileAttributesA(ready) != INVALID_FILE_ATTRIBUTES)
        Sleep(20);
    (void)CloseHandle(file);
    return 0;
}

int CopyAndTouch(const char* path)
{
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE), output = GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[65536];
    DWORD count, written;
    while (ReadFile(input, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        if (!WriteFile(output, buffer, count, &written, nullptr) || written != count)
            return Fail("can't write the copy of", path);
    }
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return Fail("can't open the attributes of", path);
    // 3 February 2001, as a program that restores a file's times would.
    FILETIME when;
    when.dwLowDateTime = 0x403F8000u;
    when.dwHighDateTime = 0x01C08D74u;
    BOOL set = SetFileTime(file, nullptr, nullptr, &when);
    (void)CloseHandle(file);
    return set ? 0 : Fail("can't set the write time of", path);
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* touched = getenv("WIN_FILE_HELPER_TOUCH"))
        return CopyAndTouch(touched);
    if (argc == 3 && strcmp(argv[1], "dacl") == 0)
        return PrintDacl(argv[2]);
    if (argc == 4 && strcmp(argv[1], "set-dacl") == 0)
        return SetDacl(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "hold-write") == 0)
        return HoldForWriting(argv[2], argv[3]);
    fprintf(stderr, "usage: win_file_helper dacl PATH | set-dacl PATH SDDL | hold-write PATH READY\n");
    return 1;
}
