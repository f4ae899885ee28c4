// Symbolic links at the output path: which are followed, which are refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "programs.h"

namespace
{

const Bytes kPlain = as_bytes("decoded through a link\n");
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

} // namespace

// A link planted in a sticky, world-writable directory is followed only for
// its owner or the directory's owner, whatever the kernel's own setting.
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir vault;
        TempDir pub(c.dir_owner);
        ASSERT_EQ(chmod(pub.dir().c_str(), c.dir_mode), 0);
        write_file(pub.path("s.zt"), compressed(kPlain), 0644, c.runner);
        const std::string secret = vault.path("secret");
        write_file(secret, kSecret, 0600, c.runner);
        const std::string link = pub.path("out.txt");
        ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), static_cast<uid_t>(c.link_owner),
                         static_cast<gid_t>(c.link_owner)),
                  0);
        TempDir traces(c.runner);
        RunOptions options = as_user(c.runner);
        options.wrapper = tracing(traces.path("trace"));

        const RunResult r = ztd({pub.path("s.zt"), link}, options);
        const std::vector<std::string> following =
            opens_following(text_of(read_file(traces.path("trace"))), "out.txt");
        if (c.followed) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(read_file(secret), kPlain);
            EXPECT_EQ(mode_of(secret), 0644u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "Couldn't open the file: " + link + "\n");
            EXPECT_EQ(read_file(secret), kSecret);
            EXPECT_EQ(mode_of(secret), 0600u);
            // Never opened for writing through the link, so the refusal is the
            // program's own even where the kernel refuses as well.
            EXPECT_EQ(following, std::vector<std::string>{});
        }
        EXPECT_EQ(r.err, "");
        struct stat st;
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
}

TEST(Links, WritesThroughTheSystemsOwnLinks)
{
    TempDir tmp;
    write_file(tmp.path("in.zt"), compressed(kPlain), 0600);
    const RunResult r = ztd({tmp.path("in.zt"), "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, text_of(kPlain));
    EXPECT_EQ(r.err, "");
}
