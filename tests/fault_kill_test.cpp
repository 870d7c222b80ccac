// The program killed with SIGKILL at many moments of a run over a library of
// photographs, again and again, as a user's machine may stop at any instant:
// after every kill each picture is whole (as it was, or turned), and one more
// run finishes the work and copes with what the kills left behind.
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "trailer_builder.h"

namespace e2e {
namespace fault {
namespace {

struct Library {
    Inputs inputs;
    std::string readOnly;  // an input the program must not replace
};

// What one run of the program to its end makes of `photo`, in a folder of
// its own beside the work folder: the result for a file whose turn takes
// more than the one jpegtran run (images after the picture), which the
// end-to-end tests show to be right.
Bytes ResultOfAWholeRun(const Sandbox& sandbox, const Bytes& photo)
{
    static int made = 0;
    const std::string folder = "../whole-run" + std::to_string(made++);
    sandbox.MakeFolder(folder);
    sandbox.WriteFile(folder + "/p.jpg", photo);
    RunResult run = sandbox.Run({sandbox.Work() + "/" + folder});
    EXPECT_NE(run.out.find(CountLine(1)), std::string::npos) << run.out << run.err;
    return sandbox.ReadFile(folder + "/p.jpg");
}

// Three dozen photographs to turn in a few folders, each value from 2 to 8 in
// the three layouts, one in each folder large enough that jpegtran writes
// for a while, one in each with a second image indexed after its picture and
// bytes after that, and one with a thumbnail, so that a kill also falls in
// the further tool runs;
// beside them upright ones, files that are no photographs, and in a folder
// of its own a read-only one, which the program turns but leaves under its
// ".r" name every time.
Library MakeLibrary(const Sandbox& sandbox)
{
    Library library;
    const char* const folders[] = {"lib/a", "lib/b", "lib/b/deeper", "lib/c"};
    const ExifPlace places[] = {LITTLE_ENDIAN_FIRST, BIG_ENDIAN_FIRST, LITTLE_ENDIAN_THIRD};
    for (const char* folder : folders)
        sandbox.MakeFolder(folder);
    for (int i = 0; i < 36; i++) {
        const std::string path = std::string(folders[i % 4]) + "/p" + std::to_string(i) + ".jpg";
        const int orientation = 2 + i % 7;
        if (i % 9 == 4) {
            AddPhoto(sandbox, &library.inputs, path, NoisePhoto(orientation, 512), orientation, LITTLE_ENDIAN_FIRST);
        } else {
            const ExifPlace place = places[i % 3];
            AddPhoto(sandbox, &library.inputs, path, Photo(orientation, place), orientation, place);
        }
    }
    for (int i = 0; i < 4; i++) {
        const std::string path = std::string(folders[i]) + "/m" + std::to_string(i) + ".jpg";
        const int orientation = 3 + i;
        TrailerPart second, video;
        second.bytes = NoisePhoto(1, 96);
        second.indexed = true;
        video.bytes = Bytes(5000, static_cast<unsigned char>(0x40 + i));
        const Bytes photo = BuildMpfFile(NoisePhoto(orientation, 256), i % 2 == 1, {second, video}).bytes;
        sandbox.WriteFile(path, photo);
        library.inputs[path] = {orientation, ResultOfAWholeRun(sandbox, photo)};
    }
    // And one in each with a camera's thumbnail, turned by a run of its own.
    for (int i = 0; i < 4; i++) {
        const std::string path = std::string(folders[i]) + "/t" + std::to_string(i) + ".jpg";
        const int orientation = 5 + i;
        ThumbnailExifLayout layout;
        layout.bigEndian = i % 2 == 0;
        layout.orientation = orientation;
        const Bytes thumbnail = NoisePhoto(1, 96);
        const Bytes photo = SpliceApp1(NoisePhoto(1, 256), ExifWithThumbnail(layout, thumbnail));
        sandbox.WriteFile(path, photo);
        library.inputs[path] = {orientation, ResultOfAWholeRun(sandbox, photo)};
    }
    AddPhoto(sandbox, &library.inputs, "lib/a/upright.jpg", Photo(1, LITTLE_ENDIAN_FIRST), 1, LITTLE_ENDIAN_FIRST);
    AddPhoto(sandbox, &library.inputs, "lib/c/upright.jpg", Photo(1, BIG_ENDIAN_FIRST), 1, BIG_ENDIAN_FIRST);
    const std::string notes = "not a photograph\n";
    sandbox.WriteFile("lib/notes.txt", Bytes(notes.begin(), notes.end()));
    sandbox.WriteFile("lib/b/list.csv", Bytes(notes.begin(), notes.end()));

    sandbox.MakeFolder("lib/ro");
    library.readOnly = "lib/ro/locked.jpg";
    AddPhoto(sandbox, &library.inputs, library.readOnly, Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    sandbox.SetMode(library.readOnly, 0444);
    return library;
}

void SleepFor(double seconds)
{
    struct timespec wake;
    clock_gettime(CLOCK_MONOTONIC, &wake);
    const long nanoseconds = static_cast<long>(seconds * 1e9);
    wake.tv_sec += nanoseconds / 1000000000L;
    wake.tv_nsec += nanoseconds % 1000000000L;
    if (wake.tv_nsec >= 1000000000L) {
        wake.tv_sec++;
        wake.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) != 0) {
    }
}

std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The Orientation value exiftool reads from each of `files`, in one run.
std::vector<std::string> ExiftoolOrientations(const std::vector<std::string>& files)
{
    std::vector<std::string> argv = {EXIFTOOL_BINARY, "-n", "-T", "-Orientation"};
    argv.insert(argv.end(), files.begin(), files.end());
    RunResult read = RunHelper(argv);
    EXPECT_EQ(read.status, 0) << read.err;
    std::vector<std::string> values;
    std::istringstream stream(read.out);
    for (std::string line; std::getline(stream, line);)
        values.push_back(line);
    return values;
}

enum KillTarget {
    PROGRAM_ALONE,    // the tool, if running, goes on and finishes its copy
    PROGRAM_AND_TOOL  // the tool dies with it, its copy cut short
};

class KilledAgainAndAgain : public testing::TestWithParam<KillTarget> {};

TEST_P(KilledAgainAndAgain, NothingIsLostAndOneMoreRunFinishes)
{
    const bool wholeGroup = GetParam() == PROGRAM_AND_TOOL;
    RunOptions options;
    options.args = {Shown("lib")};

    Sandbox sandbox;
    const Library library = MakeLibrary(sandbox);
    const Tree before = ReadTree(sandbox);
    const std::vector<std::string> folders = {"lib/a", "lib/b", "lib/b/deeper", "lib/c", "lib/ro"};

    // Each run starts where the ones before it stopped and is killed a
    // moment after an event of its own work, whatever the machine's speed:
    // the first, second or third copy it creates, or line it flushes before
    // a tool starts; then a delay that steps through a turn's span, so that
    // the kills fall on every stage of one file after another: the tool's
    // start and write, the further tool runs, the patch, the times, the
    // rename, the next file's read. The two targets take delays half a step
    // apart. A run that ends before its kill is run again, killed sooner
    // after its first event, a few times at most.
    const int kills = 30;
    const double longestDelay = 0.012;
    const double offset = wholeGroup ? 0.5 : 0.0;
    int killedRuns = 0;
    std::set<std::string> leftCopies;
    for (int i = 0; i < kills; i++) {
        const RunWatch::Event event = i % 2 == 0 ? RunWatch::COPY_CREATED : RunWatch::TOOL_LINE;
        int count = 1 + i % 3;
        double delay = longestDelay * ((i * 7) % kills + offset) / kills;
        for (int attempt = 0; attempt < 4; attempt++) {
            SCOPED_TRACE("run " + std::to_string(i) + " (attempt " + std::to_string(attempt) + "), killed "
                         + std::to_string(delay * 1000) + " ms after "
                         + (event == RunWatch::COPY_CREATED ? "copy " : "tool line ") + std::to_string(count));
            RunWatch watch(sandbox, folders);
            Launch launch = StartProgram(sandbox, options);
            watch.Follow(launch);
            if (watch.WaitFor(event, count)) {
                SleepFor(delay);
                KillProgram(launch, wholeGroup);
            }
            RunResult run = FinishProgram(&launch);
            const bool killed = run.status == -SIGKILL;
            if (!killed) {
                EXPECT_EQ(run.status, 0) << run.err;
            }
            leftCopies = Audit(sandbox, before, library.inputs, run.out, killed ? RUN_KILLED : RUN_FINISHED, leftCopies);
            EXPECT_LE(leftCopies.size(), 2u) << "a kill leaves at most one copy, and the read-only input keeps its own";
            if (killed) {
                killedRuns++;
                break;
            }
            count = 1;
            delay /= 4;
        }
    }
    EXPECT_EQ(killedRuns, kills) << "runs ended before their kill, however soon it came";

    // The last run, not killed, turns what is left, each turned file once:
    // a leftover copy is written over by the tool, not taken as it is.
    std::vector<std::string> expected;
    int toTurn = 0;
    const Tree now = ReadTree(sandbox);
    for (const auto& item : library.inputs) {
        const std::string& path = item.first;
        if (path == library.readOnly) {
            expected.push_back(NotReplacedLine(Shown(path), item.second.orientation));
        } else if (now.at(path).bytes == item.second.result) {
            expected.push_back(UprightLine(Shown(path)));
        } else {
            expected.push_back(RotatedLine(Shown(path), item.second.orientation));
            toTurn++;
        }
    }
    for (const char* upright : {"lib/a/upright.jpg", "lib/c/upright.jpg"})
        expected.push_back(UprightLine(Shown(upright)));
    expected.push_back(CountLine(toTurn));
    for (std::string& line : expected)
        line.pop_back();  // the line end, as SortedLines drops it
    std::sort(expected.begin(), expected.end());

    RunResult last = RunProgram(sandbox, options);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(SortedLines(Body(last.out)), expected);
    (void)Audit(sandbox, before, library.inputs, last.out, RUN_FINISHED);

    std::vector<std::string> files;
    for (const auto& item : library.inputs) {
        if (item.first == library.readOnly)
            continue;
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(item.first), item.second.result)) << item.first;
        files.push_back(sandbox.Work() + "/" + item.first);
    }
    EXPECT_EQ(ExiftoolOrientations(files), std::vector<std::string>(files.size(), "1"));
}

INSTANTIATE_TEST_SUITE_P(SigKill, KilledAgainAndAgain, testing::Values(PROGRAM_ALONE, PROGRAM_AND_TOOL),
                         [](const testing::TestParamInfo<KillTarget>& param) {
                             return param.param == PROGRAM_ALONE ? "ProgramAlone" : "ProgramAndTool";
                         });

}  // namespace
}  // namespace fault
}  // namespace e2e
