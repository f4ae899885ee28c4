// Runs that are interrupted or meet unusable files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "programs.h"

namespace
{

// fchmodat2 is newer than the C library's headers.
constexpr long kFchmodat2 = 452;

std::string text_of(const Bytes &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A long input: the stream of 256 KiB of repetitive data, then the same
// stream bytes again and again (every byte sequence decodes) up to some 64 MiB
// of output.  Kept small for the encoder, which is slow under the sanitizers.
Bytes long_input()
{
    Bytes plain(256 << 10);
    for (std::size_t k = 0; k < plain.size(); ++k)
        plain[k] = static_cast<unsigned char>("interrupt me, "[k % 14]);
    const Bytes file = compressed(plain);
    Bytes input = file;
    for (int copy = 0; copy < 255; ++copy)
        input.insert(input.end(), file.begin() + 16, file.end());
    return input;
}

off_t size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Sends sig to the program as its third write into out returns: in the
// middle of the run, with part of the output written.
std::vector<std::string> signalled_mid_run(int sig, const std::string &out)
{
    return signalling(sig, {out}, "write", 3);
}

// A run whose standard input is a pipe that the test feeds: it cannot end
// before the test closes the pipe.
struct FedRun {
    pid_t pid;
    int feed; // the pipe's writing end
};

// Starts the program reading /dev/stdin and feeds it the first bytes of
// input; the pipe holds only one page, so the program has read most of them
// when this returns.  The program then stops until the caller continues it.
FedRun start_fed_and_stop(const std::string &program, const std::vector<std::string> &args,
                          const Bytes &input, std::size_t first, const RunOptions &options)
{
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    fcntl(ends[1], F_SETPIPE_SZ, 4096);
    // Opened again through /dev/stdin, the pipe must be the runner's.
    if (options.uid >= 0) {
        const auto id = static_cast<uid_t>(options.uid);
        EXPECT_EQ(fchown(ends[0], id, id), 0);
    }
    RunOptions fed = options;
    fed.in_fd = ends[0];
    const pid_t pid = spawn(program, args, fed);
    close(ends[0]);
    EXPECT_EQ(write(ends[1], input.data(), first), static_cast<ssize_t>(first));
    kill(pid, SIGSTOP);
    // Stopped for sure, so that it does nothing more until continued.
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    EXPECT_TRUE(WIFSTOPPED(status));
    return {pid, ends[1]};
}

// Continues a fed run, gives it the rest of its input and waits for its end.
RunResult finish_fed(const FedRun &fed, const Bytes &input, std::size_t first)
{
    kill(fed.pid, SIGCONT);
    EXPECT_EQ(write(fed.feed, input.data() + first, input.size() - first),
              static_cast<ssize_t>(input.size() - first));
    close(fed.feed);
    return wait_for(fed.pid);
}

// The programs that write an output: a long input for each, and the options
// that let it replace an existing output.
struct Rival {
    const char *program;
    Bytes input;
    std::vector<std::string> replace;
};

std::vector<Rival> rivals()
{
    // 4 MiB of text, far more than a stopped run has read.
    Bytes text(4 << 20);
    for (std::size_t k = 0; k < text.size(); ++k)
        text[k] = static_cast<unsigned char>("compress me, "[k % 13]);
    return {{ZTDECOMPRESS, long_input(), {}}, {ZTCOMPRESS, text, {"-f"}}};
}

std::vector<std::string> args_of(const Rival &w, const std::string &in, const std::string &out)
{
    std::vector<std::string> args = w.replace;
    args.insert(args.end(), {in, out});
    return args;
}

} // namespace

TEST(Faults, InterruptedRunRemovesItsOutputAndPutsTheInputBack)
{
    const Bytes input = long_input();
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                          SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp(kNobody);
        // Unreadable to its owner, so the run adds the owner's read bit.
        write_file(tmp.path("in.zt"), input, 0200, kNobody);
        write_file(tmp.path("out"), as_bytes("an older output"), 0644, kNobody);
        RunOptions options = as_user(kNobody);
        options.wrapper = {"prlimit", "--core=0"}; // QUIT and XCPU would leave a core
        for (const std::string &word : signalled_mid_run(sig, tmp.path("out")))
            options.wrapper.push_back(word);
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
        EXPECT_EQ(r.signal, sig);
        EXPECT_FALSE(file_exists(tmp.path("out")));
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
    }
}

namespace
{

// The kinds of run that the signal tests interrupt at every step.
struct StepCase {
    const char *what;
    const char *program;
    bool existing;     // an older output stands at the path
    mode_t in_mode;    // 0200: the caller's own input that it cannot read
    bool no_fchmodat2; // modes change by chmod on /proc/self/fd/N, which strace can catch
};

// Runs the case once under strace, then again with SIGTERM sent as each of
// its system calls on the input, the output, their directory or a
// descriptor's entry under /proc returns (the nth of that call in the run).
// After each, the run has died by the signal; the input has its mode; the
// directory holds no file of the run's own; and the output is the older
// one, untouched (up to ztdecompress's emptying of it), or whole, or
// (ztdecompress) gone.  ztcompress runs on one thread: each worker that
// starts names itself through /proc (an open, a write and a close), and
// how many start depends on timing, which would shift the counts.
void signal_at_every_step(const StepCase &c)
{
    SCOPED_TRACE(c.what);
    TempDir tmp(kNobody);
    TempDir logs(kNobody);
    Bytes plain;
    for (int k = 0; plain.size() < 300000; ++k) {
        const std::string line = "line " + std::to_string(k % 911) + " of the signal test\n";
        plain.insert(plain.end(), line.begin(), line.end());
    }
    const bool ztd = c.program == std::string(ZTDECOMPRESS);
    const std::string in = tmp.path(ztd ? "in.zt" : "plain");
    const std::string out = tmp.path("out");
    const Bytes older = as_bytes("an older output\n");
    const auto prepare = [&] {
        write_file(in, ztd ? compressed(plain) : plain, c.in_mode, kNobody);
        unlink(out.c_str());
        if (c.existing)
            write_file(out, older, 0604, kNobody);
    };
    // One thread: a worker that starts names itself through a file of its
    // own (/proc/self/task/TID/comm), and whether one starts depends on
    // timing, which would shift the count of calls.
    const std::vector<std::string> args =
        ztd ? std::vector<std::string>{in, out} : std::vector<std::string>{"-f", "-T1", in, out};
    const auto options_with = [&](std::vector<std::string> wrapper) {
        RunOptions options = as_user(kNobody);
        if (c.no_fchmodat2) {
            const std::vector<std::string> refused = refusing({{kFchmodat2, ENOSYS}});
            wrapper.insert(wrapper.end(), refused.begin(), refused.end());
        }
        options.wrapper = wrapper;
        return options;
    };

    prepare();
    const std::string trace_file = logs.path("trace");
    const RunResult traced = run(c.program, args,
                                 options_with({"strace", "-qq", "-y", "-o", trace_file, "-E",
                                               "ASAN_OPTIONS=detect_leaks=0"}));
    ASSERT_EQ(traced.status, 0) << traced.out << traced.err;
    const Bytes complete = read_file(out);
    EXPECT_EQ(mode_of(in), c.in_mode);

    // The calls on the run's files, with each one's count among the calls
    // of its name.  Of a row of the same call on the same file (the reads
    // and writes of the data), the first two and the last are enough.
    struct Step {
        std::string line;
        std::string call;
        int nth;
    };
    std::vector<Step> picked;
    std::istringstream trace(text_of(read_file(trace_file)));
    std::map<std::string, int> made; // calls of each system call so far
    for (std::string line; std::getline(trace, line);) {
        const std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.rfind("execve(", 0) == 0)
            continue;
        const std::string call = line.substr(0, paren);
        const int nth = ++made[call];
        if (line.find(tmp.dir()) != std::string::npos ||
            line.find("/proc/self/fd/") != std::string::npos)
            picked.push_back({line, call, nth});
    }
    const auto same = [&picked](std::size_t a, std::size_t b) {
        const auto head = [](const std::string &line) { return line.substr(0, line.find(',')); };
        return b < picked.size() && head(picked[a].line) == head(picked[b].line);
    };
    bool emptied = false; // ztdecompress has emptied the existing output
    int steps = 0;
    for (std::size_t k = 0; k < picked.size(); ++k) {
        const std::string &line = picked[k].line;
        const std::string &call = picked[k].call;
        const int nth = picked[k].nth;
        emptied =
            emptied || (call == "ftruncate" && line.find("<" + out + ">") != std::string::npos);
        if (k >= 2 && same(k - 2, k) && same(k, k + 1))
            continue;
        SCOPED_TRACE(line);
        ++steps;
        prepare();
        const RunResult r =
            run(c.program, args,
                options_with({"strace", "-qq", "-o", "/dev/null", "-e",
                              "inject=" + call + ":signal=SIGTERM:when=" + std::to_string(nth),
                              "-E", "ASAN_OPTIONS=detect_leaks=0"}));
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(mode_of(in), c.in_mode);
        std::set<std::string> left = {in.substr(in.rfind('/') + 1)};
        if (file_exists(out)) {
            const Bytes now = read_file(out);
            if (c.existing && ztd && !emptied)
                EXPECT_EQ(now, older);
            else
                EXPECT_TRUE(now == complete || (c.existing && !ztd && now == older))
                    << now.size() << " bytes";
            left.insert("out");
        } else {
            EXPECT_TRUE(!c.existing || (ztd && emptied)) << "an output not emptied is gone";
        }
        EXPECT_EQ(entries_of(tmp.dir()), left);
    }
    EXPECT_GT(steps, 10);
    EXPECT_EQ(emptied, c.existing && ztd);
}

} // namespace

TEST(Faults, ASignalAtAnyStepOnANewOutputLeavesNoPartialOne)
{
    signal_at_every_step({"ztdecompress, a new output", ZTDECOMPRESS, false, 0640, false});
}

TEST(Faults, ASignalAtAnyStepOnANewOutputOfZtcompressLeavesNoPartialOne)
{
    signal_at_every_step({"ztcompress, a new output", ZTCOMPRESS, false, 0640, false});
}

TEST(Faults, ASignalAtAnyStepLeavesAnExistingOutputAsItWasOrComplete)
{
    signal_at_every_step({"ztdecompress, an existing output", ZTDECOMPRESS, true, 0640, false});
}

TEST(Faults, ASignalAtAnyStepLeavesAnExistingOutputOfZtcompressAsItWasOrComplete)
{
    signal_at_every_step({"ztcompress, an existing output", ZTCOMPRESS, true, 0640, false});
}

// The read bit is added by chmod here, so that strace can send the signal
// as that very call returns.
TEST(Faults, ASignalAtAnyStepPutsAnUnreadableInputsModeBack)
{
    signal_at_every_step({"ztdecompress, an unreadable input", ZTDECOMPRESS, false, 0200, true});
}

TEST(Faults, KeepsIgnoringTheSignalsItsCallerIgnores)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("in.zt"), long_input(), 0200, kNobody);
    ASSERT_EQ(ztd({tmp.path("in.zt"), tmp.path("expected")}).status, 0);
    for (const int sig : {SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        RunOptions options = as_user(kNobody);
        options.wrapper = {"sh", "-c", "trap '' HUP USR1; exec \"$0\" \"$@\""};
        for (const std::string &word : signalled_mid_run(sig, tmp.path("out")))
            options.wrapper.push_back(word);
        const RunResult r = ztd({tmp.path("in.zt"), tmp.path("out")}, options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(size_of(tmp.path("out")), size_of(tmp.path("expected")));
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
    }
}

TEST(Faults, AnOverLimitWriteFailsLikeAnyFailedWrite)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("big.zt"), long_input(), 0200, kNobody);
    RunOptions options = as_user(kNobody);
    options.wrapper = {"prlimit", "--fsize=100000"};
    const RunResult r = ztd({tmp.path("big.zt"), tmp.path("out")}, options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nDecompression of file: " + tmp.path("big.zt") + " was NOT SUCCESSFUL\n");
    EXPECT_EQ(mode_of(tmp.path("big.zt")), 0200u);
    EXPECT_EQ(size_of(tmp.path("out")), 100000);
}

// A second run into an output that a first one is still writing: a second
// ztdecompress is refused and leaves it alone.  ztcompress writes a new file
// and puts it in place only when complete, so with it both runs finish, and
// the path always holds one whole output: that of the run that ends last.
TEST(Faults, ASecondRunIntoAnOutputBeingWritten)
{
    TempDir tmp(kNobody);
    const std::vector<Rival> all = rivals();
    std::vector<Bytes> expected;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::string in = tmp.path("in" + std::to_string(k));
        write_file(in, all[k].input, 0644, kNobody);
        ASSERT_EQ(run(all[k].program, {in, tmp.path("expected")}).status, 0);
        expected.push_back(read_file(tmp.path("expected")));
        unlink(tmp.path("expected").c_str());
    }
    const std::string out = tmp.path("out");
    for (std::size_t first = 0; first < all.size(); ++first) {
        for (std::size_t second = 0; second < all.size(); ++second) {
            SCOPED_TRACE(std::string(all[first].program) + ", then " + all[second].program);
            const bool decoding_first = all[first].program == std::string(ZTDECOMPRESS);
            const bool refused = decoding_first && all[second].program == all[first].program;
            const Bytes &input = all[first].input;
            const std::size_t fed_first = 64 << 10;
            ASSERT_GT(input.size(), fed_first);
            // Past its first read, the first run has its output open.
            const FedRun fed =
                start_fed_and_stop(all[first].program, args_of(all[first], "/dev/stdin", out),
                                   input, fed_first, as_user(kNobody));
            // ztdecompress writes at the path; ztcompress leaves nothing
            // partial there.
            ASSERT_EQ(file_exists(out), decoding_first);
            const Bytes written = decoding_first ? read_file(out) : Bytes();
            const Rival &w = all[second];
            const RunResult r =
                run(w.program, args_of(w, tmp.path("in" + std::to_string(second)), out),
                    as_user(kNobody));
            if (refused) {
                EXPECT_EQ(r.status, 1);
                EXPECT_EQ(r.out, "Couldn't open the file: " + out + "\n");
                EXPECT_EQ(read_file(out), written);
            } else {
                EXPECT_EQ(r.status, 0) << r.out << r.err;
                EXPECT_EQ(read_file(out), expected[second]);
            }
            EXPECT_EQ(finish_fed(fed, input, fed_first).status, 0);
            // ztdecompress ends in its own file, which a new one may have
            // replaced at the path; ztcompress's new one replaces any.
            const std::size_t last = decoding_first && !refused ? second : first;
            EXPECT_TRUE(read_file(out) == expected[last]);
            unlink(out.c_str());
        }
    }
}

// A file made at the output's name between ztdecompress's look, which found
// nothing there, and its creation is an existing output: emptied before the
// decoded bytes go in, so that none of its own are left behind them.
TEST(Faults, AFileMadeAtTheOutputsNameMeanwhileIsEmptiedFirst)
{
    TempDir tmp;
    TempDir logs;
    const Bytes plain = as_bytes("the decoded text\n");
    write_file(tmp.path("in.zt"), compressed(plain));
    const std::string out = tmp.path("out");
    const std::vector<std::string> args = {tmp.path("in.zt"), out};
    // The last look at the name comes just before the output is opened.
    RunOptions traced;
    traced.wrapper = watching(logs.path("looks"), {});
    traced.wrapper.insert(traced.wrapper.end(), {"-e", "trace=newfstatat"});
    ASSERT_EQ(run(ZTDECOMPRESS, args, traced).status, 0);
    ASSERT_EQ(unlink(out.c_str()), 0);
    std::istringstream looks(text_of(read_file(logs.path("looks"))));
    int nth = 0;
    int last_look = 0;
    for (std::string line; std::getline(looks, line);) {
        ++nth;
        if (line.find(", \"out\", ") != std::string::npos)
            last_look = nth;
    }
    ASSERT_GT(last_look, 0);

    const StoppedRun stopped = stopped_at(ZTDECOMPRESS, args, "newfstatat", "", last_look, logs);
    ASSERT_GT(stopped.pid, 0);
    write_file(out, Bytes(10000, 'x'));
    const RunResult r = stopped.go_on();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(text_of(read_file(out)), text_of(plain));
}

// Where the file system keeps no locks, the run goes on without one.
TEST(Faults, AnOutputThatCannotBeLockedIsWrittenAnyway)
{
    const Bytes plain = as_bytes("written without a lock\n");
    struct Case {
        const char *program;
        Bytes input;
        Bytes output;
    } cases[] = {
        {ZTDECOMPRESS, compressed(plain), plain},
        {ZTCOMPRESS, plain, compressed(plain)},
    };
    for (const Case &c : cases) {
        for (const int error : {ENOLCK, EOPNOTSUPP}) {
            SCOPED_TRACE(std::string(c.program) + ": " + strerror(error));
            TempDir tmp;
            write_file(tmp.path("in"), c.input, 0640);
            RunOptions options;
            options.wrapper = refusing({{SYS_flock, error}});
            const RunResult r = run(c.program, {tmp.path("in"), tmp.path("out")}, options);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out + r.err, "");
            EXPECT_EQ(read_file(tmp.path("out")), c.output);
            EXPECT_EQ(mode_of(tmp.path("out")), 0640u);
        }
    }
}

TEST(Faults, AReaderThatGoesAwayEndsTheRunWithTheInputPutBack)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("in.zt"), long_input(), 0200, kNobody);
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(chown(fifo.c_str(), kNobody, kNobody), 0);
    std::thread reader([&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char first[4096];
        EXPECT_GT(read(fd, first, sizeof first), 0);
        close(fd);
    });
    const RunResult r = ztd({tmp.path("in.zt"), fifo}, as_user(kNobody));
    reader.join();
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
    EXPECT_TRUE(file_exists(fifo));
}

TEST(Faults, ReportsPathsInDirectoriesThatCannotBeSearched)
{
    TempDir tmp(kNobody);
    mkdir(tmp.path("locked").c_str(), 0755);
    write_file(tmp.path("locked/in.zt"), compressed(as_bytes("data")), 0644, kNobody);
    write_file(tmp.path("in.zt"), compressed(as_bytes("data")), 0644, kNobody);
    chown(tmp.path("locked").c_str(), kNobody, kNobody);
    chmod(tmp.path("locked").c_str(), 0600);

    RunResult r = ztd({tmp.path("locked/in.zt"), tmp.path("out")}, as_user(kNobody));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn't stat file: " + tmp.path("locked/in.zt") + "\n");
    EXPECT_FALSE(file_exists(tmp.path("out")));

    r = ztd({tmp.path("in.zt"), tmp.path("locked/out")}, as_user(kNobody));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Couldn't open the file: " + tmp.path("locked/out") + "\n");
    chmod(tmp.path("locked").c_str(), 0755);
    EXPECT_FALSE(file_exists(tmp.path("locked/out")));
}

TEST(Faults, ReportsAReadErrorWhileDecoding)
{
    // The first read takes the whole small input; the next one, which would
    // find its end, fails as a disk or a hung-up terminal makes it fail.
    TempDir tmp;
    const Bytes plain = as_bytes("read up to the error, then fail\n");
    write_file(tmp.path("in.zt"), compressed(plain));
    const RunResult r =
        ztd({tmp.path("in.zt"), tmp.path("out")},
            wrapped({"strace", "-qq", "-o", "/dev/null", "-P", tmp.path("in.zt"), "-e",
                     "inject=read:error=EIO:when=2", "-E", "ASAN_OPTIONS=detect_leaks=0"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nDecompression of file: " + tmp.path("in.zt") + " was NOT SUCCESSFUL\n");
    EXPECT_EQ(read_file(tmp.path("out")), plain);
}
