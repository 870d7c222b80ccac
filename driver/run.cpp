// The program's run: banner, usage, the walk, the count and the pause.
#include <cstdio>

#include "../platform/platform.h"
#include "../rotation/rotate.h"
#include "build_stamp.h"
#include "driver.h"

int VellumarkMain(int argc, char** argv)
{
    PrepareConsole();
    // On a console each message shows as it is printed; into a file or pipe
    // the text goes in blocks.
    if (StdoutIsConsole())
        (void)setvbuf(stdout, nullptr, _IONBF, 0);
    else
        (void)setvbuf(stdout, nullptr, _IOFBF, 4096);

    const char* programPath = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    FindProgramFolder(programPath);

    printf("Vellumark  V1.0 (%s %s)\n\n", VELLUMARK_BUILD_DATE, VELLUMARK_BUILD_TIME);
    if (argc < 2) {
        printf("Usage: %s inputdir\n\n", Printable(programPath));
        printf("This program losslessly auto-rotates the JPEG images containing the EXIF rotation");
        RestoreConsole();
        return 1;
    }

    const int scanned = ScanFolder(argv[1]);
    printf("%d files rotated\n", RotatedCount);

    if (!PromptIsSet()) {
        // Into a file, this text shows only when the program ends, while the
        // wait is on the console.
        printf("\npress any key to exit");
        WaitForKey();
    }
    RestoreConsole();
    // A folder argument that could not be listed is a run that did nothing.
    return scanned == SCAN_WALKED ? 0 : 1;
}
