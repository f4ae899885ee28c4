// The threads that the programs start, as ZT_THREADS and -T ask, and a run
// on two threads that meets a read error.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>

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
    for (const char *word : {"strace", "-f", "-qq", "-e", "trace=clone,clone3", "-o"})
        options.wrapper.emplace_back(word);
    options.wrapper.insert(options.wrapper.end(), {log, "-E", "ASAN_OPTIONS=detect_leaks=0"});
    Counted counted{run(program, args, options), 0};
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);)
        counted.threads += line.find("clone") != std::string::npos ? 1 : 0;
    return counted;
}

unsigned processors_here()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set))
                                                        : 1;
}

struct ThreadCase {
    std::vector<std::string> env;
    std::vector<std::string> options;
    int threads;
};

} // namespace

// ZT_THREADS gives the count, a plain decimal number as -T takes it; 0 means
// the processors this process may run on, here one.  Without it, or with
// text that is no such number, a run takes one thread for each processor
// from four processors on, else one.  A second thread decodes only beside
// more than one block of input.
TEST(Threads, ZtdecompressDecodesBesideItsReadsAsZtThreadsAsks)
{
    TempDir tmp;
    const Bytes plain = lines_of_size(3 << 20);
    write_file(tmp.path("big.zt"), compressed(plain));
    write_file(tmp.path("small.zt"), compressed(lines_of_size(60000)));
    const ThreadCase cases[] = {
        {{}, {"big.zt"}, 0},
        {{"ZT_THREADS=1"}, {"big.zt"}, 0},
        {{"ZT_THREADS=0"}, {"big.zt"}, 0},
        {{"ZT_THREADS=2"}, {"big.zt"}, 1},
        {{"ZT_THREADS=02"}, {"big.zt"}, 1},
        // The library's threads decode the call's chunks: here the input
        // fits the first of the larger blocks, and two threads start there.
        {{"ZT_THREADS=4"}, {"big.zt"}, 2},
        {{"ZT_THREADS=2"}, {"small.zt"}, 0},
        {{"ZT_THREADS="}, {"big.zt"}, 0},
        {{"ZT_THREADS=two"}, {"big.zt"}, 0},
        {{"ZT_THREADS=-2"}, {"big.zt"}, 0},
        {{"ZT_THREADS= 2"}, {"big.zt"}, 0},
        {{"ZT_THREADS=99999999999"}, {"big.zt"}, 0},
    };
    for (const ThreadCase &c : cases) {
        SCOPED_TRACE((c.env.empty() ? "no ZT_THREADS" : c.env[0]) + " on " + c.options[0]);
        const std::string in = tmp.path(c.options[0]);
        const Counted counted = count_threads(tmp, ZTDECOMPRESS, {in, tmp.path("out")}, c.env);
        EXPECT_EQ(counted.result.status, 0);
        EXPECT_EQ(counted.result.out + counted.result.err, "");
        EXPECT_EQ(counted.threads, c.threads);
        if (c.options[0] == "big.zt") {
            EXPECT_EQ(read_file(tmp.path("out")), plain);
        }
        unlink(tmp.path("out").c_str());
    }
    const Counted on_all = count_threads(tmp, ZTDECOMPRESS, {tmp.path("big.zt"), tmp.path("out")},
                                         {}, "");
    EXPECT_EQ(on_all.result.status, 0);
    EXPECT_EQ(on_all.threads, processors_here() >= 4 ? 1 : 0);
}

TEST(Threads, ZtcompressTakesItsCountFromZtThreadsUnlessTGivesOne)
{
    TempDir tmp;
    const Bytes plain = lines_of_size(2 << 20);
    write_file(tmp.path("in"), plain);
    Bytes first; // the same bytes for every count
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
    EXPECT_EQ(ztd({tmp.path("out"), tmp.path("back")}).status, 0);
    EXPECT_EQ(read_file(tmp.path("back")), plain);
}

// The bytes of the blocks read before the error are written, on two threads
// as on one.
TEST(Threads, AReadErrorMidRunEndsItAsOnOneThread)
{
    TempDir tmp;
    const Bytes plain = lines_of_size(3 << 20);
    write_file(tmp.path("in.zt"), compressed(plain));
    Bytes on_one;
    for (const char *threads : {"1", "2"}) {
        SCOPED_TRACE(std::string("ZT_THREADS=") + threads);
        RunOptions options = wrapped({"strace", "-qq", "-o", "/dev/null", "-P", tmp.path("in.zt"),
                                      "-e", "inject=read:error=EIO:when=4", "-E",
                                      "ASAN_OPTIONS=detect_leaks=0"});
        options.env = {std::string("ZT_THREADS=") + threads};
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out,
                  "\nDecompression of file: " + tmp.path("in.zt") + " was NOT SUCCESSFUL\n");
        const Bytes out = read_file(tmp.path("out"));
        ASSERT_GT(out.size(), std::size_t{128} << 10);
        ASSERT_LT(out.size(), plain.size());
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
        if (on_one.empty())
            on_one = out;
        else
            EXPECT_EQ(out, on_one);
    }
}

// Where the larger blocks cannot be had, the run takes the small ones and
// still decodes every byte.
TEST(Threads, ZtdecompressMakesDoWithSmallBlocksWhenMemoryIsShort)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
    TempDir tmp;
    // The address space of a run that has done everything but reading.
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = spawn(ZTDECOMPRESS, {fifo, tmp.path("probe")});
    const int writer = open_writer(fifo);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(wait_until_in(pid, SYS_read));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long kilobytes = 0;
    for (std::string field; status >> field;)
        if (field == "VmSize:")
            status >> kilobytes;
    close(writer);
    wait_for(pid);
    ASSERT_GT(kilobytes, 0);

    // Room for a thread's stack, not for 8 threads' blocks (31.5 MiB).
    const Bytes plain = lines_of_size(3 << 20);
    write_file(tmp.path("big.zt"), compressed(plain));
    RunOptions options =
        wrapped({"prlimit", "--as=" + std::to_string((kilobytes + (20 << 10)) * 1024)});
    options.env = {"ZT_THREADS=8"};
    const RunResult r = ztd({tmp.path("big.zt"), tmp.path("out")}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(tmp.path("out")), plain);
}
