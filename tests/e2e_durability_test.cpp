// The turned copy reaches the disk before it takes the input's name: a power
// cut right after the rename must not leave the name on a file whose bytes
// were never written. Shown on the real program with the real jpegtran,
// traced by strace where the machine has it.
#include <unistd.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

TEST(Durability, CopyIsFlushedBeforeItsRename)
{
    if (access(STRACE_BINARY, X_OK) != 0)
        GTEST_SKIP() << "strace is not installed";
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    sandbox.WriteFile("t/a.jpg", Photo(6, LITTLE_ENDIAN_FIRST));
    sandbox.WriteFile("t/b.jpg", Photo(3, BIG_ENDIAN_FIRST));

    RunOptions options;
    options.args = {"t"};
    options.wrapper = {STRACE_BINARY, "-o", sandbox.Root() + "/trace", "-e",
                       "trace=openat,open,creat,fsync,fdatasync,rename,renameat,renameat2"};
    RunResult run = sandbox.Run(options);
    if (run.status != 0 && run.err.find("ptrace") != std::string::npos)
        GTEST_SKIP() << "this machine does not let strace trace: " << run.err;
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_NE(Printed(run.out).find(CountLine(2)), std::string::npos) << run.out;

    // For each copy: the descriptor it was created under, its flush, then
    // the rename of its name over the input, in this order.
    const Bytes log = sandbox.ReadFile("../trace");
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::map<std::string, std::string> descriptorOf;  // copy name -> fd
    std::map<std::string, bool> flushed;              // fd -> flushed since it was made
    int renamed = 0;
    const std::regex created("open(at)?\\(.*\"([^\"]+\\.jpg\\.r)\", [^)]*O_CREAT[^)]*\\) += ([0-9]+)");
    const std::regex flush("f(data)?sync\\(([0-9]+)\\) += 0");
    const std::regex rename("rename(at2?)?\\(.*\"([^\"]+\\.jpg\\.r)\", .*\"([^\"]+\\.jpg)\".*\\) += 0");
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, created)) {
            descriptorOf[match[2]] = match[3];
            flushed[match[3]] = false;
        } else if (std::regex_search(line, match, flush)) {
            flushed[match[2]] = true;
        } else if (std::regex_search(line, match, rename)) {
            SCOPED_TRACE(line);
            const std::string copy = match[2];
            ASSERT_EQ(descriptorOf.count(copy), 1u) << "the copy was not created by the program";
            EXPECT_TRUE(flushed[descriptorOf[copy]]) << "renamed before its bytes were flushed";
            EXPECT_EQ(std::string(match[3]) + ".r", copy);
            renamed++;
        }
    }
    EXPECT_EQ(renamed, 2) << std::string(log.begin(), log.end());
}

}  // namespace
}  // namespace e2e
