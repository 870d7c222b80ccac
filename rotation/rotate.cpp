// The procedure for one ".jpg" file: read its Orientation value, have
// jpegtran write a turned copy, patch the copy's Orientation byte to 1, carry
// the file times over and put the copy in the input's place.
#include "rotate.h"

#include <cstdio>
#include <cstring>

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

// A path as jpegtran must see it: one that begins with '-' would read as a
// switch, so it goes with "./" (".\" on Windows) before it.
static std::string ToolPathArgument(const char* path)
{
    std::string argument;
    if (path[0] == '-')
        argument = CurrentFolderPrefix;
    argument += path;
    return argument;
}

// Runs jpegtran for `operation` from `input` to `copy`. Returns its status,
// 0 when the copy was written. The arguments are those of the libjpeg-turbo
// jpegtran, which takes one input file and names its output with -outfile:
//   -rotate 90 -copy all -outfile <copy> <input>
static int RunJpegtran(const std::string& toolPath, const char* operation, const char* input,
                       const std::string& copy)
{
    // "rotate 90" -> "-rotate", "90"; "transpose" -> "-transpose".
    std::string name = std::string("-") + operation;
    std::string second;
    size_t blank = name.find(' ');
    if (blank != std::string::npos) {
        second = name.substr(blank + 1);
        name.erase(blank);
    }
    std::string copyArgument = ToolPathArgument(copy.c_str());
    std::string inputArgument = ToolPathArgument(input);

    const char* args[8];
    int count = 0;
    args[count++] = name.c_str();
    if (!second.empty())
        args[count++] = second.c_str();
    args[count++] = "-copy";
    args[count++] = "all";
    args[count++] = "-outfile";
    args[count++] = copyArgument.c_str();
    args[count++] = inputArgument.c_str();
    args[count] = nullptr;

    // A redirected log must show the tool's own text after the line it
    // belongs to, so what is buffered goes out before the tool writes.
    (void)fflush(stdout);
    return RunTool(ShortPathOf(toolPath.c_str()).c_str(), args);
}

// Sets the Orientation byte of the copy to 1, where the input held
// `orientation`. jpegtran keeps the APP1 segment in place, so the byte lies
// at the input's offset; a copy that holds something else there is not
// touched. Returns 1 when the byte was written and the file closed cleanly.
static int ResetOrientation(const std::string& copy, int orientation)
{
    FILE* file = OpenToUpdate(copy.c_str());
    if (file == nullptr)
        return 0;
    bool done = fseek(file, OrientationValueOffset, SEEK_SET) == 0 && getc(file) == orientation
                && fseek(file, OrientationValueOffset, SEEK_SET) == 0 && putc(1, file) == 1;
    // A byte the stream accepted but could not write (a full disk) is no reset.
    if (fflush(file) != 0)
        done = false;
    if (fclose(file) != 0)
        done = false;
    return done ? 1 : 0;
}

int RotateFile(const char* path)
{
    printf(" %s", Printable(path).c_str());

    int orientation = ReadOrientation(path);
    if (orientation < 1) {
        printf("--> error reading EXIF orientation\n");
        return ROTATE_NO_ORIENTATION;
    }
    if (orientation == 1) {
        printf("\n");
        return ROTATE_OK;
    }

    // A copy the system cannot name would only show as the tool's failure;
    // the tool is handed the copy's name with any prefix it needs.
    std::string copy = std::string(path) + ".r";
    size_t nameStart = copy.rfind(PathSeparator);
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    if (ToolPathArgument(copy.c_str()).size() > MaxPathLength || copy.size() - nameStart > MaxNameLength) {
        printf("--> can't rotate - path too long\n\n");
        return ROTATE_PATH_TOO_LONG;
    }

    // Looked for anew for every file: the tool may come or go during a walk.
    std::string toolPath;
    if (FindTool(&toolPath) == 0) {
        printf("--> can't rotate - %s NOT FOUND\n\n", Printable(toolPath.c_str()).c_str());
        return ROTATE_TOOL_MISSING;
    }

    const char* operation = OrientationOps[orientation];
    printf("--> %s", operation);
    // What already stands under the copy's name is a killed run's leftover,
    // or something planted there: the tool would write through a link to a
    // file outside the tree, or wait forever on a FIFO. It goes first, so
    // the tool makes a new file of its own.
    (void)remove(copy.c_str());
    if (RunJpegtran(toolPath, operation, path, copy) != 0) {
        // Whatever stands under the copy's name is a failed run's leftover.
        (void)remove(copy.c_str());
        printf("--> Error rotating image\n");
        return ROTATE_TOOL_FAILED;
    }

    // A turned copy whose tag still says "turn me" shows wrong everywhere, so
    // it never replaces the input.
    if (ResetOrientation(copy, orientation) == 0) {
        (void)remove(copy.c_str());
        printf("--> error updating EXIF rotation\n\n");
        return ROTATE_RESET_FAILED;
    }

    // Failures here are silent: the copy then keeps the times it was written with.
    (void)CopyFileAttributes(path, copy.c_str());
    if (ReplaceInput(copy.c_str(), path) != 0) {
        printf(" -->Couldn't replace original file - output in %s\n", Printable(copy.c_str()).c_str());
        return ROTATE_NOT_REPLACED;
    }
    RotatedCount++;
    printf("\n");
    return ROTATE_OK;
}
