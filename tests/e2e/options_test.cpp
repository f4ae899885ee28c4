// ztcompress's level and thread options as users of lz4, zstd and gzip
// write them: -1 to -9, --fast, --best, ZT_CLEVEL, -T N and --threads=N,
// with the numbers it refuses and what it says of them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "programs.h"
#include "samples.h"
#include "streams.h"

namespace
{

// The whole standard error of a refused command line: the reason after the program's name, then
// the usage text. The cases compare it in full, so a change to kZtcompressUsage reaches every
// refusal through here.
std::string usage_error(const std::string &reason)
{
    return "ztcompress: " + reason + "\n" + kZtcompressUsage;
}

} // namespace

// Each case compresses one input; level 0 stands for a refused command line,
// which writes nothing.
TEST(Options, ChooseTheLevelAndThreadsOrSayWhyNot)
{
    const Bytes plain = text_data(300000);
    // A set keeps equal outputs once, so nine entries mean that no two levels gave the same bytes.
    // Without that, a case expecting level 7 could pass on a run at level 6.
    std::set<Bytes> distinct;
    for (int level = 1; level <= 9; ++level)
        distinct.insert(compress(plain, level));
    ASSERT_EQ(distinct.size(), 9u) << "the input does not tell every level apart";
    TempDir tmp;
    write_file(tmp.path("in"), plain);
    const std::string warning = "ztcompress: ZT_CLEVEL=%s ignored: the levels run from 1 to 9\n";
    // Works on a copy, so the template serves every case: warned("10") gives "ztcompress:
    // ZT_CLEVEL=10 ignored: ...". The template must keep its %s, or replace would throw.
    const auto warned = [&warning](const std::string &value) {
        std::string text = warning;
        return text.replace(text.find("%s"), 2, value);
    };
    const struct {
        std::vector<std::string> options;
        // An empty list expects no warning, while "ZT_CLEVEL=" gives an empty value, which is
        // warned about like any other that is not a level.
        std::vector<std::string> env;
        int level;
        std::string err;
    } cases[] = {
        {{}, {}, kDefaultLevel, ""},
        {{"-1"}, {}, 1, ""},
        {{"-9"}, {}, 9, ""},
        {{"-3", "-7"}, {}, 7, ""},
        {{"-7f"}, {}, 7, ""},
        {{"-f2"}, {}, 2, ""},
        {{"--fast"}, {}, 1, ""},
        {{"--fast=1"}, {}, 1, ""},
        {{"--best"}, {}, 9, ""},
        {{"--best", "-3"}, {}, 3, ""},
        {{"-3", "--best"}, {}, 9, ""},
        {{"-9", "--fast"}, {}, 1, ""},
        {{"-T256"}, {}, kDefaultLevel, ""},
        {{"--threads=2", "-4"}, {}, 4, ""},
        {{"--threads", "3"}, {}, kDefaultLevel, ""},
        {{"-10"}, {}, 0, usage_error("no level -10: the levels run from -1 to -9")},
        {{"-12"}, {}, 0, usage_error("no level -12: the levels run from -1 to -9")},
        {{"-9", "-99f"}, {}, 0, usage_error("no level -99: the levels run from -1 to -9")},
        {{"-f05"}, {}, 0, usage_error("no level -05: the levels run from -1 to -9")},
        {{"-0"}, {}, 0, usage_error("no level -0: the levels run from -1 to -9")},
        {{"--fast=2"}, {}, 0, usage_error("--fast=2: nothing is faster than --fast, which is -1")},
        {{"--fast=0"}, {}, 0, usage_error("--fast=0: nothing is faster than --fast, which is -1")},
        {{"--best=3"}, {}, 0, usage_error("unknown option --best=3")},
        {{"--stdout=1"}, {}, 0, usage_error("unknown option --stdout=1")},
        {{"-T", "257"}, {}, 0, usage_error("-T takes at most 256 threads, not 257")},
        {{"-T1000000"}, {}, 0, usage_error("-T takes at most 256 threads, not 1000000")},
        {{"--threads=300"}, {}, 0, usage_error("-T takes at most 256 threads, not 300")},
        {{"--threads=x"}, {}, 0, usage_error("-T needs a number of threads, not x")},
        {{"--threads"}, {}, 0, usage_error("-T needs a number of threads")},
        {{}, {"ZT_CLEVEL=1"}, 1, ""},
        {{}, {"ZT_CLEVEL=9"}, 9, ""},
        {{"-7"}, {"ZT_CLEVEL=1"}, 7, ""},
        {{"--best"}, {"ZT_CLEVEL=1"}, 9, ""},
        {{}, {"ZT_CLEVEL=0"}, kDefaultLevel, warned("0")},
        {{}, {"ZT_CLEVEL=10"}, kDefaultLevel, warned("10")},
        {{}, {"ZT_CLEVEL=:"}, kDefaultLevel, warned(":")}, // the character after 9
        {{}, {"ZT_CLEVEL=3x"}, kDefaultLevel, warned("3x")},
        {{}, {"ZT_CLEVEL=-3"}, kDefaultLevel, warned("-3")},
        {{}, {"ZT_CLEVEL="}, kDefaultLevel, warned("")},
        {{"-2"}, {"ZT_CLEVEL=12"}, 2, warned("12")},
        {{"-q"}, {"ZT_CLEVEL=12"}, kDefaultLevel, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options) + " " + ::testing::PrintToString(c.env));
        // The options stand after the operands, as they may.
        std::vector<std::string> args = {tmp.path("in"), tmp.path("out")};
        // With "--threads" last, no argument follows that could be taken for its number; placed
        // first, it would stand before the input's path.
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunOptions options;
        options.env = c.env;
        const RunResult r = ztc(args, options);
        // Only a refused option fails the run. A bad ZT_CLEVEL costs a warning at most: "-2" with
        // ZT_CLEVEL=12 still ends with 0 and writes level 2.
        EXPECT_EQ(r.status, c.level == 0 ? 1 : 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // The expected bytes depend on the level alone, so the cases with -T or --threads also
        // check that the number of threads leaves the output unchanged.
        if (c.level == 0)
            EXPECT_FALSE(file_exists(tmp.path("out")));
        else
            EXPECT_EQ(read_file(tmp.path("out")), compress(plain, c.level));
        // The cases share one output name. A file left here would fail the next refused case, and
        // ztcompress does not overwrite an existing output without -f. After a refused case there
        // is nothing to remove, and the result is ignored.
        unlink(tmp.path("out").c_str());
    }
}

// tar -I ztcompress runs it with no options: the default level, or the
// one ZT_CLEVEL gives.
TEST(Options, TarGetsTheDefaultLevelOrZtClevel)
{
    const Bytes plain = text_data(200000);
    TempDir tmp;
    write_file(tmp.path("in"), plain);
    const std::string program = ZTCOMPRESS;
    for (const auto &[env, level] :
         {std::pair<std::string, int>{"", kDefaultLevel}, {"ZT_CLEVEL=2", 2}}) {
        SCOPED_TRACE(env);
        RunOptions options;
        // tar looks the program up by its bare name, so the tested program's directory comes
        // first, ahead of any installed copy: /b/ztcompress gives PATH=/b:/usr/bin:/bin.
        // ZTCOMPRESS must contain a slash for this.
        options.env = {"PATH=" + program.substr(0, program.rfind('/')) + ":/usr/bin:/bin"};
        if (!env.empty())
            options.env.push_back(env);
        const RunResult r =
            run("tar", {"-I", "ztcompress", "-cf", tmp.path("in.tar.zt"), "-C", tmp.dir(), "in"},
                options);
        ASSERT_EQ(r.status, 0) << r.err;
        // The same member archived without -I gives the reference. The file "in" must stay
        // unchanged between the two runs, since its metadata is part of the archive.
        const RunResult t = run("tar", {"-cf", tmp.path("in.tar"), "-C", tmp.dir(), "in"});
        ASSERT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(read_file(tmp.path("in.tar.zt")), compress(read_file(tmp.path("in.tar")), level));
        unlink(tmp.path("in.tar.zt").c_str());
    }
}
