// The program's entry and its walk: where the program lives (and so where
// jpegtran is looked for), the depth-first walk of the folder tree, the count
// and the pause.
#pragma once

// Runs the whole program on its command line; returns the exit status: 1
// after the usage text, 0 after any walk.
int VellumarkMain(int argc, char** argv);

// Sets ProgramFolder from the program's own path as written on the command
// line: the folder part, up to and including its last separator, of the
// longest leading part of `text` (cut at runs of blanks from the right) that
// names an existing file; empty when that part names a folder, holds no
// separator, or nothing is found.
void FindProgramFolder(const char* text);

// Walks `folder` and, depth first, its subfolders in the system's listing
// order, handing every file whose name ends in ".jpg" (any case) to
// RotateFile. Names that begin with '.' are passed over. An outcome other
// than 0 ends the listing of that folder, not of the folders above. A folder
// that cannot be listed, or that the walk has entered before (a link to it
// or to one of its ancestors), is passed over in silence. Returns 0.
int ScanFolder(const char* folder);
