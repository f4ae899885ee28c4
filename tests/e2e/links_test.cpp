// Symbolic links at the output path: which are followed, which are refused,
// by both programs that write an output.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "programs.h"

namespace
{

const Bytes kPlain = as_bytes("written through a link\n");
const Bytes kSecret = as_bytes("the target's own bytes\n");

// The trace lines that open a file of this base name for writing in a way
// that follows a link at it: neither O_NOFOLLOW nor O_EXCL.
std::vector<std::string> opens_following(const std::string &trace, const std::string &base)
{
    std::vector<std::string> found;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        const bool names_it = line.find("/" + base + "\"") != std::string::npos ||
                              line.find("\"" + base + "\"") != std::string::npos;
        const bool writes =
            line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos;
        if (names_it && writes && line.find("O_NOFOLLOW") == std::string::npos &&
            line.find("O_EXCL") == std::string::npos)
            found.push_back(line);
    }
    return found;
}

std::string text_of(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

struct Outcome {
    RunResult result;
    std::vector<std::string> following; // opens for writing that followed the link
    bool still_link;                    // the link stands at the output's name afterwards
};

// A user and group.
struct Ids {
    int user;
    int group;
};

// Plants a link to target at dir/out, owned by link, and runs the writer as
// runner from input to that link, under strace.
Outcome write_through_link(const Writer &w, const std::string &input, const TempDir &dir,
                           const std::string &target, Ids link, Ids runner, bool replace)
{
    const std::string link_path = dir.path("out");
    EXPECT_EQ(symlink(target.c_str(), link_path.c_str()), 0);
    EXPECT_EQ(
        lchown(link_path.c_str(), static_cast<uid_t>(link.user), static_cast<gid_t>(link.group)),
        0);
    TempDir traces(runner.user);
    RunOptions options = wrapped(in_group(runner.user, runner.group));
    const std::vector<std::string> traced = tracing(traces.path("trace"));
    options.wrapper.insert(options.wrapper.end(), traced.begin(), traced.end());
    std::vector<std::string> args = replace ? w.replace : std::vector<std::string>{};
    args.insert(args.end(), {input, link_path});
    Outcome outcome{run(w.program, args, options), {}, false};
    outcome.following = opens_following(text_of(read_file(traces.path("trace"))), "out");
    struct stat st;
    outcome.still_link = lstat(link_path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    return outcome;
}

// Refused before anything was opened for writing through the link, so the
// refusal is the program's own even where the kernel refuses as well.
void expect_refused(const Writer &w, const Outcome &outcome, const std::string &link)
{
    EXPECT_EQ(outcome.result.status, 1);
    EXPECT_EQ(outcome.result.out, w.refused_out(link));
    EXPECT_EQ(outcome.result.err, w.refused_err(link));
    EXPECT_EQ(outcome.following, std::vector<std::string>{});
    EXPECT_TRUE(outcome.still_link);
}

} // namespace

// A link planted in a sticky, world-writable directory is followed only for
// its owner or the directory's owner, whatever the kernel's own setting.
// Where ztdecompress follows it, ztcompress -f replaces the link itself with
// its new file and leaves the target alone; in a sticky directory only the
// link's owner, the directory's and root may replace it (the kernel's rule).
TEST(Links, FollowsALinkInAPublicStickyDirectoryOnlyForItsOwnerOrTheDirectorysOwner)
{
    const int root = 0;
    struct Case {
        const char *what;
        mode_t dir_mode;
        int dir_owner;
        int link_owner;
        int runner;
        bool followed;
    } cases[] = {
        {"another user's link, run by root", 01777, root, kNobody, root, false},
        {"another user's link, run by the directory's owner", 01777, kNobody, root, kNobody, false},
        {"the caller's own link", 01777, root, kNobody, kNobody, true},
        {"the directory owner's link, run by another user", 01777, root, root, kNobody, true},
        {"the directory owner's link, run by root", 01777, kNobody, kNobody, root, true},
        {"a link where the directory is not sticky", 0777, root, kNobody, root, true},
        {"a link where only the group may write", 01775, root, kNobody, root, true},
    };
    for (const Writer &w : writers(kPlain)) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(w.program) + ": " + c.what);
            // The runner's own, for a new output to take the target's place.
            TempDir vault(c.runner);
            TempDir pub(c.dir_owner);
            ASSERT_EQ(chmod(pub.dir().c_str(), c.dir_mode), 0);
            write_file(pub.path("in"), w.input, 0644, c.runner);
            const std::string secret = vault.path("secret");
            write_file(secret, kSecret, 0600, c.runner);

            const Outcome o =
                write_through_link(w, pub.path("in"), pub, secret, {c.link_owner, c.link_owner},
                                   {c.runner, c.runner}, true);
            const std::string out = pub.path("out");
            const bool may_replace = c.runner == root || c.runner == c.link_owner ||
                                     c.runner == c.dir_owner || (c.dir_mode & S_ISVTX) == 0;
            if (c.followed && !w.replaces_links) {
                EXPECT_EQ(o.result.status, 0);
                EXPECT_EQ(o.result.out + o.result.err, "");
                EXPECT_EQ(read_file(secret), w.output);
                EXPECT_EQ(mode_of(secret), 0644u);
                EXPECT_TRUE(o.still_link);
            } else if (c.followed) {
                EXPECT_EQ(o.result.status, may_replace ? 0 : 1);
                EXPECT_EQ(o.result.out + o.result.err,
                          may_replace ? "" : "ztcompress: " + out + ": Operation not permitted\n");
                EXPECT_EQ(o.still_link, !may_replace);
                if (may_replace) {
                    EXPECT_EQ(read_file(out), w.output);
                    EXPECT_EQ(mode_of(out), 0644u);
                }
                EXPECT_EQ(o.following, std::vector<std::string>{});
                EXPECT_EQ(read_file(secret), kSecret);
                EXPECT_EQ(mode_of(secret), 0600u);
            } else {
                expect_refused(w, o, pub.path("out"));
                EXPECT_EQ(read_file(secret), kSecret);
                EXPECT_EQ(mode_of(secret), 0600u);
            }
        }
    }
}

// Only the owners count, never a group: the caller's own link is followed
// whatever its group and the caller's, another user's is not for being in
// the group of the directory's owner.
TEST(Links, JudgesALinkInAPublicStickyDirectoryByItsOwnerAlone)
{
    const int root = 0;
    const int other = 1;
    struct Case {
        const char *what;
        Ids link;
        Ids runner;
        bool followed;
    } cases[] = {
        {"the caller's own link, of another group", {kNobody, root}, {kNobody, kNobody}, true},
        {"the caller's own link, run in another group", {kNobody, kNobody}, {kNobody, other}, true},
        {"another user's link, of the directory owner's group",
         {other, root},
         {kNobody, kNobody},
         false},
    };
    for (const Writer &w : writers(kPlain)) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(w.program) + ": " + c.what);
            TempDir vault(c.runner.user);
            TempDir pub;
            ASSERT_EQ(chmod(pub.dir().c_str(), 01777), 0);
            write_file(pub.path("in"), w.input, 0644, c.runner.user);
            const std::string secret = vault.path("secret");
            write_file(secret, kSecret, 0600, c.runner.user);
            const Outcome o =
                write_through_link(w, pub.path("in"), pub, secret, c.link, c.runner, true);
            if (c.followed && !w.replaces_links) {
                EXPECT_EQ(o.result.status, 0);
                EXPECT_EQ(o.result.out + o.result.err, "");
                EXPECT_EQ(read_file(secret), w.output);
            } else if (c.followed) {
                // The caller owns the link, so its new file takes the link's place.
                EXPECT_EQ(o.result.status, 0);
                EXPECT_EQ(o.result.out + o.result.err, "");
                EXPECT_FALSE(o.still_link);
                EXPECT_EQ(read_file(pub.path("out")), w.output);
                EXPECT_EQ(read_file(secret), kSecret);
            } else {
                expect_refused(w, o, pub.path("out"));
                EXPECT_EQ(read_file(secret), kSecret);
            }
        }
    }
}

// Root runs into another user's link in /tmp: whatever the link points at,
// it is refused before any other check, and nothing is created or changed.
TEST(Links, RefusesAPlantedLinkWhateverItPointsAt)
{
    enum Target { kExisting, kMissing, kTheInput };
    struct Case {
        const char *what;
        Target target;
        bool replace; // with the options to replace an existing output
    } cases[] = {
        {"an existing file", kExisting, true},
        {"an existing file, not to be replaced", kExisting, false},
        {"a file that does not exist yet", kMissing, false},
        {"the input itself", kTheInput, true},
    };
    for (const Writer &w : writers(kPlain)) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(w.program) + ": " + c.what);
            TempDir vault;
            TempDir pub;
            ASSERT_EQ(chmod(pub.dir().c_str(), 01777), 0);
            const std::string input = vault.path("in");
            write_file(input, w.input, 0644);
            const std::string secret = vault.path("secret");
            if (c.target == kExisting)
                write_file(secret, kSecret, 0600);
            const std::string target = c.target == kTheInput ? input : secret;

            const Outcome o =
                write_through_link(w, input, pub, target, {kNobody, kNobody}, {0, 0}, c.replace);
            expect_refused(w, o, pub.path("out"));
            EXPECT_EQ(read_file(input), w.input);
            EXPECT_EQ(mode_of(input), 0644u);
            if (c.target == kExisting) {
                EXPECT_EQ(read_file(secret), kSecret);
                EXPECT_EQ(mode_of(secret), 0600u);
            } else {
                EXPECT_FALSE(file_exists(secret));
            }
        }
    }
}

TEST(Links, WritesThroughTheSystemsOwnLinks)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain), 0600);
    RunResult r = ztd({tmp.path("in.zt"), "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_of(kPlain));
    EXPECT_EQ(r.err, "");

    write_file(tmp.path("in"), kPlain, 0600);
    r = ztc({tmp.path("in"), "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_of(compressed(kPlain)));
    EXPECT_EQ(r.err, "");
}

// A set-user-ID run has a real user other than its effective one: the rules
// know the caller by the effective one, as the kernel does, for a link and
// for a file that another user planted in a public directory.
TEST(Links, KnowsTheCallerByItsEffectiveUser)
{
    struct Case {
        int real;
        int effective;
        int planter;
        bool link; // else a regular file at the output's path
    } cases[] = {
        {kNobody, 0, 0, true},        {kNobody, 0, kNobody, true},  {0, kNobody, kNobody, true},
        {0, kNobody, 0, true},        {kNobody, 0, kNobody, false}, {0, kNobody, 0, false},
        {0, kNobody, kNobody, false},
    };
    const int dir_owner = kNobody - 1;
    for (const Writer &w : writers(kPlain)) {
        for (const Case &c : cases) {
#if defined(__SANITIZE_ADDRESS__)
            // The leak checker needs to trace the process, which only an
            // effective root may do when the IDs differ, and it takes no
            // settings from the environment of such a process.
            if (c.effective != 0)
                continue;
#endif
            const bool trusted = c.planter == c.effective;
            SCOPED_TRACE(std::string(w.program) + " as " + std::to_string(c.real) + "/" +
                         std::to_string(c.effective) + ": " + (c.link ? "a link" : "a file") +
                         " of " + std::to_string(c.planter));
            TempDir vault(c.effective);
            TempDir pub(dir_owner);
            ASSERT_EQ(chmod(pub.dir().c_str(), 01777), 0);
            write_file(vault.path("in"), w.input, 0644, c.effective);
            const std::string out = pub.path("out");
            const std::string target = c.link ? vault.path("secret") : out;
            write_file(target, kSecret, 0666, c.link ? c.effective : c.planter);
            if (c.link) {
                ASSERT_EQ(symlink(target.c_str(), out.c_str()), 0);
                ASSERT_EQ(lchown(out.c_str(), static_cast<uid_t>(c.planter),
                                 static_cast<gid_t>(c.planter)),
                          0);
            }
            std::vector<std::string> args = w.replace;
            args.insert(args.end(), {vault.path("in"), out});
            const RunResult r = run(w.program, args, as_users(c.real, c.effective));
            if (trusted) {
                // ztcompress -f puts its file in place of a link that it
                // may follow, and leaves the target alone.
                const bool replaced = c.link && w.replaces_links;
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(read_file(target), replaced ? kSecret : w.output);
                EXPECT_EQ(read_file(out), w.output);
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, w.refused_out(out));
                EXPECT_EQ(r.err, w.refused_err(out));
                EXPECT_EQ(read_file(target), kSecret);
            }
        }
    }
}
