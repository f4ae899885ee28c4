// File modes: what the input keeps and what the output receives.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "programs.h"

namespace
{

// Runs the decompressor on inputs planted with a chosen mode and owner, then compares the modes,
// bytes and messages the run leaves behind. Each case works in its own TempDir: it writes the
// input, runs ztd, and only then checks the exit status, the output and the input. Most runs are
// as kNobody, because root reads a file whatever its mode bits say. The last tests also wrap the
// run, to trace its system calls or to make chosen ones fail.
const Bytes kPlain = as_bytes("mode test\n");

struct stat status_of(const std::string &path)
{
    // Zeroed, so that after a failed stat, which is reported but does not stop the test, callers
    // compare zeros and not indeterminate values.
    struct stat st {
    };
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return st;
}

} // namespace

TEST(Modes, OutputTakesTheInputsModeAndTheInputIsNeverChanged)
{
    // The owner can read under each of these modes, so the run has no cause to touch the input's.
    for (const mode_t mode : {0444u, 0640u, 0755u, 0600u, 0604u}) {
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), compressed(kPlain), mode, kNobody);
        const struct stat before = status_of(tmp.path("in.zt"));
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, as_user(kNobody));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(mode_of(tmp.path("out")), mode);
        // No chmod at all: the input's change time stands still.
        const struct stat after = status_of(tmp.path("in.zt"));
        EXPECT_EQ(after.st_mode, before.st_mode);
        // Equal modes alone would not show a change that was made and then undone; each chmod
        // moves the change time.
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
}

// The caller's own is told by the file's owner and the effective user alone:
// not by its group, nor by the caller's group or real user.
TEST(Modes, ReadsAnUnreadableInputOfTheCallersOwnAndPutsItsModeBack)
{
    constexpr int kRoot = 0;
    constexpr int kOther = 1;
    const struct {
        const char *what;
        int group; // the input's; its owner is nobody
        RunOptions runner;
    } cases[] = {
        {"the caller's own", kNobody, as_user(kNobody)},
        {"in another group", kRoot, as_user(kNobody)},
        {"run in another group", kNobody, wrapped(in_group(kNobody, kOther))},
        {"run set-user-ID by another user", kNobody, as_users(kOther, kNobody)},
    };
    for (const auto &c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // The leak checker cannot trace a process whose real and effective
        // users differ (see Links.KnowsTheCallerByItsEffectiveUser).
        if (c.runner.real_uid >= 0)
            continue;
#endif
        SCOPED_TRACE(c.what);
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), compressed(kPlain), 0644, kNobody);
        ASSERT_EQ(chown(tmp.path("in.zt").c_str(), kNobody, static_cast<gid_t>(c.group)), 0);
        ASSERT_EQ(chmod(tmp.path("in.zt").c_str(), 0200), 0);
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, c.runner);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
        EXPECT_EQ(mode_of(tmp.path("out")), 0200u);
        chmod(tmp.path("out").c_str(), 0600);
        EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    }
}

TEST(Modes, LeavesAnotherUsersUnreadableInputAlone)
{
    TempDir tmp(kNobody);
    // Root owns the input, so kNobody can neither read it nor change its mode.
    write_file(tmp.path("in.zt"), compressed(kPlain), 0600, 0);
    const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, as_user(kNobody));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn't open the file: " + tmp.path("in.zt") + "\n");
    EXPECT_EQ(mode_of(tmp.path("in.zt")), 0600u);
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

TEST(Modes, PutsTheModeBackWhenTheHeaderIsRejected)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("in"), as_bytes("not ours, and long enough"), 0200, kNobody);
    const RunResult r = ztd({"-s", tmp.path("in"), tmp.path("out")}, as_user(kNobody));
    // Status 2, not the 1 of a failed open, shows that the input was made readable and its header
    // examined.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(mode_of(tmp.path("in")), 0200u);
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

// The set-user-ID bit is judged by the owners alone, the set-group-ID bit
// by the groups alone: an output that the run makes belongs to the runner,
// an existing one keeps its own owner and group.
TEST(Modes, CarriesSetIdBitsOnlyToAnOutputOfTheSameOwnerAndGroup)
{
    constexpr int kRoot = 0;
    constexpr int kMade = -1; // the output is made by the run
    struct Case {
        mode_t mode;
        int in_owner;
        int in_group;
        int out_owner; // of the output that stands there before the run, if any
        int out_group;
        int runner;
        mode_t expected;
    } cases[] = {
        {04755, kNobody, kNobody, kMade, kMade, kNobody, 04755},
        {06755, kNobody, kNobody, kMade, kMade, kNobody, 06755},
        {04755, kNobody, kNobody, kMade, kMade, kRoot, 0755},
        {02755, kNobody, kNobody, kMade, kMade, kRoot, 0755},
        {04755, kRoot, kRoot, kMade, kMade, kRoot, 04755},
        {01755, kNobody, kNobody, kMade, kMade, kRoot, 01755},
        // Only the group differs, then only the owner.
        {06755, kRoot, kNobody, kMade, kMade, kRoot, 04755},
        {06755, kNobody, kRoot, kMade, kMade, kRoot, 02755},
        {06755, kRoot, kRoot, kRoot, kNobody, kRoot, 04755},
        {06755, kRoot, kRoot, kNobody, kRoot, kRoot, 02755},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::vector<int>{
            static_cast<int>(c.mode), c.in_owner, c.in_group, c.out_owner, c.out_group, c.runner}));
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), compressed(kPlain), 0644);
        ASSERT_EQ(chown(tmp.path("in.zt").c_str(), static_cast<uid_t>(c.in_owner),
                        static_cast<gid_t>(c.in_group)),
                  0);
        chmod(tmp.path("in.zt").c_str(), c.mode); // after the chown, which would clear set-ID bits
        if (c.out_owner != kMade) {
            write_file(tmp.path("out"), as_bytes("an older output"), 0666);
            ASSERT_EQ(chown(tmp.path("out").c_str(), static_cast<uid_t>(c.out_owner),
                            static_cast<gid_t>(c.out_group)),
                      0);
        }
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")},
                                c.runner != kRoot ? as_user(c.runner) : RunOptions{});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(tmp.path("out")), kPlain);
        EXPECT_EQ(mode_of(tmp.path("out")), c.expected) << std::oct << c.mode;
        EXPECT_EQ(mode_of(tmp.path("in.zt")), c.mode);
    }
}

TEST(Modes, EmptiesAnExistingOutputAndGivesItTheInputsMode)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("in.zt"), compressed(kPlain), 0640, kNobody);
    // Far longer than the ten bytes of kPlain, so an output that was not emptied would show
    // leftover bytes.
    write_file(tmp.path("out"), Bytes(10000, 'o'), 0666, kNobody);
    const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, as_user(kNobody));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(tmp.path("out")), kPlain);
    EXPECT_EQ(mode_of(tmp.path("out")), 0640u);
}

namespace
{

// fchmodat2 is newer than the C library's headers.
constexpr long kFchmodat2 = 452;

// The trace lines of mode changes, by any call, that name path.
std::vector<std::string> mode_changes_naming(const std::string &trace, const std::string &path)
{
    std::vector<std::string> found;
    std::istringstream lines(trace);
    // "chmod" also matches fchmod, fchmodat and fchmodat2. The quotes demand the whole path, so a
    // change through a descriptor number is not listed.
    for (std::string line; std::getline(lines, line);)
        if (line.find("chmod") != std::string::npos &&
            line.find("\"" + path + "\"") != std::string::npos)
            found.push_back(line);
    return found;
}

} // namespace

// The owner's read bit is added through a descriptor of the examined file,
// never through its name, which another process could point elsewhere; also
// where the kernel lacks the call that changes a mode through a descriptor.
TEST(Modes, AddsTheReadBitThroughADescriptorAndNeverThroughThePath)
{
    for (const bool without_fchmodat2 : {false, true}) {
        SCOPED_TRACE(without_fchmodat2 ? "without fchmodat2" : "with fchmodat2");
        TempDir tmp(kNobody);
        write_file(tmp.path("in.zt"), compressed(kPlain), 0200, kNobody);
        RunOptions options = as_user(kNobody);
        options.wrapper = tracing(tmp.path("trace"));
        if (without_fchmodat2) {
            // ENOSYS is what a kernel without the call answers. The refusing command goes after
            // the tracing one, which stays outermost.
            const std::vector<std::string> refused = refusing({{kFchmodat2, ENOSYS}});
            options.wrapper.insert(options.wrapper.end(), refused.begin(), refused.end());
        }
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
        chmod(tmp.path("out").c_str(), 0600);
        EXPECT_EQ(read_file(tmp.path("out")), kPlain);
        const Bytes trace = read_file(tmp.path("trace"));
        // An empty list means something only because the checks above show that the unreadable
        // input was in fact read.
        EXPECT_EQ(mode_changes_naming(std::string(trace.begin(), trace.end()), tmp.path("in.zt")),
                  std::vector<std::string>{});
    }
}

TEST(Modes, RefusesAnUnreadableInputWhereNoDescriptorCanChangeItsMode)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("in.zt"), compressed(kPlain), 0200, kNobody);
    RunOptions options = as_user(kNobody);
    // Refusing fchmodat2 alone still lets the run succeed, as the test above shows; with chmod and
    // fchmodat refused too, its fallback is gone.
    options.wrapper = refusing({{kFchmodat2, ENOSYS}, {SYS_chmod, ENOSYS}, {SYS_fchmodat, ENOSYS}});
    const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn't open the file: " + tmp.path("in.zt") + "\n");
    EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
    EXPECT_FALSE(file_exists(tmp.path("out")));
}
