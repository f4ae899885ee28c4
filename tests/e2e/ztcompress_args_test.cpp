// ztcompress at the edges of its command line and of its output: numbers of
// threads that only look like numbers, -q and -v together, a standard output
// that is a regular file, and a close of the output that fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "programs.h"

namespace
{

const Bytes kPlain = as_bytes("ztcompress at its edges, ztcompress at its edges\n");

// The file that ztcompress makes of in with no options.
Bytes packed_with_defaults(const TempDir &tmp, const std::string &in)
{
    EXPECT_EQ(ztc({in, tmp.path("packed")}).status, 0);
    Bytes packed = read_file(tmp.path("packed"));
    unlink(tmp.path("packed").c_str());
    return packed;
}

} // namespace

TEST(ZtcompressArgs, TakesOnlyAPlainDecimalNumberOfThreads)
{
    TempDir tmp;
    write_file(tmp.path("in"), kPlain);
    const std::string out = tmp.path("out");
    const Bytes packed = packed_with_defaults(tmp, tmp.path("in"));
    const struct {
        const char *threads;
        bool taken;
    } cases[] = {
        {"0", true},   {"1", true},   {"3", true},   {"9", true},   {"007", true},  {"", false},
        {"+2", false}, {"-0", false}, {" 2", false}, {"2 ", false}, {"0x2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string("-T '") + c.threads + "'");
        const RunResult r = ztc({"-T", c.threads, tmp.path("in"), out});
        if (c.taken) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_EQ(read_file(out), packed);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, std::string("ztcompress: -T needs a number of threads, not ") +
                                 c.threads + "\n" + kZtcompressUsage);
            EXPECT_FALSE(file_exists(out));
        }
        unlink(out.c_str());
    }
}

// Of -q and -v, the later one holds, as in gzip and zstd.
TEST(ZtcompressArgs, TheLaterOfQuietAndVerboseHolds)
{
    TempDir tmp;
    write_file(tmp.path("in"), kPlain);
    const std::string summary =
        tmp.path("in") + R"(: \d+ bytes in, \d+ bytes out, ratio [\d.]+, \d+\.\d MB/s\n)";
    const struct {
        std::vector<std::string> options;
        bool summary;
    } cases[] = {
        {{"-q", "-v"}, true},
        {{"-v", "-q"}, false},
        {{"-qv"}, true},
        {{"-vq"}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {tmp.path("in"), tmp.path("out")});
        const RunResult r = ztc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        if (c.summary)
            EXPECT_TRUE(std::regex_match(r.err, std::regex(summary))) << r.err;
        else
            EXPECT_EQ(r.err, "");
        unlink(tmp.path("out").c_str());
    }
}

// A standard output that is a regular file is written from where it stands,
// never emptied, never given the input's mode and never removed; only the
// input itself there is refused.
TEST(ZtcompressArgs, AStandardOutputThatIsARegularFileIsOnlyAppendedTo)
{
    TempDir tmp;
    write_file(tmp.path("in"), kPlain, 0644);
    const Bytes packed = packed_with_defaults(tmp, tmp.path("in"));
    const Bytes before = as_bytes("bytes that were there before\n");
    const struct {
        const char *name;
        std::vector<std::string> wrapper;
        int status;
        std::string err;
    } cases[] = {
        {"written", {}, 0, ""},
        {"failing",
         {"prlimit", "--fsize=40"},
         1,
         "ztcompress: (standard output): File too large\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(tmp.path("out"), before, 0600);
        RunOptions options = wrapped(c.wrapper);
        options.out_fd = open(tmp.path("out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        const RunResult r = ztc({tmp.path("in"), "-"}, options);
        close(options.out_fd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        ASSERT_TRUE(file_exists(tmp.path("out")));
        EXPECT_EQ(mode_of(tmp.path("out")), 0600u);
        Bytes expected = before;
        expected.insert(expected.end(), packed.begin(), packed.end());
        const Bytes written = read_file(tmp.path("out"));
        if (c.status == 0)
            EXPECT_EQ(written, expected);
        else
            EXPECT_EQ(written, Bytes(expected.begin(), expected.begin() + 40));
    }

    RunOptions options;
    options.out_fd = open(tmp.path("in").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    const RunResult r = ztc({tmp.path("in"), "-"}, options);
    close(options.out_fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ztcompress: " + tmp.path("in") + " and (standard output) are the same file\n");
    EXPECT_EQ(read_file(tmp.path("in")), kPlain);
    EXPECT_EQ(mode_of(tmp.path("in")), 0644u);
}

// Which of the run's calls of close closes its new output file: a first run
// under strace lists them with their paths.  The output is written to a new
// file in its directory, unnamed (shown as "#inode") or under a private
// ".ztcompress-" name, before it takes the output's place.
int close_of_new_output(const std::vector<std::string> &args, const TempDir &tmp)
{
    const std::string log = tmp.path("closes");
    const RunResult r = ztc(args, wrapped({"strace", "-qq", "-y", "-e", "trace=close", "-o", log,
                                           "-E", "ASAN_OPTIONS=detect_leaks=0"}));
    EXPECT_EQ(r.status, 0) << r.err;
    const Bytes logged = read_file(log);
    const std::string text(logged.begin(), logged.end());
    unlink(log.c_str());
    const std::string dir = "<" + tmp.dir() + "/";
    int nth = 0;
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string::npos)
            line_end = text.size();
        const std::string line = text.substr(line_start, line_end - line_start);
        line_start = line_end + 1;
        if (line.rfind("close(", 0) != 0)
            continue;
        ++nth;
        if (line.find(dir + "#") != std::string::npos ||
            line.find(dir + ".ztcompress-") != std::string::npos)
            return nth;
    }
    ADD_FAILURE() << "no close of a new output in " << text;
    return 0;
}

// The close is where a file system reports a write it could not do: an
// output whose close fails is incomplete, a new one goes and an older one
// stays as it was.  On one thread: a worker that starts closes a file of
// its own (its name under /proc), and how many start depends on timing.
TEST(ZtcompressArgs, AFailedCloseOfTheOutputFailsTheRun)
{
    TempDir tmp;
    write_file(tmp.path("in"), kPlain);
    const Bytes older = as_bytes("an older output");
    for (const auto &[out, options] :
         {std::pair<std::string, std::vector<std::string>>{tmp.path("new"), {"-T1"}},
          {tmp.path("old"), {"-f", "-T1"}}}) {
        SCOPED_TRACE(out);
        std::vector<std::string> args = options;
        args.insert(args.end(), {tmp.path("in"), out});
        write_file(tmp.path("old"), older);
        const int nth = close_of_new_output(args, tmp);
        ASSERT_GT(nth, 0);
        unlink(tmp.path("new").c_str());
        write_file(tmp.path("old"), older);
        const RunResult r = ztc(args, wrapped({"strace", "-qq", "-o", "/dev/null", "-e",
                                               "inject=close:error=EIO:when=" + std::to_string(nth),
                                               "-E", "ASAN_OPTIONS=detect_leaks=0"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ztcompress: " + out + ": Input/output error\n");
        EXPECT_FALSE(file_exists(tmp.path("new")));
        EXPECT_EQ(read_file(tmp.path("old")), older);
        EXPECT_EQ(entries_of(tmp.dir()).size(), 2u) << "a temporary file was left";
    }
}
