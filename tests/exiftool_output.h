// exiftool as the oracle of the exif unit tests: whether the build found it,
// and what it prints for a file of given bytes. It runs beside the native
// build only; the Windows build has none to start.
#pragma once

#include <string>

#include "jpeg_builder.h"

// Whether the tests were built with exiftool found beside them.
bool HaveExiftool();

// One run of exiftool: the command as the shell ran it, std::system's
// status, and what it printed.
struct ExiftoolRun {
    std::string command;
    int status = -1;
    std::string output;
};

// exiftool run with `options` on a file called `name` in `dir` that holds
// `bytes`: its standard output alone, or with its error output in it where
// `withErrors` (else that goes to /dev/null). Without exiftool in the build
// nothing is written or run, and the run has status -1 and prints nothing.
ExiftoolRun RunExiftool(const ScopedTempDir& dir, const std::string& name, const std::string& options,
                        const Bytes& bytes, bool withErrors);
