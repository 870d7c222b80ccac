// The pause on a real terminal: the program started on a pseudo-terminal
// that is its controlling terminal waits for one key, reads it without echo,
// and gives the terminal back as it found it; with its output in a file, the
// prompt reaches the file only as the program ends.
#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

const std::string PromptWords = PauseText + 1;  // without the leading line end

TEST(Terminal, OneKeyEndsThePauseWithoutEcho)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console: the key wait is for a real Windows machine";
    // Ctrl-C and Enter are keys like any other here: neither may end the
    // program by a signal or wait for more, and the terminal must come back
    // in its usual modes after each.
    const struct {
        const char* name;
        char key;
    } cases[] = {
        {"a letter", 'k'},
        {"Ctrl-C", '\x03'},
        {"Enter", '\r'},
    };
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.WriteFile("t/a.jpg", ExifHeaderOnly(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.args = {Shown("t")};
        options.prompt = false;
        TerminalRun terminal(sandbox, options);
        ASSERT_TRUE(terminal.Started());
        ASSERT_TRUE(terminal.ReadUntil(PromptWords)) << terminal.Output();
        ASSERT_TRUE(terminal.WaitForKeyMode()) << "the program ended without waiting for a key";
        EXPECT_TRUE(terminal.Running());
        terminal.Type(c.key);
        bool restored = false;
        EXPECT_EQ(terminal.Finish(&restored), 0);
        EXPECT_TRUE(restored) << "the terminal was left without echo or line editing";
        // Nothing after the prompt: the key is not echoed.
        EXPECT_EQ(Printed(terminal.Output()), UprightLine(Shown("t/a.jpg")) + CountLine(0) + PauseText);
    }
}

TEST(Terminal, PromptSetEndsWithoutWaiting)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console: the key wait is for a real Windows machine";
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    RunOptions options;
    options.args = {Shown("t")};
    TerminalRun terminal(sandbox, options);
    ASSERT_TRUE(terminal.Started());
    bool restored = false;
    EXPECT_EQ(terminal.Finish(&restored), 0);
    EXPECT_TRUE(restored);
    EXPECT_EQ(Printed(terminal.Output()), CountLine(0));
}

// With standard output in a file, the text goes out in blocks and at the end:
// while the program waits for its key, the prompt is still in its buffer;
// once the key is typed, the file holds everything. Nothing reaches the
// terminal, not even the key.
TEST(Terminal, RedirectedOutputGetsThePromptAtTheEnd)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "a pseudo-terminal is no Windows console: the key wait is for a real Windows machine";
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    sandbox.WriteFile("t/a.jpg", ExifHeaderOnly(1));
    RunOptions options;
    options.args = {Shown("t")};
    options.prompt = false;
    TerminalRun terminal(sandbox, options, "out.txt");
    ASSERT_TRUE(terminal.Started());
    ASSERT_TRUE(terminal.WaitForKeyMode()) << "the program ended without waiting for a key";
    const Bytes waiting = sandbox.ReadFile("out.txt");
    EXPECT_EQ(std::string(waiting.begin(), waiting.end()).find(PromptWords), std::string::npos);
    terminal.Type('k');
    bool restored = false;
    EXPECT_EQ(terminal.Finish(&restored), 0);
    EXPECT_TRUE(restored);
    const Bytes written = sandbox.ReadFile("out.txt");
    EXPECT_EQ(Printed(std::string(written.begin(), written.end())),
              UprightLine(Shown("t/a.jpg")) + CountLine(0) + PauseText);
    EXPECT_EQ(terminal.Output(), "");
}

}  // namespace
}  // namespace e2e
