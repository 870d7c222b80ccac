// Hostile names and shapes: names with blanks, quotes, line ends, leading
// dashes, shell and format characters, bytes that are no UTF-8 and names of
// the longest length; a tree 200 folders deep; a link that loops; entries
// named ".jpg" that are no files. Each photograph is turned by the real
// jpegtran or gets a clear line, the rest is passed over, and nothing hangs.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "fault_support.h"

namespace e2e {
namespace fault {
namespace {

struct HostileName {
    const char* label;
    std::string folder;  // made in the work folder and handed to the program as its argument
    std::string file;    // a photograph to turn in it, beside "p.jpg"
    bool noRoom;         // the copy's name (the file's name and ".r") is longer than a name may be
};

void PrintTo(const HostileName& name, std::ostream* out)
{
    *out << name.label;
}

std::string Repeated(char c, size_t count)
{
    return std::string(count, c);
}

const HostileName HOSTILE_NAMES[] = {
    {"Blanks", " lead  and trail ", "  two  blanks .jpg", false},
    {"TabAndCarriageReturn", "tab\there", "cr\rhere.jpg", false},
    {"Quotes", "say \"cheese\"", "it's 'quoted'.jpg", false},
    {"LineEnds", "line\nbreak", "\nnew\nline\n.jpg", false},
    // Paths that begin with '-' reach jpegtran after "./", or it would take
    // them for switches and refuse.
    {"LoneDash", "-", "-.jpg", false},
    {"LeadingDashes", "--verbose", "-rotate 180.jpg", false},
    {"ShellAndFormatCharacters", "$(touch pwned);`id`|&>x", "%s%n%x%%.jpg", false},
    {"BackslashesAndWildcards", "a\\b*?[c]", "\\\\server\\*.jpg", false},
    {"Utf8", "фото 写真", "ñandú 📷.jpg", false},
    {"Latin1NotUtf8", "\xff\xfe", "caf\xe9.jpg", false},
    {"BrokenUtf8", "\xc0\xaf\xed\xa0\x80", "\x80\xbf.JPG", false},
    {"NamesOf255Bytes", Repeated('d', 255), Repeated('p', 249) + ".jpg", false},
    // A name of 254 or 255 bytes leaves no room for ".r": the file is left
    // as it is, and its line says why.
    {"NameWithNoRoomForTheCopysSuffix", "long", Repeated('p', 251) + ".jpg", true},
};

class Names : public testing::TestWithParam<HostileName> {};

TEST_P(Names, PhotographsTurnOrTheLineSaysWhy)
{
    const HostileName& c = GetParam();
    Sandbox sandbox;
    sandbox.MakeFolder(c.folder);
    const std::string hostile = c.folder + "/" + c.file;
    const std::string plain = c.folder + "/p.jpg";
    Inputs inputs;
    if (c.noRoom)
        sandbox.WriteFile(hostile, Photo(3, BIG_ENDIAN_FIRST));
    else
        AddPhoto(sandbox, &inputs, hostile, Photo(3, BIG_ENDIAN_FIRST), 3, BIG_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, plain, Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    const Tree before = ReadTree(sandbox);

    const std::vector<std::string> order = sandbox.ListingOrder(c.folder);
    const std::string expected =
        InListingOrder(order,
                       {{c.file, {c.noRoom ? PathTooLongLine(Shown(hostile)) : RotatedLine(Shown(hostile), 3)}},
                        {"p.jpg", {RotatedLine(Shown(plain), 6)}}})
        + CountLine(static_cast<int>(inputs.size()));

    RunOptions options;
    options.args = {Shown(c.folder)};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

INSTANTIATE_TEST_SUITE_P(Hostile, Names, testing::ValuesIn(HOSTILE_NAMES),
                         [](const testing::TestParamInfo<HostileName>& param) { return param.param.label; });

// 200 folders one inside the other, an upright file half way down and two
// photographs at the bottom: one open listing per level, all turned.
TEST(Shapes, TreeTwoHundredFoldersDeep)
{
    Sandbox sandbox;
    std::vector<std::string> levels = {"t"};
    for (int i = 0; i < 200; i++)
        levels.push_back(levels.back() + "/level");
    const std::string& bottom = levels.back();
    sandbox.MakeFolder(bottom);
    Inputs inputs;
    AddPhoto(sandbox, &inputs, bottom + "/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, bottom + "/q.jpg", Photo(8, BIG_ENDIAN_FIRST), 8, BIG_ENDIAN_FIRST);
    sandbox.WriteFile(levels[100] + "/u.jpg", ExifHeaderOnly(1));
    const Tree before = ReadTree(sandbox);

    std::string below = InListingOrder(sandbox.ListingOrder(bottom),
                                       {{"p.jpg", {RotatedLine(Shown(bottom + "/p.jpg"), 6)}},
                                        {"q.jpg", {RotatedLine(Shown(bottom + "/q.jpg"), 8)}}});
    for (size_t depth = levels.size() - 1; depth-- > 0;) {
        std::map<std::string, Visit> visits = {{"level", {below}}};
        if (depth == 100)
            visits["u.jpg"] = {UprightLine(Shown(levels[depth] + "/u.jpg"))};
        below = InListingOrder(sandbox.ListingOrder(levels[depth]), visits);
    }

    RunAndAudit(sandbox, "t", below + CountLine(2), before, inputs);
}

// A link to its own folder makes t, t/again, t/again/again ... one folder:
// the walk enters it once, meets each file once and ends as usual.
TEST(Shapes, LinkLoopIsWalkedOnce)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t");
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/u.jpg", ExifHeaderOnly(1));
    sandbox.MakeLink(".", "t/again");
    const Tree before = ReadTree(sandbox);

    const std::string expected = InListingOrder(sandbox.ListingOrder("t"),
                                                {{"p.jpg", {RotatedLine(Shown("t/p.jpg"), 6)}},
                                                 {"u.jpg", {UprightLine(Shown("t/u.jpg"))}}})
                                 + CountLine(1);
    RunAndAudit(sandbox, "t", expected, before, inputs);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), inputs.at("t/p.jpg").result));
}

// Entries named like photographs that are no regular files once links are
// followed: a link to a FIFO (opening it would wait for a writer for ever), a
// socket, a link to a device that never ends, a link to itself. All are
// passed over in silence; a folder named like a photograph is walked.
TEST(Shapes, EntriesThatAreNoFilesArePassedOver)
{
    Sandbox sandbox;
    sandbox.MakeFolder("t/dir.jpg");
    Inputs inputs;
    AddPhoto(sandbox, &inputs, "t/p.jpg", Photo(6, LITTLE_ENDIAN_FIRST), 6, LITTLE_ENDIAN_FIRST);
    AddPhoto(sandbox, &inputs, "t/dir.jpg/q.jpg", Photo(8, BIG_ENDIAN_FIRST), 8, BIG_ENDIAN_FIRST);
    sandbox.MakeFifo("fifo");
    sandbox.MakeLink("../fifo", "t/fifo.jpg");
    sandbox.MakeLink("/dev/zero", "t/zero.jpg");
    sandbox.MakeLink("self.jpg", "t/self.jpg");
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = sandbox.Work() + "/t/socket.jpg";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0) << strerror(errno);
    ASSERT_EQ(bind(listener, reinterpret_cast<const struct sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    (void)close(listener);
    const Tree before = ReadTree(sandbox);
    const std::string expected = InListingOrder(sandbox.ListingOrder("t"),
                                                {{"p.jpg", {RotatedLine(Shown("t/p.jpg"), 6)}},
                                                 {"dir.jpg", {RotatedLine(Shown("t/dir.jpg/q.jpg"), 8)}}})
                                 + CountLine(2);

    RunOptions options;
    options.args = {Shown("t")};
    RunResult run = RunProgram(sandbox, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Body(run.out), expected);
    (void)Audit(sandbox, before, inputs, run.out, RUN_FINISHED);
}

}  // namespace
}  // namespace fault
}  // namespace e2e
