// Straightening one file: jpegtran writes a losslessly turned copy beside the
// input, with all that followed the picture carried over, its EXIF data is
// made upright (Orientation 1, the thumbnail turned), it takes the input's
// attributes, reaches the disk, and replaces the input in one step.
#pragma once

#include <string>

// The operation for each Orientation value, printed and handed to jpegtran
// (its first word with a dash before it, then its second word, if any).
extern const char* const OrientationOps[9];

// Outcomes of RotateFile. The file's line names each; the walk goes on after every one.
enum {
    ROTATE_NO_ORIENTATION = -1,  // no value from 1 to 8 was read; nothing touched
    ROTATE_OK = 0,               // upright already, or rotated and replaced
    ROTATE_TOOL_FAILED = 1,      // the input did not open, the copy was not made, the tool did not
                                 // start or did not end with 0, or what follows the picture could not
                                 // be kept; the copy's name was deleted, the input is untouched
    ROTATE_NOT_REPLACED = 2,     // the input refused to be replaced (read-only, say); it is
                                 // untouched and the turned copy stays under its ".r" name
    ROTATE_TOOL_MISSING = 3,     // no tool was found; nothing touched
    ROTATE_RESET_FAILED = 4,     // the copy's Orientation byte could not be set to 1, a write into
                                 // it or its flush failed, or its name no longer held it; the copy
                                 // was deleted, the input is untouched
    ROTATE_PATH_TOO_LONG = 5     // the copy's name would exceed the system's limit; nothing touched
};

extern std::string ProgramFolder;  // where the tool is looked for; set once at start, "" or ends in a separator
extern int RotatedCount;           // files replaced by a turned copy so far

// Looks for the tool: under ProgramFolder, or when that is empty in the
// folder of the program's own file; then, on Linux, in PATH's full folders.
// Never in the current folder. Returns 1 with `toolPath` set to the tool
// found, or 0 with `toolPath` set to the path beside the program that was
// looked at (the tool's bare name when the program's folder is unknown).
int FindTool(std::string* toolPath);

// Straightens the file at `path`. Prints " <path>", then what it does as
// "-->" messages ("--> thumbnail dropped" among them), then the line end. Returns one of the outcomes above and
// adds one to RotatedCount for each replaced file. Leaves no file open; a
// "<path>.r" it makes outlasts the call only with ROTATE_NOT_REPLACED.
int RotateFile(const char* path);
