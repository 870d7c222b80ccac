// The procedure for one ".jpg" file: read its Orientation value, have
// jpegtran write a turned copy, patch the copy's Orientation byte to 1, carry
// the file times over and put the copy in the input's place.
#include "rotate.h"

#include <cstdint>
#include <cstdio>

#include "../exif/orientation.h"
#include "../platform/platform.h"

const char* const OrientationOps[9] = {
    "Undefined",        // 0: counts as unreadable, never handed on
    "Normal",           // 1: upright, left as it is
    "flip horizontal",  // 2
    "rotate 180",       // 3
    "flip vertical",    // 4
    "transpose",        // 5
    "rotate 90",        // 6
    "transverse",       // 7
    "rotate 270",       // 8
};

std::string ProgramFolder;
int RotatedCount;

// Runs jpegtran for `operation` from `input` to `copy`, both handed to it as
// its standard input and output, so that it opens no path of its own: a name
// swapped for a link or a FIFO while it runs can make it neither write
// outside the tree nor wait. Returns its status, 0 when the copy was written.
//   -rotate 90 -copy all
static int RunJpegtran(const std::string& toolPath, const char* operation, HeldFile* input, HeldFile* copy)
{
    // "rotate 90" -> "-rotate", "90"; "transpose" -> "-transpose".
    std::string name = std::string("-") + operation;
    std::string second;
    size_t blank = name.find(' ');
    if (blank != std::string::npos) {
        second = name.substr(blank + 1);
        name.erase(blank);
    }
    const char* args[5];
    int count = 0;
    args[count++] = name.c_str();
    if (!second.empty())
        args[count++] = second.c_str();
    args[count++] = "-copy";
    args[count++] = "all";
    args[count] = nullptr;
    return RunTool(ShortPathOf(toolPath.c_str()).c_str(), args, input, copy);
}

// Sets the Orientation byte of the copy to 1, where the input held
// `orientation`. jpegtran keeps the APP1 segment in place, so the byte lies
// at the input's offset; a copy that holds something else there is not
// touched. Returns 1 when the byte was written.
static int ResetOrientation(HeldFile* copy, int orientation)
{
    unsigned char byte = 0;
    const uint64_t offset = static_cast<uint64_t>(OrientationValueOffset);
    if (ReadFileAt(copy, offset, &byte, 1) != 1 || byte != orientation)
        return 0;
    byte = 1;
    return WriteFileAt(copy, offset, &byte, 1) == 0 ? 1 : 0;
}

// Closes what is open of one file's turn and deletes the copy: after a
// failure the input is left as it was and no stray stays beside it.
static void DiscardCopy(HeldFile* input, HeldFile* copyFile, const std::string& copy)
{
    if (copyFile != nullptr)
        (void)CloseHeldFile(copyFile);
    if (input != nullptr)
        (void)CloseHeldFile(input);
    (void)remove(copy.c_str());
}

// The copy made whole and durable before it may replace the input: the
// Orientation byte reset, the input's attributes carried over, the bytes on
// the disk, both files closed. Returns 1, or 0 when the copy is unfit (it
// is then deleted and both files are closed).
static int FinishCopy(HeldFile* input, HeldFile* copyFile, const std::string& copy, int orientation)
{
    // A turned copy whose tag still says "turn me" shows wrong everywhere.
    if (ResetOrientation(copyFile, orientation) == 0) {
        DiscardCopy(input, copyFile, copy);
        return 0;
    }
    // Failures here are silent: the copy then keeps the times it was written with.
    (void)CarryFileAttributes(input, copyFile);
    // A name that holds a file whose bytes never reached the disk would lose
    // the picture in a power cut after the rename.
    // The copy's name must still be the program's file: something else put
    // there meanwhile (a link, a FIFO) would go over the input.
    if (FlushFileToDisk(copyFile) != 0 || FileHasName(copyFile, copy.c_str()) == 0) {
        DiscardCopy(input, copyFile, copy);
        return 0;
    }
    (void)CloseHeldFile(input);
    if (CloseHeldFile(copyFile) != 0) {
        (void)remove(copy.c_str());
        return 0;
    }
    return 1;
}

int RotateFile(const char* path)
{
    printf(" %s", path);

    int orientation = ReadOrientation(path);
    if (orientation < 1) {
        printf("--> error reading EXIF orientation\n");
        return ROTATE_NO_ORIENTATION;
    }
    if (orientation == 1) {
        printf("\n");
        return ROTATE_OK;
    }

    // A copy the system cannot name would only show as the tool's failure.
    std::string copy = std::string(path) + ".r";
    size_t nameStart = copy.rfind(PathSeparator);
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    if (copy.size() > MaxPathLength || copy.size() - nameStart > MaxNameLength) {
        printf("--> can't rotate - path too long\n\n");
        return ROTATE_PATH_TOO_LONG;
    }

    // Looked for anew for every file: the tool may come or go during a walk.
    std::string toolPath = ProgramFolder + ToolFileName;
    if (EntryKindOf(toolPath.c_str()) == ENTRY_NONE && FindToolOnSearchPath(&toolPath) == 0) {
        printf("--> can't rotate - %s NOT FOUND\n\n", toolPath.c_str());
        return ROTATE_TOOL_MISSING;
    }

    const char* operation = OrientationOps[orientation];
    printf("--> %s", operation);
    // A redirected log must show the tool's own text after the line it
    // belongs to, and after a kill the last line out names the file whose
    // copy may be left: what is buffered goes out before the copy is made.
    (void)fflush(stdout);
    // What already stands under the copy's name is a killed run's leftover,
    // or something planted there; the copy is made anew, as a file of the
    // program's own.
    (void)remove(copy.c_str());
    HeldFile* input = OpenInputFile(path);
    HeldFile* copyFile = input != nullptr ? CreateCopyFile(copy.c_str()) : nullptr;
    if (copyFile == nullptr || RunJpegtran(toolPath, operation, input, copyFile) != 0) {
        DiscardCopy(input, copyFile, copy);
        printf("--> Error rotating image\n");
        return ROTATE_TOOL_FAILED;
    }

    if (FinishCopy(input, copyFile, copy, orientation) == 0) {
        printf("--> error updating EXIF rotation\n\n");
        return ROTATE_RESET_FAILED;
    }

    if (ReplaceInput(copy.c_str(), path) != 0) {
        printf(" -->Couldn't replace original file - output in %s\n", copy.c_str());
        return ROTATE_NOT_REPLACED;
    }
    RotatedCount++;
    printf("\n");
    return ROTATE_OK;
}
