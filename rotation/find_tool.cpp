// Where jpegtran is taken from: the folder the program was started from,
// else the folder of the program's own file, then (on Linux) PATH; never the
// current folder, which may be a folder of photographs anyone could fill.
#include <string>

#include "../platform/platform.h"
#include "rotate.h"

int FindTool(std::string* toolPath)
{
    // A program started by a bare name has no folder of its own on its
    // command line; the system still knows where its file lies.
    std::string folder = ProgramFolder;
    bool folderKnown = !folder.empty() || ProgramImageFolder(&folder) == 0;
    *toolPath = folderKnown ? folder + ToolFileName : std::string(ToolFileName);
    if (folderKnown && EntryKindOf(toolPath->c_str()) != ENTRY_NONE)
        return 1;
    return FindToolOnSearchPath(toolPath);
}
