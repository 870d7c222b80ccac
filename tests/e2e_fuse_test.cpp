// The copy on file systems that fail or refuse calls, through FUSE: the
// tests' own passthrough (fault_fs) that fails a chosen call with a chosen
// errno and keeps an NFSv4 ACL as the plain attribute an NFSv4 mount shows,
// and a camera card's exFAT and FAT as exfat-fuse and fusefat give them.
// A failure that would lose the photo's mode, tags or ACL leaves the photo
// as it was; a refusal that only says the file system keeps no such thing
// turns it as ever. Real NFS cannot be mounted here: the stand-in shows that
// the NFSv4 ACL's bytes come over and that its failures fail the turn, not
// what a server's chmod does to it beyond dropping it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <memory>

#include <gtest/gtest.h>

#include "e2e_harness.h"

extern char** environ;

namespace e2e {
namespace {

// A FUSE file system mounted on `folder` under the work folder by `command`
// (which may stay in the foreground or go to the background), for the life
// of the object; unmounted when it goes, even after a failed assertion
// (declare it after the Sandbox).
class FuseMount {
public:
    FuseMount(const Sandbox& sandbox, const std::string& folder, const std::vector<std::string>& command)
        : path_(sandbox.Work() + "/" + folder), log_(sandbox.Root() + "/" + folder + ".log")
    {
        sandbox.MakeFolder(folder);
        struct stat above, here;
        if (stat(sandbox.Work().c_str(), &above) != 0) {
            ADD_FAILURE() << strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv = Pointers(command);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            ADD_FAILURE() << "can't start " << command[0] << ": " << strerror(spawned);
            return;
        }
        // Mounted once the folder is on a device of its own; a command that
        // goes to the background ends first, one that fails ends without.
        for (int wait = 0; wait < 1000; wait++) {
            if (stat(path_.c_str(), &here) == 0 && here.st_dev != above.st_dev) {
                mounted_ = true;
                return;
            }
            int status;
            if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    break;
            }
            SleepMilliseconds(10);
        }
        ADD_FAILURE() << command[0] << " did not mount " << path_ << ": " << Log();
    }

    ~FuseMount()
    {
        if (mounted_) {
            bool gone = geteuid() == 0 ? umount2(path_.c_str(), 0) == 0 || umount2(path_.c_str(), MNT_DETACH) == 0
                                       : RunHelper({"/usr/bin/fusermount3", "-u", "-z", path_}).status == 0;
            if (!gone)
                ADD_FAILURE() << "can't unmount " << path_;
        }
        // The file system's process ends with its mount.
        for (int wait = 0; pid_ > 0 && wait < 500; wait++) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            SleepMilliseconds(10);
        }
        if (pid_ > 0) {
            (void)kill(pid_, SIGKILL);
            (void)waitpid(pid_, nullptr, 0);
        }
    }

    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool Mounted() const { return mounted_; }

    std::string Log() const
    {
        std::string text;
        FILE* file = fopen(log_.c_str(), "r");
        if (file != nullptr) {
            for (int c; (c = getc(file)) != EOF;)
                text += static_cast<char>(c);
            (void)fclose(file);
        }
        return text;
    }

private:
    std::string path_;
    std::string log_;
    pid_t pid_ = -1;
    bool mounted_ = false;
};

// The value of attribute `name` of `path`, or what reading it said.
struct Attribute {
    bool present = false;
    Bytes value;
    int error = 0;
};
Attribute ReadAttribute(const std::string& path, const char* name)
{
    Attribute attribute;
    Bytes value(65536);
    ssize_t size = lgetxattr(path.c_str(), name, value.data(), value.size());
    if (size < 0) {
        attribute.error = errno;
        return attribute;
    }
    value.resize(static_cast<size_t>(size));
    attribute.present = true;
    attribute.value = value;
    return attribute;
}

// An NFSv4 ACL as a server hands it over, carried unread: any bytes do.
const Bytes NFS4_ACL = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x16, 0x01, 0xFF, 0, 0, 0, 6,
                        'O', 'W', 'N', 'E', 'R', '@', 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x12, 0, 0x81};

// One failing or refusing call on the photo (".jpg") or its copy (".jpg.r").
struct FaultCase {
    const char* name;
    std::vector<std::string> rules;  // fault_fs's
    bool nfs4Acl;                    // the photo has an NFSv4 ACL
    mode_t mode;
    bool turned;
    bool tagKept;  // when turned
};

void PrintTo(const FaultCase& c, std::ostream* out)
{
    *out << c.name;
}

const FaultCase FAULT_CASES[] = {
    {"ModeNotSet", {"chmod:EIO::.jpg.r"}, false, 0644, false, false},
    {"ModeRefusedWhereTheCopyHasItAlready", {"chmod:ENOTSUP::.jpg.r"}, false, 0600, true, true},
    {"TagListUnreadable", {"listxattr:EIO::.jpg"}, false, 0644, false, false},
    {"TagUnreadable", {"getxattr:EIO:user.:.jpg"}, false, 0644, false, false},
    {"TagNotReadableHere", {"getxattr:ENOTSUP:user.:.jpg"}, false, 0644, true, false},
    {"TagNotWrittenIoError", {"setxattr:EIO:user.:.jpg.r"}, false, 0644, false, false},
    {"TagNotWrittenNoRoom", {"setxattr:ENOSPC:user.:.jpg.r"}, false, 0644, false, false},
    {"TagNotWrittenOverQuota", {"setxattr:EDQUOT:user.:.jpg.r"}, false, 0644, false, false},
    {"TagRefusedByAPolicy", {"setxattr:EPERM:user.:.jpg.r"}, false, 0644, false, false},
    {"TagNotKeptHere", {"setxattr:ENOTSUP:user.:.jpg.r"}, false, 0644, true, false},
    {"Nfs4AclArrives", {}, true, 0644, true, true},
    {"Nfs4AclUnreadable", {"getxattr:EIO:system.nfs4_acl:.jpg"}, true, 0644, false, false},
    {"Nfs4AclNotSet", {"setxattr:EIO:system.nfs4_acl:.jpg.r"}, true, 0644, false, false},
    {"Nfs4AclRefused", {"setxattr:ENOTSUP:system.nfs4_acl:.jpg.r"}, true, 0644, false, false},
    {"Nfs4AclDroppedByTheModesChange", {"chmod-drops-nfs4"}, true, 0644, false, false},
    {"Nfs4AclNotReadBack", {"getxattr:EIO:system.nfs4_acl:.jpg.r"}, true, 0644, false, false},
};

class FailingFileSystem : public testing::TestWithParam<FaultCase> {};

TEST_P(FailingFileSystem, FailsTheTurnOrRefusesOnlyWhatItKeepsNot)
{
    const FaultCase& c = GetParam();
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "POSIX attributes";
    if (access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here";
    ASSERT_STRNE(FAULT_FS_BINARY, "") << "fault_fs was not built: libfuse3-dev (and pkg-config) were not found";
    Sandbox sandbox;
    sandbox.UseRealTool();
    const std::string backing = sandbox.Root() + "/backing";
    ASSERT_EQ(mkdir(backing.c_str(), 0755), 0) << strerror(errno);
    std::vector<std::string> command = {FAULT_FS_BINARY, backing, sandbox.Work() + "/fs"};
    command.insert(command.end(), c.rules.begin(), c.rules.end());
    FuseMount mount(sandbox, "fs", command);
    ASSERT_TRUE(mount.Mounted());

    const std::string path = sandbox.Work() + "/fs/p.jpg";
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("fs/p.jpg", photo);
    sandbox.SetMode("fs/p.jpg", c.mode);
    const Bytes tags = Text("holiday");
    if (lsetxattr(path.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0)
        GTEST_SKIP() << "TMPDIR's file system keeps no user attributes: " << strerror(errno);
    if (c.nfs4Acl) {
        ASSERT_EQ(lsetxattr(path.c_str(), "system.nfs4_acl", NFS4_ACL.data(), NFS4_ACL.size(), 0), 0)
            << strerror(errno);
    }
    const struct timespec times[2] = {{981173106, 123456789}, {1600000000, 987654321}};
    sandbox.SetTimes("fs/p.jpg", times);
    const struct stat before = sandbox.Stat("fs/p.jpg");

    RunResult run = sandbox.Run({Shown("fs")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sandbox.ListingOrder("fs"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
    const struct stat after = sandbox.Stat("fs/p.jpg");
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    const Attribute tag = ReadAttribute(path, "user.xdg.tags");
    const Attribute acl = ReadAttribute(path, "system.nfs4_acl");
    if (!c.turned) {
        EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("fs/p.jpg"), orientation) + CountLine(0)) << run.err;
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("fs/p.jpg"), photo));
        EXPECT_TRUE(tag.present && tag.value == tags) << strerror(tag.error);
        if (c.nfs4Acl) {
            EXPECT_TRUE(acl.present && acl.value == NFS4_ACL) << strerror(acl.error);
        }
        return;
    }
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("fs/p.jpg"), orientation) + CountLine(1)) << run.err;
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("fs/p.jpg"),
                          ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
    if (c.tagKept)
        EXPECT_TRUE(tag.present && tag.value == tags) << strerror(tag.error);
    else
        EXPECT_FALSE(tag.present) << "a tag the file system refused";
    if (c.nfs4Acl)
        EXPECT_TRUE(acl.present && acl.value == NFS4_ACL) << "the NFSv4 ACL byte for byte: " << strerror(acl.error);
    else
        EXPECT_FALSE(acl.present);
}

INSTANTIATE_TEST_SUITE_P(FaultFs, FailingFileSystem, testing::ValuesIn(FAULT_CASES),
                         [](const testing::TestParamInfo<FaultCase>& param) { return param.param.name; });

// A loop device over an image file, for a FUSE file system that wants a
// block device when run as root; detached when the object goes (declare it
// before the mount, so that the mount goes first).
class LoopDevice {
public:
    explicit LoopDevice(const std::string& image)
    {
        RunResult attached = RunHelper({LOSETUP_BINARY, "-f", "--show", image});
        if (attached.status == 0 && !attached.out.empty())
            device_ = attached.out.substr(0, attached.out.find('\n'));
        else
            refusal_ = attached.err;
    }
    ~LoopDevice()
    {
        if (!device_.empty())
            (void)RunHelper({LOSETUP_BINARY, "-d", device_});
    }
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;

    const std::string& Device() const { return device_; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::string device_;
    std::string refusal_;
};

// A camera's card keeps no owners, modes or attributes of its own: every
// photo on it turns as on any disk, its modification time kept, on exFAT
// (exfat-fuse, which wants a block device when run as root) and on FAT
// (fusefat, on the image file, writable only when asked with rw+; it stamps
// a renamed file with the time of the rename, as a kernel's FAT does not,
// so there the time cannot be shown kept).
TEST(CameraCard, TurnsEveryPhotoTimesKept)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "a card through FUSE";
    if (access("/dev/fuse", F_OK) != 0)
        GTEST_SKIP() << "no /dev/fuse here";
    if (geteuid() != 0)
        GTEST_SKIP() << "the cards' FUSE file systems mount as root here";
    const struct {
        const char* name;
        const char* mkfs;
        const char* fuse;
        bool onLoopDevice;
        bool renameKeepsTimes;
    } cards[] = {
        {"exFAT", MKFS_EXFAT_BINARY, EXFAT_FUSE_BINARY, true, true},
        {"FAT", MKFS_VFAT_BINARY, FUSEFAT_BINARY, false, false},
    };
    for (const auto& c : cards) {
        SCOPED_TRACE(c.name);
        ASSERT_STRNE(c.mkfs, "") << "no mkfs for the card: exfatprogs and dosfstools are needed";
        ASSERT_STRNE(c.fuse, "") << "no FUSE file system for the card: exfat-fuse and fusefat are needed";
        Sandbox sandbox;
        sandbox.UseRealTool();
        const std::string image = sandbox.Root() + "/card.img";
        const int card = open(image.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ASSERT_GE(card, 0) << strerror(errno);
        const int sized = ftruncate(card, 16 << 20);
        (void)close(card);
        ASSERT_EQ(sized, 0) << strerror(errno);
        RunResult made = RunHelper({c.mkfs, image});
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        std::unique_ptr<LoopDevice> loop;
        std::vector<std::string> command = {c.fuse};
        if (c.onLoopDevice) {
            loop.reset(new LoopDevice(image));
            if (loop->Device().empty())
                GTEST_SKIP() << "no loop device for the card: " << loop->Refusal();
            command.push_back(loop->Device());
        } else {
            command.insert(command.end(), {"-o", "rw+", image});
        }
        command.push_back(sandbox.Work() + "/card");
        FuseMount mount(sandbox, "card", command);
        ASSERT_TRUE(mount.Mounted());

        sandbox.MakeFolder("card/DCIM");
        // A photo of a camera's size, many clusters long: fusefat loses a
        // write into a file that fits in one.
        const int orientation = 6;
        ExifLayout layout;
        layout.ifd0.push_back(ShortEntry(false, TAG_ORIENTATION, orientation));
        layout.afterSegment = CjpegBodyOf(TestPpm(320, 240, 7, true));
        const Bytes photo = BuildJpeg(layout);
        // FAT and exFAT keep whole even seconds.
        const struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
        for (const char* name : {"card/DCIM/a.jpg", "card/DCIM/b.jpg"}) {
            sandbox.WriteFile(name, photo);
            sandbox.SetTimes(name, times);
        }
        const struct stat before = sandbox.Stat("card/DCIM/a.jpg");
        const std::vector<std::string> order = sandbox.ListingOrder("card/DCIM");

        RunResult run = sandbox.Run({Shown("card")});
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, Visit> visits = {{"a.jpg", {RotatedLine(Shown("card/DCIM/a.jpg"), orientation)}},
                                               {"b.jpg", {RotatedLine(Shown("card/DCIM/b.jpg"), orientation)}}};
        EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(2)) << run.err;
        EXPECT_EQ(sandbox.ListingOrder("card/DCIM").size(), 2u) << "no copy is left behind";
        const Bytes turned =
            ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
        for (const char* name : {"card/DCIM/a.jpg", "card/DCIM/b.jpg"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(SameBytes(sandbox.ReadFile(name), turned));
            const struct stat after = sandbox.Stat(name);
            if (c.renameKeepsTimes) {
                EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
            }
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        }
    }
}

}  // namespace
}  // namespace e2e
