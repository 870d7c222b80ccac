// The wine suite's address layout, left unrandomized before any test starts
// wine. Wine's loader sits at a fixed address and the kernel starts its heap
// at random up to 1 GB above it; about one start in two thousand the heap
// takes the page wine keeps for Windows' shared user data (0x7ffe0000), and
// wine ends at once with status 1, printing nothing. Unrandomized, the heap
// begins just above the loader every time. The setting passes to every
// program started from here on, wine and what it starts in turn; where the
// system refuses it, the suite runs as it would have.
#include <sys/personality.h>

namespace {

int LeaveLayoutUnrandomized()
{
    const int current = personality(0xffffffff);
    if (current != -1)
        (void)personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
    return 0;
}

[[maybe_unused]] const int unrandomized = LeaveLayoutUnrandomized();

} // namespace
