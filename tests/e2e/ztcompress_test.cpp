// ztcompress and ztdecompress together, as a user would run them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "programs.h"

namespace
{

RunResult ztc(const std::vector<std::string> &args, const RunOptions &options = {})
{
    return run(ZTCOMPRESS, args, options);
}

} // namespace

TEST(Ztcompress, RoundTripsThroughZtdecompress)
{
    std::mt19937 rng(3);
    Bytes noise(300000);
    for (auto &b : noise)
        b = static_cast<unsigned char>(rng());
    Bytes text;
    for (int k = 0; text.size() < 500000; ++k) {
        const std::string line = "line " + std::to_string(k % 977) + ": the quick brown fox\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    const Bytes inputs[] = {Bytes{}, as_bytes("a"), noise, text, Bytes(1 << 20, 0)};
    for (const Bytes &plain : inputs) {
        TempDir tmp;
        write_file(tmp.path("plain"), plain, 0640);
        const RunResult c = ztc({tmp.path("plain"), tmp.path("packed")});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out + c.err, "");
        EXPECT_EQ(mode_of(tmp.path("packed")), 0640u);
        const RunResult d = ztd({tmp.path("packed"), tmp.path("back")});
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(read_file(tmp.path("back")), plain);
    }
}

TEST(Ztcompress, ReportsBadArgumentsClearly)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("plain"), as_bytes("data"), 0644, kNobody);
    mkdir(tmp.path("closed").c_str(), 0555);
    link(tmp.path("plain").c_str(), tmp.path("hard").c_str());

    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{tmp.path("plain")}, "Usage: ztcompress infile outfile\n"},
        {{tmp.path("missing"), tmp.path("out")},
         "ztcompress: " + tmp.path("missing") + ": No such file or directory\n"},
        {{tmp.path("plain"), tmp.path("closed/out")},
         "ztcompress: " + tmp.path("closed/out") + ": Permission denied\n"},
        {{tmp.path("plain"), tmp.path("plain")},
         "ztcompress: " + tmp.path("plain") + " and " + tmp.path("plain") + " are the same file\n"},
        {{tmp.path("plain"), tmp.path("hard")},
         "ztcompress: " + tmp.path("plain") + " and " + tmp.path("hard") + " are the same file\n"},
        {{tmp.path("plain"), "/dev/full"}, "ztcompress: /dev/full: No space left on device\n"},
        {{tmp.dir(), tmp.path("out")}, "ztcompress: " + tmp.dir() + ": Is a directory\n"},
    };
    for (const Case &c : cases) {
        const RunResult r = ztc(c.args, as_user(kNobody));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(tmp.path("plain")), as_bytes("data"));
    EXPECT_FALSE(file_exists(tmp.path("out")));
}
