// The procedure for one ".jpg" file, as the list of its steps: read its
// Orientation value, have jpegtran turn it into a copy of the program's own
// making, carry over what follows the picture, make the copy's EXIF data
// upright (Orientation 1, the thumbnail turned), carry the input's attributes
// over, flush the copy, and put it in the input's place.
#include "rotate.h"

#include <cstdio>

#include "../exif/orientation.h"
#include "../platform/platform.h"
#include "steps.h"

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

// The copy made whole and durable before it may replace the input: its
// EXIF data made upright, the input's attributes carried over, the bytes on
// the disk, the input found as it was and still under its name, both files
// closed. Returns ROTATE_OK (with *thumbnailDropped and *previewLeftSideways
// as UprightCopyExif sets them), ROTATE_RESET_FAILED when the copy's EXIF data, its flush or its name
// failed, or ROTATE_TOOL_FAILED when the input's access rules did not go
// over or the input changed meanwhile (after these the copy is deleted);
// or ROTATE_NOT_REPLACED when another file stands under the input's name
// now, and the finished copy stays under its own. Both files are closed.
static int FinishCopy(HeldFile* input, HeldFile* copyFile, const std::string& path, const std::string& copy,
                      int orientation, const std::string& toolPath, const char* operation,
                      const AfterPicturePreviews& afterPicture, int* thumbnailDropped, int* previewLeftSideways)
{
    if (UprightCopyExif(copyFile, orientation, toolPath, operation, afterPicture, thumbnailDropped,
                        previewLeftSideways)
        != COPY_EXIF_DONE) {
        DiscardCopy(input, copyFile, copy);
        return ROTATE_RESET_FAILED;
    }
    // A copy more open than the photo would let someone in, one more closed
    // would lock someone out, one without its tags would lose them.
    if (CarryFileAttributes(input, copyFile) != 0) {
        DiscardCopy(input, copyFile, copy);
        return ROTATE_TOOL_FAILED;
    }
    // A name that holds a file whose bytes never reached the disk would lose
    // the picture in a power cut after the rename. And the copy's name must
    // still be the program's file: something else put there meanwhile (a
    // link, a FIFO) would go over the input.
    if (FlushFileToDisk(copyFile) != 0 || FileHasName(copyFile, copy.c_str()) == 0) {
        DiscardCopy(input, copyFile, copy);
        return ROTATE_RESET_FAILED;
    }
    // A file renamed over the input meanwhile (a tag editor's save, a sync)
    // is someone's newer picture, and the input the copy was made from has
    // no other name now: neither is given up for the other.
    const int named = InputHasName(input, path.c_str());
    // The input is as it was: a writer still copying it in, or one that
    // added to it while the tool ran, would lose its bytes to the replace.
    if (named && InputUnchanged(input) == 0) {
        DiscardCopy(input, copyFile, copy);
        return ROTATE_TOOL_FAILED;
    }
    (void)CloseHeldFile(input);
    if (CloseHeldFile(copyFile) != 0) {
        (void)remove(copy.c_str());
        return ROTATE_RESET_FAILED;
    }
    return named ? ROTATE_OK : ROTATE_NOT_REPLACED;
}

int RotateFile(const char* path)
{
    printf(" %s", Printable(path));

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
    if (PathFits(copy.c_str()) == 0) {
        printf("--> can't rotate - path too long\n\n");
        return ROTATE_PATH_TOO_LONG;
    }

    // Looked for anew for every file: the tool may come or go during a walk.
    std::string toolPath;
    if (FindTool(&toolPath) == 0) {
        printf("--> can't rotate - %s NOT FOUND\n\n", Printable(toolPath.c_str()));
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
    AfterPicturePreviews afterPicture = {};
    HeldFile* input = OpenInputFile(path);
    HeldFile* copyFile = input != nullptr ? CreateCopyFile(copy.c_str()) : nullptr;
    // The copy is whole, with all that followed the input's picture, before
    // anything in it is patched.
    if (copyFile == nullptr || RunJpegtran(toolPath, operation, input, copyFile) != 0
        || CarryAfterPicture(input, copyFile, orientation, toolPath, operation, &afterPicture) != AFTER_PICTURE_DONE) {
        DiscardCopy(input, copyFile, copy);
        printf("--> Error rotating image\n");
        return ROTATE_TOOL_FAILED;
    }

    int thumbnailDropped, previewLeftSideways;
    int finished = FinishCopy(input, copyFile, path, copy, orientation, toolPath, operation, afterPicture,
                              &thumbnailDropped, &previewLeftSideways);
    if (finished == ROTATE_TOOL_FAILED) {
        printf("--> Error rotating image\n");
        return ROTATE_TOOL_FAILED;
    }
    if (finished == ROTATE_RESET_FAILED) {
        printf("--> error updating EXIF rotation\n\n");
        return ROTATE_RESET_FAILED;
    }
    // Said once the turned copy is whole and ready: a preview shown sideways
    // is worse than none, so the copy has none.
    if (thumbnailDropped)
        printf("--> thumbnail dropped");
    // No maker-note layout may be unlinked safely: a preview that could not
    // be turned stays, and the line says so.
    if (previewLeftSideways)
        printf("--> preview left sideways");

    if (finished == ROTATE_NOT_REPLACED || ReplaceInput(copy.c_str(), path) != 0) {
        printf(" -->Couldn't replace original file - output in %s\n", Printable(copy.c_str()));
        return ROTATE_NOT_REPLACED;
    }
    RotatedCount++;
    printf("\n");
    return ROTATE_OK;
}
