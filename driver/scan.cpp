// The depth-first walk of the folder tree.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "../platform/platform.h"
#include "../rotation/rotate.h"
#include "driver.h"

// "x.jpg", "IMG.JPG" and "a.Jpg" are taken; "x.jpeg" and ".jpg" are not.
static bool HasJpgEnding(const char* name)
{
    size_t length = strlen(name);
    if (length <= 4)
        return false;
    const char* ending = name + length - 4;
    static const char jpg[] = ".jpg";
    for (int i = 0; i < 4; i++) {
        char c = ending[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != jpg[i])
            return false;
    }
    return true;
}

// Every folder the walk has entered, by what it is rather than by its path:
// a link "a -> ." makes t, t/a, t/a/a ... one folder, met once.
static std::set<std::pair<unsigned long long, unsigned long long>> WalkedFolders;

// The line of a folder that cannot be listed, or whose listing broke off,
// with the reason errno gives.
static void SayCannotList(const char* folder)
{
    printf("%s: can't open %s\n", Printable(folder), strerror(errno));
}

// Walks one folder, unless the walk has been in it already; a folder whose
// identity the system cannot tell is walked as it comes. Returns 0, or -1
// when the folder cannot be listed: it has then had its line, since photos
// no line names would read as photos looked at and found upright.
static int WalkFolder(const char* folder)
{
    FolderListing* listing = OpenFolderListing(folder);
    if (listing == nullptr) {
        SayCannotList(folder);
        return -1;
    }
    FolderIdentity identity;
    if (FolderListingIdentity(listing, &identity) == 0
        && !WalkedFolders.insert(std::make_pair(identity.volume, identity.index)).second) {
        CloseFolderListing(listing);
        return 0;
    }

    // The folder argument stays as it was given: "photos/" gives "photos//a.jpg".
    std::string entryPath = std::string(folder) + PathSeparator;
    const size_t folderLength = entryPath.size();
    FolderEntry entry;
    int next;
    while ((next = NextFolderEntry(listing, &entry)) == 1) {
        // ".", ".." and every other name that begins with a dot, file or folder.
        if (entry.name[0] == '.')
            continue;
        entryPath.resize(folderLength);
        entryPath += entry.name;
        if (entry.kind == ENTRY_FOLDER) {
            // Links to folders are walked too, each folder once. One that
            // cannot be listed has its line and leaves the rest to walk.
            (void)WalkFolder(entryPath.c_str());
        } else if (entry.kind == ENTRY_FILE && HasJpgEnding(entry.name)) {
            // Whatever one file's outcome, its line says it, and the
            // photos after it are still someone's to straighten.
            (void)RotateFile(entryPath.c_str());
        }
    }
    // A listing that breaks off has hidden the rest of its folder.
    if (next < 0)
        SayCannotList(folder);
    CloseFolderListing(listing);
    return 0;
}

int ScanFolder(const char* folder)
{
    WalkedFolders.clear();
    const int walked = WalkFolder(folder);
    WalkedFolders.clear();
    return walked == 0 ? SCAN_WALKED : SCAN_FOLDER_UNLISTED;
}
