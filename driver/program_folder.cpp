// Where the program lives, found from the path it was started by, so that
// jpegtran is looked for beside it. The path may hold blanks and arrive
// without its extension (typed at a prompt), so the longest leading part that
// names an existing entry is taken, cutting at runs of blanks from the right.
#include <string>

#include "../platform/platform.h"
#include "../rotation/rotate.h"
#include "driver.h"

static bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

void FindProgramFolder(const char* text)
{
    ProgramFolder.clear();
    // The candidate is the working copy up to its first terminator; cutting
    // writes a terminator over a run's first blank, and the next try puts a
    // blank back there.
    std::string candidate(text);
    const size_t end = candidate.size();
    size_t cut = end;
    if (end == 0)
        return;

    EntryKind kind;
    while ((kind = EntryKindOf(candidate.c_str())) == ENTRY_NONE) {
        if (cut < end && candidate[cut] == '\0') {
            candidate[cut] = ' ';
            cut--;
        }
        // The next run of blanks to the left, stepping by whole characters.
        for (;;) {
            if (cut == 0)
                return;
            if (IsBlank(candidate[cut]))
                break;
            cut = PreviousCharacter(candidate.c_str(), cut);
        }
        // To the run's first blank, but never onto the candidate's first character.
        while (cut > 1 && IsBlank(candidate[cut - 1]))
            cut--;
        candidate[cut] = '\0';
    }

    // A folder of that name ends the search: shorter candidates are not tried.
    if (kind == ENTRY_FOLDER)
        return;
    for (size_t i = cut + 1; i-- > 0;) {
        if (candidate[i] == PathSeparator) {
            ProgramFolder.assign(candidate, 0, i + 1);
            return;
        }
    }
}
