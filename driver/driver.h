// The program's entry and its walk: where the program lives (and so where
// jpegtran is looked for), the depth-first walk of the folder tree, the count
// and the pause.
#pragma once

// Runs the whole program on its command line; returns the exit status: 1
// after the usage text or when the folder argument cannot be listed, 0
// after any other walk.
int VellumarkMain(int argc, char** argv);

// Sets ProgramFolder from the program's own path as written on the command
// line: the folder part, up to and including its last separator, of the
// longest leading part of `text` (cut at runs of blanks from the right) that
// names an existing file; empty when that part names a folder, holds no
// separator, or nothing is found.
void FindProgramFolder(const char* text);

// Outcomes of ScanFolder.
enum {
    SCAN_WALKED = 0,          // `folder` was listed; every file and subfolder in it was visited
    SCAN_FOLDER_UNLISTED = 1  // `folder` itself could not be listed: nothing was visited
};

// Walks `folder` and, depth first, its subfolders in the system's listing
// order, handing every file whose name ends in ".jpg" (any case) to
// RotateFile; whatever a file's outcome, the walk goes on with the rest of
// its folder. Names that begin with '.' are passed over. A folder that
// cannot be listed, `folder` itself or one below it, gets the line
// "<folder>: can't open <reason>\n" (after the lines of what was listed,
// where its listing breaks off), and the walk goes on; one that the walk
// has entered before (a link to it or to one of its ancestors) is passed
// over in silence. Returns one of the outcomes above.
int ScanFolder(const char* folder);
