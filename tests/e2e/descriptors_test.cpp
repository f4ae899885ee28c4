// Runs started with standard input, output or error closed.
#include <gtest/gtest.h>

#include "programs.h"

// A file the run opens must never land on a closed standard descriptor, where
// messages meant for the terminal would be written into it.  The stamp step
// reopens the output and, with no marker in it, reports on standard error.
TEST(Descriptors, MessagesNeverReachAFileOpenedOnAClosedStandardDescriptor)
{
    const Bytes plain = as_bytes("no marker in this output\n");
    const std::string not_found = "ERROR: could not find the search string.\n";
    const std::string warning = "Ztdecompress: Warning #4\n";
    struct Case {
        const char *closed;
        std::string err;
    } cases[] = {
        {"0<&-", not_found + warning},
        {"1>&-", not_found + warning},
        {"2>&-", ""},
        {"0<&- 1>&- 2>&-", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closed);
        TempDir tmp;
        write_file(tmp.path("s.zt"), compressed(plain), 0640);
        RunOptions options;
        options.wrapper = redirecting(c.closed);
        const RunResult r = ztd({tmp.path("s.zt"), tmp.path("zt")}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(tmp.path("zt")), plain);
        EXPECT_EQ(mode_of(tmp.path("zt")), 0640u);
    }
}
