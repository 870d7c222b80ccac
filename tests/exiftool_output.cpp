/*
 * Writes the given bytes to a file, runs exiftool on it through the shell with the output sent to
 * a second file, and reads that file back into the result. EXIFTOOL_BINARY decides at compile time
 * whether any of this is built.
 */
#include "exiftool_output.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

bool HaveExiftool()
{
#ifndef EXIFTOOL_BINARY
    return false;
#else
    const std::string exiftool = EXIFTOOL_BINARY;
    return !exiftool.empty() && exiftool.find("NOTFOUND") == std::string::npos;
#endif
}

ExiftoolRun RunExiftool(const ScopedTempDir& dir, const std::string& name, const std::string& options,
                        const Bytes& bytes, bool withErrors)
{
    ExiftoolRun run;
#ifndef EXIFTOOL_BINARY
    (void)dir;
    (void)name;
    (void)options;
    (void)bytes;
    (void)withErrors;
#else
    const std::string path = dir.Join(name);
    const std::string out = dir.Join("exiftool-output.txt");
    EXPECT_TRUE(WriteBytes(path, bytes)) << path;
    // The order matters: 2>&1 follows the redirection to the file, so errors go there too.
    run.command = "'" EXIFTOOL_BINARY "' " + options + " '" + path + "' > '" + out + "' "
                  + (withErrors ? "2>&1" : "2>/dev/null");
    run.status = std::system(run.command.c_str());
    if (FILE* file = fopen(out.c_str(), "rb")) {
        for (int c; (c = getc(file)) != EOF;)
            run.output += static_cast<char>(c);
        (void)fclose(file);
    }
#endif
    return run;
}
