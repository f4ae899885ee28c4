// The threads that the programs start: ztcompress as ZT_THREADS and -T ask,
// ztdecompress none beside its own, whatever the environment says.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "programs.h"

namespace
{

// Text of the given size, varied enough to take many blocks of input.
Bytes lines_of_size(std::size_t size)
{
    Bytes text;
    for (unsigned k = 0; text.size() < size; ++k) {
        const std::string line = "line " + std::to_string(k * 2654435761u % 100003) + " of " +
                                 std::to_string(k % 977) + " threads\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    // The loop stops at or past the size, so the last line may be cut short.
    text.resize(size);
    return text;
}

struct Counted {
    RunResult result;
    int threads; // started by the run, beside its first
};

// Runs program on the processors listed (all with ""), tracing the calls
// that start threads.
Counted count_threads(const TempDir &tmp, const char *program,
                      const std::vector<std::string> &args, const std::vector<std::string> &env,
                      const std::string &cpus = "0")
{
    const std::string log = tmp.path("clones");
    RunOptions options;
    options.env = env;
    if (!cpus.empty())
        options.wrapper = {"taskset", "-c", cpus};
    // With -f, strace also follows the threads already started and sees those that they start.
    // Both clone and clone3 are traced because the C library may use either.
    for (const char *word : {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o"})
        options.wrapper.emplace_back(word);
    // LeakSanitizer does not work under ptrace, so its check is turned off for the traced program.
    // The wrapper ends here: taskset runs strace, which runs the program.
    options.wrapper.insert(options.wrapper.end(), {log, "-E", "ASAN_OPTIONS=detect_leaks=0"});
    // The run is over before the log is read, so the log is complete.
    Counted counted{run(program, args, options), 0};
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);)
        counted.threads += line.find("clone") != std::string::npos ? 1 : 0;
    return counted;
}

struct ThreadCase {
    std::vector<std::string> env;
    std::vector<std::string> options;
    int threads;
};

} // namespace

TEST(Threads, ZtdecompressDecodesOnItsOwnThreadWhateverZtThreadsSays)
{
    TempDir tmp;
    const Bytes plain = lines_of_size(3 << 20);
    write_file(tmp.path("big.zt"), compressed(plain));
    for (const std::vector<std::string> &env :
         {std::vector<std::string>{}, {"ZT_THREADS=4"}, {"ZT_THREADS=0"}}) {
        SCOPED_TRACE(env.empty() ? "no ZT_THREADS" : env[0]);
        // The empty list of processors leaves all of them to the run. Pinned to one, a program
        // that went by their number would start no threads and the test would show little.
        const Counted counted =
            count_threads(tmp, ZTDECOMPRESS, {tmp.path("big.zt"), tmp.path("out")}, env, "");
        EXPECT_EQ(counted.result.status, 0);
        EXPECT_EQ(counted.result.out + counted.result.err, "");
        EXPECT_EQ(counted.threads, 0);
        EXPECT_EQ(read_file(tmp.path("out")), plain);
        // Without this, a later run that wrote nothing could pass on the output of the one before.
        unlink(tmp.path("out").c_str());
    }
}

TEST(Threads, ZtcompressTakesItsCountFromZtThreadsUnlessTGivesOne)
{
    TempDir tmp;
    const Bytes plain = lines_of_size(2 << 20);
    write_file(tmp.path("in"), plain);
    Bytes first; // the same bytes for every count
    // The count asked for includes the first thread, so 3 means 2 started. -T wins over the
    // environment in both directions, and a value that is no number is passed over without a
    // message.
    const ThreadCase cases[] = {
        {{}, {}, 0},
        {{"ZT_THREADS=3"}, {}, 2},
        {{"ZT_THREADS=3"}, {"-T1"}, 0},
        {{"ZT_THREADS=1"}, {"-T3"}, 2},
        {{"ZT_THREADS=x"}, {}, 0},
    };
    for (const ThreadCase &c : cases) {
        SCOPED_TRACE((c.env.empty() ? "no ZT_THREADS" : c.env[0]) +
                     (c.options.empty() ? "" : " " + c.options[0]));
        std::vector<std::string> args = c.options;
        // The output of the previous round is still there, hence -f.
        args.insert(args.end(), {"-f", tmp.path("in"), tmp.path("out")});
        const Counted counted = count_threads(tmp, ZTCOMPRESS, args, c.env);
        EXPECT_EQ(counted.result.status, 0);
        EXPECT_EQ(counted.result.out + counted.result.err, "");
        EXPECT_EQ(counted.threads, c.threads);
        const Bytes packed = read_file(tmp.path("out"));
        if (first.empty())
            first = packed;
        EXPECT_EQ(packed, first);
    }
    // One decompression is enough for all the cases, since each output was compared with the
    // first.
    EXPECT_EQ(ztd({tmp.path("out"), tmp.path("back")}).status, 0);
    EXPECT_EQ(read_file(tmp.path("back")), plain);
}
