// The depth-first walk of the folder tree.
#include <cstdio>
#include <cstring>
#include <string>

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

int ScanFolder(const char* folder)
{
    FolderListing* listing = OpenFolderListing(folder);
    if (listing == nullptr)
        return 0;

    // The folder argument stays as it was given: "photos/" gives "photos//a.jpg".
    std::string entryPath = std::string(folder) + PathSeparator;
    const size_t folderLength = entryPath.size();
    FolderEntry entry;
    while (NextFolderEntry(listing, &entry)) {
        // ".", ".." and every other name that begins with a dot, file or folder.
        if (entry.name[0] == '.')
            continue;
        entryPath.resize(folderLength);
        entryPath += entry.name;
        if (entry.kind == ENTRY_FOLDER) {
            // Links to folders are walked too; nothing guards against a folder met twice.
            (void)ScanFolder(entryPath.c_str());
        } else if (entry.kind == ENTRY_FILE && HasJpgEnding(entry.name)) {
            if (RotateFile(entryPath.c_str()) != ROTATE_OK)
                break;
        }
    }
    CloseFolderListing(listing);
    return 0;
}
