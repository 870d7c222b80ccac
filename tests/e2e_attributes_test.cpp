// A turned photo keeps what the file system keeps beside its bytes: its
// desktop tags and other user attributes, its ACL (or its lack of one, in a
// folder whose default ACL the new copy would inherit), its mode, owner,
// group and both times, the access time as it was before the program read
// the file; or, where its owner or a group that lets in more than everyone
// cannot be given, it is not turned. The real jpegtran, the real file
// system; run as root and, where root can arrange it, as the file's owner
// and as another user.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "e2e_harness.h"

namespace e2e {
namespace {

const uint32_t NOBODY = 65534;

// One entry of a POSIX ACL as the kernel stores it in system.posix_acl_*.
struct AclEntry {
    uint16_t tag;  // 0x01 owner, 0x02 named user, 0x04 group, 0x08 named group, 0x10 mask, 0x20 other
    uint16_t permissions;
    uint32_t id;  // the named user's or group's, else unused
};

// The extended attribute that holds `entries` (in the kernel's order: by
// tag, then by id).
Bytes AclValue(const std::vector<AclEntry>& entries)
{
    Bytes value = {2, 0, 0, 0};  // version 2, little-endian as every entry
    for (const AclEntry& entry : entries) {
        const uint32_t id = entry.tag == 0x02 || entry.tag == 0x08 ? entry.id : 0xFFFFFFFFu;
        const unsigned char bytes[8] = {static_cast<unsigned char>(entry.tag), static_cast<unsigned char>(entry.tag >> 8),
                                        static_cast<unsigned char>(entry.permissions), 0,
                                        static_cast<unsigned char>(id), static_cast<unsigned char>(id >> 8),
                                        static_cast<unsigned char>(id >> 16), static_cast<unsigned char>(id >> 24)};
        value.insert(value.end(), bytes, bytes + 8);
    }
    return value;
}

// The attributes of `path` the program is to carry or keep away: user.,
// the ACLs, and the one security. attribute the test sets.
std::map<std::string, Bytes> CarriedAttributes(const std::string& path)
{
    std::map<std::string, Bytes> found;
    std::vector<char> names(65536);
    ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
    if (length < 0) {
        ADD_FAILURE() << "can't list the attributes of " << path << ": " << strerror(errno);
        return found;
    }
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
        const std::string name = names.data() + at;
        if (name.compare(0, 5, "user.") != 0 && name.compare(0, 16, "system.posix_acl") != 0
            && name != "security.vellumark")
            continue;
        Bytes value(65536);
        ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        if (size < 0) {
            ADD_FAILURE() << "can't read " << name << " of " << path << ": " << strerror(errno);
            continue;
        }
        value.resize(static_cast<size_t>(size));
        found[name] = value;
    }
    return found;
}

std::string Describe(const std::map<std::string, Bytes>& attributes)
{
    std::string text;
    for (const auto& attribute : attributes)
        text += attribute.first + " (" + std::to_string(attribute.second.size()) + " bytes) ";
    return text.empty() ? "none" : text;
}

// Who runs the program.
enum Runner {
    ROOT,   // root, owner of nothing here: CAP_FOWNER, CAP_LEASE, CAP_CHOWN
    OWNER   // nobody, the photo's owner
};

struct AttributeCase {
    const char* name;
    Runner runner;
    std::map<std::string, Bytes> attributes;  // set on the photo, the ACL among them
    mode_t mode;                              // set before the ACL, which then sets the group bits
    std::vector<AclEntry> folderDefault;      // the folder's default ACL, when not empty
};

void PrintTo(const AttributeCase& c, std::ostream* out)
{
    *out << c.name;
}

// A photo shared with one user and kept from another: a named user with
// read, nobody with nothing, a named group, the mask above the group's own.
const std::vector<AclEntry> SHARED = {{0x01, 6, 0}, {0x02, 4, 1234}, {0x02, 0, NOBODY}, {0x04, 4, 0},
                                      {0x08, 6, 2345},  {0x10, 6, 0},    {0x20, 0, 0}};
// A folder's default that lets nobody in.
const std::vector<AclEntry> OPEN_TO_NOBODY = {{0x01, 7, 0}, {0x02, 7, NOBODY}, {0x04, 5, 0}, {0x10, 7, 0}, {0x20, 0, 0}};

const AttributeCase ATTRIBUTE_CASES[] = {
    {"TagsAclModeOwnerAndTimes",
     ROOT,
     {{"user.xdg.tags", Text("holiday,beach")},
      {"user.xdg.comment", Text("Kim at the pier")},
      {"user.baloo.rating", Text("8")},
      {"user.empty", Bytes()},
      {"user.binary", Bytes{0, 1, 0xFF, 0, 0xD9}},
      {"security.vellumark", Text("label")},
      {"system.posix_acl_access", AclValue(SHARED)}},
     0640,
     {}},
    {"PrivatePhotoInAFolderWhoseDefaultNamesAUser", ROOT, {}, 0640, OPEN_TO_NOBODY},
    {"OwnAclInAFolderWhoseDefaultNamesAUser",
     ROOT,
     {{"system.posix_acl_access", AclValue(SHARED)}, {"user.xdg.tags", Text("kept")}},
     02750,
     OPEN_TO_NOBODY},
    {"RunByThePhotosOwner",
     OWNER,
     {{"user.xdg.tags", Text("holiday")}, {"system.posix_acl_access", AclValue(SHARED)}},
     0640,
     OPEN_TO_NOBODY},
};

class Attributes : public testing::TestWithParam<AttributeCase> {};

TEST_P(Attributes, GoOverToTheTurnedPhoto)
{
    const AttributeCase& c = GetParam();
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "POSIX attributes: the Windows program carries its own";
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the photo an owner and group of the test's choosing";
    if (c.runner != ROOT && access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const std::string folder = sandbox.Work() + "/t";
    const std::string path = folder + "/p.jpg";
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);

    if (c.runner != ROOT) {
        OpenToOthers(sandbox);
        if (testing::Test::IsSkipped())
            return;
        sandbox.SetMode("t", 0777);
    }
    if (!c.folderDefault.empty()) {
        const Bytes value = AclValue(c.folderDefault);
        if (setxattr(folder.c_str(), "system.posix_acl_default", value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "no default ACL on TMPDIR's file system: " << strerror(errno);
    }
    // Made in the folder, the photo inherits its default ACL: taken away, it
    // is as a photo moved in from elsewhere, with no ACL but its own.
    sandbox.WriteFile("t/p.jpg", photo);
    if (!c.folderDefault.empty())
        (void)removexattr(path.c_str(), "system.posix_acl_access");
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << strerror(errno);
    const uid_t owner = c.runner == OWNER ? NOBODY : 1001;
    const gid_t group = c.runner == OWNER ? NOBODY : 2002;
    ASSERT_EQ(chown(path.c_str(), owner, group), 0) << strerror(errno);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << strerror(errno);  // the set-id bits chown took
    for (const auto& attribute : c.attributes) {
        if (setxattr(path.c_str(), attribute.first.c_str(), attribute.second.data(), attribute.second.size(), 0)
            == 0)
            continue;
        const int error = errno;
        if (attribute.first.compare(0, 9, "security.") == 0)
            continue;  // a security module's own namespace: the other cases show the rest
        GTEST_SKIP() << "TMPDIR's file system keeps no " << attribute.first << ": " << strerror(error);
    }
    // Read last a while ago, changed since: a read under relatime moves such
    // an access time to now.
    const struct timespec times[2] = {{981173106, 123456789}, {1600000000, 987654321}};
    sandbox.SetTimes("t/p.jpg", times);
    const struct stat before = sandbox.Stat("t/p.jpg");
    const std::map<std::string, Bytes> attributes = CarriedAttributes(path);
    if (!c.folderDefault.empty() && c.attributes.count("system.posix_acl_access") == 0) {
        ASSERT_EQ(attributes.count("system.posix_acl_access"), 0u) << "the photo itself has no ACL";
    }

    RunOptions options;
    options.args = {Shown("t")};
    if (c.runner != ROOT)
        options.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    RunResult run = sandbox.Run(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1)) << run.err;

    const struct stat after = sandbox.Stat("t/p.jpg");
    EXPECT_NE(after.st_ino, before.st_ino) << "the photo is the turned copy";
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"),
                          ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
    const std::map<std::string, Bytes> carried = CarriedAttributes(path);
    EXPECT_EQ(carried, attributes) << "before: " << Describe(attributes) << "\nafter: " << Describe(carried);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec) << "the access time is the photo's, not the run's";
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
}

INSTANTIATE_TEST_SUITE_P(RealTool, Attributes, testing::ValuesIn(ATTRIBUTE_CASES),
                         [](const testing::TestParamInfo<AttributeCase>& param) { return param.param.name; });

// A photo whose owner or group its runner cannot give the copy. Run by uid
// 5001 with group 5001 alone: another owner fails the turn (owning a file is
// itself a right); another group fails it unless the photo's group is let in
// no further than everyone (its group bits, or its ACL's group entry under
// the mask, equal the others', and the ACL names no group). Refused, the
// photo stays as it was, bytes, owner, group and mode.
struct OwnershipCase {
    const char* name;
    uid_t folderOwner;
    gid_t folderGroup;
    mode_t folderMode;  // 02775: new files take the folder's group
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<AclEntry> acl;  // set on the photo after the mode, when not empty
    bool turned;
    gid_t turnedGroup;  // the copy's group when turned
};

void PrintTo(const OwnershipCase& c, std::ostream* out)
{
    *out << c.name;
}

const uid_t RUNNER = 5001;

const OwnershipCase OWNERSHIP_CASES[] = {
    {"GroupTheRunnerIsNotInWouldOpenToItsOwn", RUNNER, RUNNER, 0755, RUNNER, 6001, 0640, {}, false, 0},
    {"GroupBitsAsTheOthersTurnInTheRunnersGroup", RUNNER, RUNNER, 0755, RUNNER, 6001, 0644, {}, true, RUNNER},
    {"SetgidFolderOfAnotherGroupTheRunnersOwnPhoto", RUNNER, 7001, 02775, RUNNER, RUNNER, 0640, {}, true, RUNNER},
    {"SetgidFolderOfAnotherGroupWouldOpenToIt", RUNNER, 7001, 02775, RUNNER, 6001, 0640, {}, false, 0},
    {"SetgidFolderOfThePhotosGroup", RUNNER, 6001, 02775, RUNNER, 6001, 0640, {}, true, 6001},
    {"AclGroupAsTheOthers",
     RUNNER, RUNNER, 0755, RUNNER, 6001, 0664,
     {{0x01, 6, 0}, {0x02, 6, 1234}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}},
     true, RUNNER},
    {"AclNamingAGroup",
     RUNNER, RUNNER, 0755, RUNNER, 6001, 0664,
     {{0x01, 6, 0}, {0x04, 4, 0}, {0x08, 4, 2345}, {0x10, 4, 0}, {0x20, 4, 0}},
     false, 0},
    {"SetgidPhotoOfAGroupTheRunnerIsNotIn", RUNNER, RUNNER, 0755, RUNNER, 6001, 02644, {}, false, 0},
    {"OwnerCannotBeGivenGroupWritablePhoto", RUNNER, RUNNER, 0755, 5002, RUNNER, 0664, {}, false, 0},
    {"OwnerCannotBeGivenAclLetsTheRunnerWrite",
     RUNNER, RUNNER, 0755, 0, 0, 0644,
     {{0x01, 6, 0}, {0x02, 6, RUNNER}, {0x04, 4, 0}, {0x10, 6, 0}, {0x20, 4, 0}},
     false, 0},
};

class Ownership : public testing::TestWithParam<OwnershipCase> {};

TEST_P(Ownership, GoesOverOrThePhotoStays)
{
    const OwnershipCase& c = GetParam();
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "POSIX owners";
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the photo an owner and group of the test's choosing";
    if (access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    Sandbox sandbox;
    sandbox.UseRealTool();
    OpenToOthers(sandbox);
    if (testing::Test::IsSkipped())
        return;
    sandbox.MakeFolder("t");
    const std::string folder = sandbox.Work() + "/t";
    const std::string path = folder + "/p.jpg";
    ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderGroup), 0) << strerror(errno);
    sandbox.SetMode("t", c.folderMode);
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("t/p.jpg", photo);
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0) << strerror(errno);
    sandbox.SetMode("t/p.jpg", c.mode);
    if (!c.acl.empty()) {
        const Bytes value = AclValue(c.acl);
        if (setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "TMPDIR's file system keeps no ACL: " << strerror(errno);
    }
    const struct stat before = sandbox.Stat("t/p.jpg");
    const std::map<std::string, Bytes> attributes = CarriedAttributes(path);

    RunOptions options;
    options.args = {Shown("t")};
    options.wrapper = {"/usr/bin/setpriv", "--reuid=5001", "--regid=5001", "--clear-groups"};
    RunResult run = sandbox.Run(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
    const struct stat after = sandbox.Stat("t/p.jpg");
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(CarriedAttributes(path), attributes);
    if (!c.turned) {
        EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), orientation) + CountLine(0)) << run.err;
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), photo));
        return;
    }
    EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1)) << run.err;
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_gid, c.turnedGroup);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"),
                          ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST))));
}

INSTANTIATE_TEST_SUITE_P(RealTool, Ownership, testing::ValuesIn(OWNERSHIP_CASES),
                         [](const testing::TestParamInfo<OwnershipCase>& param) { return param.param.name; });

// The runner's own read-only photo with an ACL and a tag: the copy takes the
// tag while it is still the runner's to write, then the ACL, which makes it
// read-only too; the photo refuses to be replaced and the turned copy, with
// both, waits beside it. And where the file system lists no attributes (a
// FUSE file system may keep ACLs and list nothing; strace makes flistxattr
// say so), the ACL is asked for by name and goes over all the same.
TEST(AttributeOrder, ReadOnlyPhotoWithAclAndTagAndAnAclNoListNames)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "POSIX attributes";
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the photo an owner of the test's choosing";
    if (access("/usr/bin/setpriv", X_OK) != 0 || access(STRACE_BINARY, X_OK) != 0)
        GTEST_SKIP() << "setpriv (util-linux) and strace are needed";
    const struct {
        const char* name;
        mode_t mode;
        bool unlisted;  // flistxattr answers EOPNOTSUPP
    } cases[] = {
        {"read-only, with an ACL and a tag", 0444, false},
        {"an ACL where no list names it", 0644, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        sandbox.UseRealTool();
        OpenToOthers(sandbox);
        if (testing::Test::IsSkipped())
            return;
        sandbox.MakeFolder("t");
        const std::string folder = sandbox.Work() + "/t";
        const std::string path = folder + "/p.jpg";
        ASSERT_EQ(chown(folder.c_str(), RUNNER, RUNNER), 0) << strerror(errno);
        const int orientation = 6;
        const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
        sandbox.WriteFile("t/p.jpg", photo);
        ASSERT_EQ(chown(path.c_str(), RUNNER, RUNNER), 0) << strerror(errno);
        sandbox.SetMode("t/p.jpg", c.mode);
        // The owner's entry is the mode's owner bits, as setting an ACL sets them.
        const uint16_t owner = static_cast<uint16_t>((c.mode >> 6) & 7);
        const Bytes value = AclValue({{0x01, owner, 0}, {0x02, 4, 7000}, {0x04, 4, 0}, {0x10, 4, 0}, {0x20, 4, 0}});
        if (setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "TMPDIR's file system keeps no ACL: " << strerror(errno);
        if (!c.unlisted && setxattr(path.c_str(), "user.xdg.tags", "kept", 4, 0) != 0)
            GTEST_SKIP() << "TMPDIR's file system keeps no user attributes: " << strerror(errno);
        const std::map<std::string, Bytes> attributes = CarriedAttributes(path);

        RunOptions options;
        options.args = {Shown("t")};
        options.wrapper = {"/usr/bin/setpriv", "--reuid=5001", "--regid=5001", "--clear-groups"};
        if (c.unlisted) {
            for (const char* word : {STRACE_BINARY, "-f", "-qq", "-o", "/dev/null", "-e", "trace=flistxattr", "-e",
                                     "inject=flistxattr:error=EOPNOTSUPP"})
                options.wrapper.push_back(word);
        }
        RunResult run = sandbox.Run(options);
        // The leak checker of a sanitized build will not run under a tracer.
        if (c.unlisted && run.status != 0 && run.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "the program cannot run under strace here: " << run.err;
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes turned = ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
        const std::string kept = c.unlisted ? "t/p.jpg" : "t/p.jpg.r";
        if (c.unlisted) {
            EXPECT_EQ(Printed(run.out), RotatedLine(Shown("t/p.jpg"), orientation) + CountLine(1)) << run.err;
        } else {
            EXPECT_EQ(Printed(run.out), NotReplacedLine(Shown("t/p.jpg"), orientation) + CountLine(0)) << run.err;
            EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), photo));
        }
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(kept), turned));
        EXPECT_EQ(CarriedAttributes(sandbox.Work() + "/" + kept), attributes);
        EXPECT_EQ(sandbox.Stat(kept).st_mode & 07777, c.mode);
    }
}

// A file system that fails the copy one attribute. Without its ACL, or
// with the folder's it inherited, the copy would let in someone the photo
// keeps out, or keep out someone it lets in; without its tags, they would be
// lost: it is deleted and the photo left as it was. (Refusals that only
// leave the copy without a tag are in the FUSE suite.)
struct RefusalCase {
    const char* name;
    const char* refusal;  // ATTRIBUTE_REFUSAL for the preloaded library
    bool ownAcl;          // the photo has an ACL; otherwise the folder has a default one
};

void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

class AttributeRefused : public testing::TestWithParam<RefusalCase> {};

TEST_P(AttributeRefused, LeavesThePhoto)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a library preloaded into the program would come before the address sanitizer's runtime";
#else
    const RefusalCase& c = GetParam();
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "POSIX attributes";
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    const std::string folder = sandbox.Work() + "/t";
    const std::string path = folder + "/p.jpg";
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
    if (!c.ownAcl) {
        const Bytes value = AclValue(OPEN_TO_NOBODY);
        if (setxattr(folder.c_str(), "system.posix_acl_default", value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "no default ACL on TMPDIR's file system: " << strerror(errno);
    }
    sandbox.WriteFile("t/p.jpg", photo);
    (void)removexattr(path.c_str(), "system.posix_acl_access");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0) << strerror(errno);
    const Bytes tags = Text("holiday");
    if (setxattr(path.c_str(), "user.xdg.tags", tags.data(), tags.size(), 0) != 0)
        GTEST_SKIP() << "TMPDIR's file system keeps no user attributes: " << strerror(errno);
    if (c.ownAcl) {
        const Bytes value = AclValue(SHARED);
        if (setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0)
            GTEST_SKIP() << "TMPDIR's file system keeps no ACL: " << strerror(errno);
    }
    // Left as it was, the photo has not even been read as far as its access
    // time tells: neither the program's reads nor jpegtran's moved it.
    const struct timespec times[2] = {{981173106, 123456789}, {1600000000, 987654321}};
    sandbox.SetTimes("t/p.jpg", times);
    const struct stat before = sandbox.Stat("t/p.jpg");
    const std::map<std::string, Bytes> attributes = CarriedAttributes(path);

    RunOptions options;
    options.args = {Shown("t")};
    options.env = {std::string("LD_PRELOAD=") + ATTRIBUTE_REFUSAL_LIBRARY, std::string("ATTRIBUTE_REFUSAL=") + c.refusal};
    RunResult run = sandbox.Run(options);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sandbox.ListingOrder("t"), std::vector<std::string>{"p.jpg"}) << "no copy is left behind";
    const struct stat after = sandbox.Stat("t/p.jpg");
    EXPECT_EQ(Printed(run.out), ToolFailedLine(Shown("t/p.jpg"), orientation) + CountLine(0)) << run.err;
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
    EXPECT_EQ(after.st_atim.tv_nsec, before.st_atim.tv_nsec);
    EXPECT_TRUE(SameBytes(sandbox.ReadFile("t/p.jpg"), photo));
    EXPECT_EQ(CarriedAttributes(path), attributes);
#endif
}

const RefusalCase REFUSAL_CASES[] = {
    {"AclCannotBeGiven", "acl", true},
    {"InheritedAclCannotBeTakenAway", "acl-removal", false},
    {"UserAttributeOutOfRoom", "user", true},
};

INSTANTIATE_TEST_SUITE_P(PreloadedRefusal, AttributeRefused, testing::ValuesIn(REFUSAL_CASES),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

// Only the walked name gets the turned photo: another hard link of the file
// keeps the original, and a name that is a symbolic link gets the turned
// copy in the link's place while the link's target is not turned.
TEST(Links, OnlyTheWalkedNameIsTurned)
{
    if (ProgramFlavor().windows)
        GTEST_SKIP() << "POSIX links";
    Sandbox sandbox;
    sandbox.UseRealTool();
    sandbox.MakeFolder("t");
    sandbox.MakeFolder("outside");
    const int orientation = 6;
    const Bytes photo = Photo(orientation, LITTLE_ENDIAN_FIRST);
    sandbox.WriteFile("outside/linked.jpg", photo);
    sandbox.WriteFile("outside/target.jpg", photo);
    ASSERT_EQ(link((sandbox.Work() + "/outside/linked.jpg").c_str(), (sandbox.Work() + "/t/hard.jpg").c_str()), 0)
        << strerror(errno);
    sandbox.MakeLink("../outside/target.jpg", "t/soft.jpg");
    const std::vector<std::string> order = sandbox.ListingOrder("t");

    RunResult run = sandbox.Run({Shown("t")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, Visit> visits = {{"hard.jpg", {RotatedLine(Shown("t/hard.jpg"), orientation)}},
                                           {"soft.jpg", {RotatedLine(Shown("t/soft.jpg"), orientation)}}};
    EXPECT_EQ(Printed(run.out), InListingOrder(order, visits) + CountLine(2));
    const Bytes turned = ReferenceRotation(sandbox, photo, orientation, OrientationByteOffset(LITTLE_ENDIAN_FIRST));
    for (const char* name : {"t/hard.jpg", "t/soft.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(S_ISREG(sandbox.Stat(name).st_mode)) << "a file of its own";
        EXPECT_EQ(sandbox.Stat(name).st_nlink, 1u);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(name), turned));
    }
    for (const char* name : {"outside/linked.jpg", "outside/target.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(SameBytes(sandbox.ReadFile(name), photo)) << "the other name keeps the original";
    }
}

}  // namespace
}  // namespace e2e
