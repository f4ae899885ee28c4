// euidexit tells the effective user ID through its exit status alone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "programs.h"

TEST(Euidexit, ExitsWithTheEffectiveUserIdModulo256)
{
    // An exit status keeps the low 8 bits: 1001 - 3 * 256 = 233, and 65534 - 255 * 256 = 254.
    // Multiples of 256 therefore give 0, just like root.
    struct Case {
        int uid;
        int status;
    } cases[] = {{0, 0}, {100, 100}, {1001, 233}, {65534, 254}, {256, 0}, {512, 0}};
    for (const Case &c : cases) {
        for (const std::vector<std::string> &args :
             std::vector<std::vector<std::string>>{{}, {"-x", "--help", "7"}}) {
            const RunResult r = run(EUIDEXIT, args, as_user(c.uid));
            EXPECT_EQ(r.status, c.status) << "uid " << c.uid;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
        }
        // With its standard descriptors closed it has nothing to say either.
        RunOptions closed = as_user(c.uid);
        closed.wrapper = redirecting("0<&- 1>&- 2>&-");
        EXPECT_EQ(run(EUIDEXIT, {}, closed).status, c.status) << "uid " << c.uid;
    }
}

// User 100 runs a set-user-ID copy owned by 1001. The effective ID gives 233, where the real one
// would give 100.
TEST(Euidexit, FollowsTheEffectiveNotTheRealUser)
{
    TempDir tmp;
    const std::string copy = tmp.path("euidexit");
    write_file(copy, read_file(EUIDEXIT), 0755, 1001);
    // Set after the owner, since changing ownership can clear this bit.
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    const RunResult r = run(copy, {}, as_user(100));
    EXPECT_EQ(r.status, 233);
    EXPECT_EQ(r.out + r.err, "");
}
