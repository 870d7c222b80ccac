// Windows: what of the input goes to its copy besides the bytes, times and
// attributes: its security descriptor, as it is, and its alternate data
// streams.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "held_file_win32.h"
#include "platform.h"

// The parts of `file`'s security descriptor named by `parts`, in
// self-relative form; false when they cannot be read.
static bool Win32ReadSecurity(HANDLE file, SECURITY_INFORMATION parts, std::vector<char>* descriptor)
{
    DWORD needed = 0;
    (void)GetKernelObjectSecurity(file, parts, nullptr, 0, &needed);
    if (needed == 0)
        return false;
    descriptor->assign(needed, 0);
    return GetKernelObjectSecurity(file, parts, descriptor->data(), needed, &needed) != 0;
}

// Copies the stream `from` to `to`, a new stream; a stream cut short is
// deleted rather than left.
static void Win32CopyStream(const std::wstring& from, const std::wstring& to)
{
    HANDLE source = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (source == INVALID_HANDLE_VALUE)
        return;
    HANDLE target = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        (void)CloseHandle(source);
        return;
    }
    std::vector<char> buffer(65536);
    bool whole = false;
    DWORD count;
    while (ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &count, nullptr)) {
        DWORD written = 0;
        if (count == 0) {
            whole = true;
            break;
        }
        if (!WriteFile(target, buffer.data(), count, &written, nullptr) || written != count)
            break;
    }
    (void)CloseHandle(source);
    if (!CloseHandle(target) || !whole)
        (void)DeleteFileW(to.c_str());
}

// The input's alternate data streams (a browser's Zone.Identifier, a photo
// tool's own), each onto the copy under its name; a file system without
// them lists none.
static void Win32CarryStreams(const HeldFile* input, const HeldFile* copy)
{
    WIN32_FIND_STREAM_DATA stream;
    HANDLE find = FindFirstStreamW(input->path.c_str(), FindStreamInfoStandard, &stream, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        // "::$DATA" is the picture itself, which jpegtran wrote.
        if (wcscmp(stream.cStreamName, L"::$DATA") != 0)
            Win32CopyStream(input->path + stream.cStreamName, copy->path + stream.cStreamName);
    } while (FindNextStreamW(find, &stream));
    (void)FindClose(find);
}

int Win32CarrySecurity(HeldFile* input, HeldFile* copy)
{
    Win32CarryStreams(input, copy);

    // A volume that keeps no ACLs (FAT, exFAT: a camera's card) has none to
    // lose, and what it answers for a descriptor is no failure. One that
    // does not say is taken to keep them.
    DWORD volumeFlags = 0;
    const bool keepsAcls = !GetVolumeInformationByHandleW(input->handle, nullptr, 0, nullptr, nullptr, &volumeFlags,
                                                          nullptr, 0)
                           || (volumeFlags & FILE_PERSISTENT_ACLS) != 0;

    std::vector<char> descriptor;
    if (!Win32ReadSecurity(input->handle, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION
                                              | GROUP_SECURITY_INFORMATION,
                           &descriptor)
        && !Win32ReadSecurity(input->handle, DACL_SECURITY_INFORMATION, &descriptor))
        return keepsAcls ? -1 : 0;
    // The owner and the group only where the runner may name them (its own,
    // or with the restore privilege): a copy that stays the runner's is no
    // more open for it.
    PSID sid;
    BOOL defaulted;
    if (GetSecurityDescriptorOwner(descriptor.data(), &sid, &defaulted) && sid != nullptr)
        (void)SetKernelObjectSecurity(copy->handle, OWNER_SECURITY_INFORMATION, descriptor.data());
    if (GetSecurityDescriptorGroup(descriptor.data(), &sid, &defaulted) && sid != nullptr)
        (void)SetKernelObjectSecurity(copy->handle, GROUP_SECURITY_INFORMATION, descriptor.data());
    // The DACL as the input holds it, its inherited entries and its
    // protected and auto-inherited flags included: stored as it is, not
    // worked out again from the folder's, so that a photo moved in from
    // another folder keeps the entries it had.
    // The protected flag is named as well, for a system that takes it from
    // the information flags rather than from the descriptor; one that
    // refuses those flags takes the descriptor's own.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision;
    SECURITY_INFORMATION protection = UNPROTECTED_DACL_SECURITY_INFORMATION;
    if (GetSecurityDescriptorControl(descriptor.data(), &control, &revision) && (control & SE_DACL_PROTECTED) != 0)
        protection = PROTECTED_DACL_SECURITY_INFORMATION;
    if (SetKernelObjectSecurity(copy->handle, DACL_SECURITY_INFORMATION | protection, descriptor.data())
        || SetKernelObjectSecurity(copy->handle, DACL_SECURITY_INFORMATION, descriptor.data()))
        return 0;
    return keepsAcls ? -1 : 0;
}
