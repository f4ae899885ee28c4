// Runs that are interrupted or meet unusable files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "programs.h"

namespace
{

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

// Starts a run as spawn() does and stops it while its output grows; the
// caller continues it.
pid_t start_and_stop(const std::string &program, const std::vector<std::string> &args,
                     const std::string &out, const RunOptions &options)
{
    const pid_t pid = spawn(program, args, options);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Larger than an older output: emptied and being written again.
    while (size_of(out) <= 1000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    kill(pid, SIGSTOP);
    // Stopped for sure, so that it writes nothing more until continued.
    int status = 0;
    waitpid(pid, &status, WUNTRACED);
    return pid;
}

// Starts a decoding of the long input and stops it while its output grows.
pid_t start_and_stop(const std::string &in, const std::string &out, const RunOptions &options)
{
    return start_and_stop(ZTDECOMPRESS, {in, out}, out, options);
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
    RunOptions options = as_user(kNobody);
    options.wrapper = {"prlimit", "--core=0"}; // QUIT and XCPU would leave a core
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU,
                          SIGVTALRM, SIGPROF}) {
        SCOPED_TRACE(strsignal(sig));
        TempDir tmp(kNobody);
        // Unreadable to its owner, so the run adds the owner's read bit.
        write_file(tmp.path("in.zt"), input, 0200, kNobody);
        write_file(tmp.path("out"), as_bytes("an older output"), 0644, kNobody);
        // Stopped while the output grows, the signal waits for the continue.
        const pid_t pid = start_and_stop(tmp.path("in.zt"), tmp.path("out"), options);
        ASSERT_GT(size_of(tmp.path("out")), 1000);
        ASSERT_LT(size_of(tmp.path("out")), 64 << 20) << "the run ended before the signal";
        kill(pid, sig);
        kill(pid, SIGCONT);
        const RunResult r = wait_for(pid);
        EXPECT_EQ(r.signal, sig);
        EXPECT_FALSE(file_exists(tmp.path("out")));
        EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
    }
}

// A signal as each system call on a new output or its directory returns,
// from the look before its creation on: the run dies by it, and leaves no
// partial output and no other file.  An output complete at its path (once
// closed, or in ztcompress's case, once in place) may stay, whole.
TEST(Faults, ASignalAtAnyStepOnANewOutputLeavesNoPartialOne)
{
    TempDir tmp;
    Bytes plain;
    for (int k = 0; plain.size() < 300000; ++k) {
        const std::string line = "line " + std::to_string(k % 911) + " of the signal test\n";
        plain.insert(plain.end(), line.begin(), line.end());
    }
    write_file(tmp.path("plain"), plain, 0640);
    write_file(tmp.path("in.zt"), compressed(plain), 0640);
    const std::string out = tmp.path("out");
    struct Case {
        const char *program;
        std::vector<std::string> args;
    } cases[] = {
        {ZTDECOMPRESS, {tmp.path("in.zt"), out}},
        {ZTCOMPRESS, {tmp.path("plain"), out}},
    };
    ASSERT_EQ(ztd({tmp.path("in.zt"), out}).status, 0);
    ASSERT_EQ(read_file(out), plain);
    unlink(out.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        // The output's directory too: the output is made relative to it.
        const std::vector<std::string> paths = {out, tmp.dir()};
        const RunResult watched =
            run(c.program, c.args, wrapped(watching(tmp.path("trace"), paths)));
        ASSERT_EQ(watched.status, 0) << watched.err;
        const Bytes complete = read_file(out);
        EXPECT_EQ(mode_of(out), 0640u);
        unlink(out.c_str());

        const Bytes traced = read_file(tmp.path("trace"));
        std::istringstream trace(std::string(traced.begin(), traced.end()));
        std::map<std::string, int> made; // calls of each system call so far
        bool created = false;
        for (std::string line; std::getline(trace, line);) {
            SCOPED_TRACE(line);
            created = created || line.find("O_CREAT") != std::string::npos ||
                      line.find("O_TMPFILE") != std::string::npos;
            const std::string call = line.substr(0, line.find('('));
            const RunResult r =
                run(c.program, c.args, wrapped(signalling(SIGTERM, paths, call, ++made[call])));
            EXPECT_EQ(r.signal, SIGTERM);
            std::set<std::string> left = {"in.zt", "plain", "trace"};
            if (file_exists(out)) {
                EXPECT_EQ(read_file(out), complete);
                left.insert("out");
            }
            EXPECT_EQ(entries_of(tmp.dir()), left);
            unlink(out.c_str());
        }
        EXPECT_TRUE(created);
    }
}

TEST(Faults, KeepsIgnoringTheSignalsItsCallerIgnores)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("in.zt"), long_input(), 0200, kNobody);
    ASSERT_EQ(ztd({tmp.path("in.zt"), tmp.path("expected")}).status, 0);
    RunOptions options = as_user(kNobody);
    options.wrapper = {"sh", "-c", "trap '' HUP USR1; exec \"$0\" \"$@\""};
    const pid_t pid = start_and_stop(tmp.path("in.zt"), tmp.path("out"), options);
    ASSERT_LT(size_of(tmp.path("out")), 64 << 20) << "the run ended before the signal";
    kill(pid, SIGHUP);
    kill(pid, SIGUSR1);
    kill(pid, SIGCONT);
    const RunResult r = wait_for(pid);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(size_of(tmp.path("out")), size_of(tmp.path("expected")));
    EXPECT_EQ(mode_of(tmp.path("in.zt")), 0200u);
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
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(chown(fifo.c_str(), kNobody, kNobody), 0);
    for (std::size_t first = 0; first < all.size(); ++first) {
        for (std::size_t second = 0; second < all.size(); ++second) {
            SCOPED_TRACE(std::string(all[first].program) + ", then " + all[second].program);
            const bool decoding_first = all[first].program == std::string(ZTDECOMPRESS);
            const bool refused = decoding_first && all[second].program == all[first].program;
            const Bytes &input = all[first].input;
            pid_t pid;
            int feeder = -1;
            Bytes written;
            if (decoding_first) {
                // Stopped while its output grows.
                pid = start_and_stop(all[first].program,
                                     args_of(all[first], tmp.path("in0"), out), out,
                                     as_user(kNobody));
                written = read_file(out);
                ASSERT_LT(written.size(), expected[first].size()) << "the first run ended";
            } else {
                // Waiting for more input: a pipe holds less than 1 MiB, so
                // the run has read some of it, with its output open.
                pid = spawn(all[first].program, args_of(all[first], fifo, out), as_user(kNobody));
                feeder = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
                ASSERT_GE(feeder, 0);
                ASSERT_EQ(write(feeder, input.data(), 1 << 20), 1 << 20);
                EXPECT_FALSE(file_exists(out)); // nothing partial at the path
            }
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
            if (decoding_first) {
                kill(pid, SIGCONT);
            } else {
                const std::size_t rest = input.size() - (1 << 20);
                ASSERT_EQ(write(feeder, input.data() + (1 << 20), rest),
                          static_cast<ssize_t>(rest));
                close(feeder);
            }
            EXPECT_EQ(wait_for(pid).status, 0);
            // ztdecompress ends in its own file, which a new one may have
            // replaced at the path; ztcompress's new one replaces any.
            const std::size_t last = decoding_first && !refused ? second : first;
            EXPECT_TRUE(read_file(out) == expected[last]);
            unlink(out.c_str());
        }
    }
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
    // A terminal whose other side hangs up fails the next read with EIO.  The
    // program must not inherit the other side, or it would never hang up.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);

    const Bytes plain = as_bytes("read up to the hang-up, then fail\n");
    const Bytes packed = compressed(plain);
    std::thread other_side([&] {
        EXPECT_EQ(write(master, packed.data(), packed.size()), static_cast<ssize_t>(packed.size()));
        // Hang up once the program has taken everything.
        int queued = 1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (queued > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ioctl(slave, FIONREAD, &queued);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        close(master);
    });
    TempDir tmp;
    const RunResult r = ztd({terminal, tmp.path("out")});
    other_side.join();
    close(slave);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nDecompression of file: " + terminal + " was NOT SUCCESSFUL\n");
    EXPECT_EQ(read_file(tmp.path("out")), plain);
}
