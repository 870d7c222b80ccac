// The Windows folder listing hands on each name in the code page of the A
// calls only as it is: a name that does not convert exactly (a character
// the ANSI code page lacks, a lone surrogate) comes with '?' in that
// character's place, never with a best fit that names another file or a
// separator. This program carries no UTF-8 manifest, so under wine it runs
// in Windows-1252, as Windows before version 1903 does. (Wine makes no file
// whose name holds a lone surrogate, so that case is Windows' alone.)
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "../platform/platform.h"
#include "jpeg_builder.h"

namespace {

TEST(FolderListing, HandsOnNamesThatDoNotConvertWithAStandIn)
{
#ifndef _WIN32
    GTEST_SKIP() << "a listing in UTF-16 names is the Windows backend's";
#else
    if (GetACP() != 1252)
        GTEST_SKIP() << "the names below are for Windows-1252, and this runs in code page " << GetACP();
    const struct {
        const char* name;
        const wchar_t* file;
        const char* listed;
    } cases[] = {
        {"in the code page", L"caf\u00E9.jpg", "caf\xE9.jpg"},
        {"letters the code page lacks", L"\u6771\u4EAC.jpg", "??.jpg"},
        {"a fullwidth backslash, whose best fit is a separator", L"a\uFF3C..\uFF3Cb.jpg", "a?..?b.jpg"},
        {"a fullwidth asterisk, whose best fit no name holds", L"x\uFF0Ay.jpg", "x?y.jpg"},
        {"a surrogate pair, one character", L"\U0001F600 smile.jpg", "? smile.jpg"},
    };
    ScopedTempDir scratch;
    ASSERT_FALSE(scratch.Path().empty());
    const std::string folder = scratch.Join("listing");
    const std::wstring wideFolder(folder.begin(), folder.end());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << GetLastError();
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        HANDLE file = CreateFileW((wideFolder + L"\\" + c.file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.name << ": error " << GetLastError();
        (void)CloseHandle(file);
        expected.push_back(c.listed);
    }

    std::vector<std::string> listed;
    FolderListing* listing = OpenFolderListing(folder.c_str());
    ASSERT_NE(listing, nullptr) << GetLastError();
    FolderEntry entry;
    while (NextFolderEntry(listing, &entry) == 1) {
        const std::string name = entry.name;
        if (name != "." && name != "..") {
            listed.push_back(name);
            EXPECT_EQ(entry.kind, ENTRY_FILE) << name;
        }
    }
    CloseFolderListing(listing);
    std::sort(listed.begin(), listed.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);

    // The names the code page lacks go by their UTF-16 names; the folder
    // goes with the scratch folder.
    for (const auto& c : cases)
        (void)DeleteFileW((wideFolder + L"\\" + c.file).c_str());
#endif
}

}  // namespace
