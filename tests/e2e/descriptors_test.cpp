// Runs started with standard input, output or error closed.
#include <gtest/gtest.h>

#include <unistd.h>

#include "programs.h"

// A file the run opens must never land on a closed standard descriptor, where
// messages meant for the terminal would be written into it, data meant for
// standard output would go, or data would be read from as standard input:
// each closed one reads and writes as /dev/null.
TEST(Descriptors, AFileOfTheRunNeverTakesThePlaceOfAClosedStandardDescriptor)
{
    const Bytes plain = as_bytes("no marker in this output\n");
    // ztdecompress's stamp step reopens the output and, with no marker in
    // it, reports on standard error.
    const std::string not_found = "ERROR: could not find the search string.\n";
    const std::string warning = "Ztdecompress: Warning #4\n";
    struct Case {
        const char *closed;
        const char *program;
        std::vector<std::string> args; // options, and names in the test's directory
        bool zt_before;                // "zt" holds the plain bytes beforehand
        int status;
        std::string err;
        Bytes zt_after;
        mode_t zt_mode;
    } cases[] = {
        {"0<&-", ZTDECOMPRESS, {"s.zt", "zt"}, false, 0, not_found + warning, plain, 0640},
        {"1>&-", ZTDECOMPRESS, {"s.zt", "zt"}, false, 0, not_found + warning, plain, 0640},
        {"2>&-", ZTDECOMPRESS, {"s.zt", "zt"}, false, 0, "", plain, 0640},
        {"0<&- 1>&- 2>&-", ZTDECOMPRESS, {"s.zt", "zt"}, false, 0, "", plain, 0640},
        // A closed standard input reads as empty, never from the output.
        {"0<&-", ZTCOMPRESS, {"-", "zt"}, false, 0, "", compressed(Bytes{}), 0600},
        // Data for a closed standard output would be lost: the run fails,
        // and nothing lands in the input file.
        {"1>&-", ZTCOMPRESS, {"-c", "zt"}, true, 1,
         "ztcompress: (standard output): Bad file descriptor\n", plain, 0640},
        {"1>&-", ZTCOMPRESS, {"zt", "/dev/stdout"}, true, 1,
         "ztcompress: /dev/stdout: Bad file descriptor\n", plain, 0640},
        {"1>&-", ZTCOMPRESS, {"-dc", "s.zt"}, true, 1,
         "ztcompress: (standard output): Bad file descriptor\n", plain, 0640},
        // The "same file" message, the second one only once the output (the
        // input, through a link) is open.
        {"0<&- 2>&-", ZTCOMPRESS, {"zt", "zt"}, true, 1, "", plain, 0640},
        {"0<&- 2>&-", ZTCOMPRESS, {"-f", "zt", "link"}, true, 1, "", plain, 0640},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.closed + " " + c.args.back());
        TempDir tmp;
        write_file(tmp.path("s.zt"), compressed(plain), 0640);
        if (c.zt_before)
            write_file(tmp.path("zt"), plain, 0640);
        ASSERT_EQ(symlink("zt", tmp.path("link").c_str()), 0);
        std::vector<std::string> args;
        for (const std::string &arg : c.args)
            args.push_back(arg[0] == '-' || arg[0] == '/' ? arg : tmp.path(arg));
        RunOptions options;
        options.wrapper = redirecting(c.closed);
        const RunResult r = run(c.program, args, options);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(tmp.path("zt")), c.zt_after);
        EXPECT_EQ(mode_of(tmp.path("zt")), c.zt_mode);
    }
}
