// A picture someone is still writing, or writes while it is turned, is
// never replaced: the writer's bytes stay, no copy is left, and the next run
// turns the finished file. A reader meanwhile changes nothing. On the local
// file systems that keep leases a pausing writer is seen too; the writers
// here never wait on the program for more than the kernel's lease-break
// time, and every wait of the test's own is bounded.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "fault_support.h"

namespace e2e {
namespace fault {
namespace {

// Why the program holds no lease on the files of `folder`, or "" when it
// does: the file system is not one of the local ones it leases on, or
// leases are switched off.
std::string NoLeaseIn(const std::string& folder)
{
    static const unsigned long local[] = {0xEF53,     0x58465342, 0x9123683E, 0x01021994, 0xF2F52010,
                                          0x2FC12FC1, 0x4D44,     0x2011BAB0, 0x7366746E};
    struct statfs system;
    if (statfs(folder.c_str(), &system) != 0)
        return std::string("can't tell TMPDIR's file system: ") + strerror(errno);
    bool listed = false;
    for (unsigned long type : local)
        listed = listed || (static_cast<unsigned long>(system.f_type) & 0xFFFFFFFFul) == type;
    if (!listed)
        return "TMPDIR's file system keeps no lease for the program";
    const std::string probe = folder + "/lease-probe";
    if (!WriteBytes(probe, Bytes{1}))
        return "can't write " + probe;
    int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    std::string why;
    if (fd < 0 || fcntl(fd, F_SETLEASE, F_RDLCK) != 0)
        why = std::string("TMPDIR's file system refuses leases: ") + strerror(errno);
    else
        (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0)
        (void)close(fd);
    (void)unlink(probe.c_str());
    return why;
}

Bytes Pattern(size_t length)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<unsigned char>(i % 5 == 0 ? 0xFF : (i * 131 + 7) & 0xFF);
    return bytes;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t length)
{
    while (length > 0) {
        ssize_t count = write(fd, bytes, length);
        if (count <= 0)
            return false;
        bytes += count;
        length -= static_cast<size_t>(count);
    }
    return true;
}

// A motion photo copied in by a writer that pauses, with the file open,
// after its first 900 kB: the run leaves it, the writer then finishes it
// byte for byte as it meant to, and the next run turns it whole, its video
// after the picture.
TEST(Writer, PausingWriterHasItsFileLeftForTheNextRun)
{
    Sandbox sandbox;
    const std::string why = NoLeaseIn(sandbox.Work());
    if (!why.empty())
        GTEST_SKIP() << why << ": a pausing writer is seen only under a lease";
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
    const Bytes video = Pattern(2 * 1024 * 1024);
    Bytes whole = photo;
    whole.insert(whole.end(), video.begin(), video.end());
    const size_t paused = 900 * 1024;

    const std::string path = sandbox.Work() + "/t/a.jpg";
    int writer = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(writer, 0) << strerror(errno);
    ASSERT_TRUE(WriteAll(writer, whole.data(), paused));

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), ToolFailedLine(Shown("t/a.jpg"), orientation) + CountLine(0)) << run.err;
    EXPECT_FALSE(sandbox.Exists("t/a.jpg.r"));

    EXPECT_TRUE(WriteAll(writer, whole.data() + paused, whole.size() - paused));
    EXPECT_EQ(close(writer), 0);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/a.jpg"), whole)) << "the file is the writer's";

    run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), RotatedLine(Shown("t/a.jpg"), orientation) + CountLine(1)) << run.err;
    Bytes turned = ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
    turned.insert(turned.end(), video.begin(), video.end());
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/a.jpg"), turned));
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"a.jpg"});
}

// What another process does to the picture while jpegtran is about to read
// it.
enum Meddling {
    NOTHING,   // the picture at rest
    READS,     // a viewer opens it and reads it through
    APPENDS    // a writer adds to its end
};

struct MeddlingCase {
    const char* name;
    Meddling meddling;
};

void PrintTo(const MeddlingCase& c, std::ostream* out)
{
    *out << c.name;
}

class WhileTurned : public testing::TestWithParam<MeddlingCase> {};

// The tool beside the program is held, before it runs the real jpegtran,
// until the test has done its part. An append is made at once where the file
// system leases no file; under the program's lease its open breaks the
// lease and waits for the program to let go, in a thread of its own.
TEST_P(WhileTurned, OnlyAPictureLeftAsItWasIsReplaced)
{
    const MeddlingCase& c = GetParam();
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/a.jpg", photo);
    // Last read long before it was changed: any read under relatime moves it.
    const struct timespec times[2] = {{981173106, 123456789}, {1600000000, 987654321}};
    sandbox.SetTimes("t/a.jpg", times);
    const std::string path = sandbox.Work() + "/t/a.jpg";
    ToolHold hold(sandbox);
    UseToolScript(sandbox, hold.Script() + "exec \"$real\" \"$@\"");

    RunOptions options;
    options.args = {Shown("t")};
    Launch launch = StartProgram(sandbox, options);
    EXPECT_TRUE(hold.WaitUntilHeld(launch)) << "the tool never started";

    const Bytes appended = {'m', 'o', 'r', 'e', 0xFF, 0xD9, '\n'};
    std::thread blockedWriter;
    if (c.meddling == READS) {
        int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0) << "a reader is not kept out: " << strerror(errno);
        Bytes read(photo.size() + 1);
        if (reader >= 0) {
            EXPECT_EQ(::read(reader, read.data(), read.size()), static_cast<ssize_t>(photo.size()));
            (void)close(reader);
        }
    } else if (c.meddling == APPENDS) {
        int writer = open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            EXPECT_TRUE(WriteAll(writer, appended.data(), appended.size()));
            EXPECT_EQ(close(writer), 0);
        } else {
            EXPECT_EQ(errno, EWOULDBLOCK) << strerror(errno);
            blockedWriter = std::thread([&path, &appended] {
                int held = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (held >= 0) {
                    (void)WriteAll(held, appended.data(), appended.size());
                    (void)close(held);
                }
            });
        }
    }
    hold.Release();
    // A writer under a lease waits out the kernel's lease-break time at
    // most, should the program never let go.
    RunResult run = FinishProgram(&launch, 120);
    if (blockedWriter.joinable())
        blockedWriter.join();

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"a.jpg"}) << "no copy is left behind";
    if (c.meddling == APPENDS) {
        EXPECT_EQ(Body(run.out), ToolFailedLine(Shown("t/a.jpg"), orientation) + CountLine(0)) << run.err;
        Bytes written = photo;
        written.insert(written.end(), appended.begin(), appended.end());
        const struct stat left = sandbox.Stat("t/a.jpg");  // before the test's own read
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/a.jpg"), written)) << "the appended bytes are kept";
        EXPECT_EQ(left.st_atim.tv_sec, times[0].tv_sec) << "neither the program's reads nor jpegtran's moved it";
        EXPECT_EQ(left.st_atim.tv_nsec, times[0].tv_nsec);
        return;
    }
    EXPECT_EQ(Body(run.out), RotatedLine(Shown("t/a.jpg"), orientation) + CountLine(1)) << run.err;
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/a.jpg"),
                          ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
}

const MeddlingCase MEDDLING_CASES[] = {
    {"AtRest", NOTHING},
    {"ReadMeanwhile", READS},
    {"AppendedMeanwhile", APPENDS},
};

INSTANTIATE_TEST_SUITE_P(SlowTool, WhileTurned, testing::ValuesIn(MEDDLING_CASES),
                         [](const testing::TestParamInfo<MeddlingCase>& param) { return param.param.name; });

}  // namespace
}  // namespace fault
}  // namespace e2e
