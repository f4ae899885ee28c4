// ztcompress as a user runs it: the command line, refusals, terminals,
// failures and signals, and its files back through ztdecompress.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "programs.h"
#include "zt.h"

namespace
{

// The file ztcompress makes of plain with the given options.
Bytes packed_by_ztcompress(const Bytes &plain, const std::vector<std::string> &options = {})
{
    // A directory of its own for each call keeps the output name free, so no call needs -f.
    TempDir tmp;
    write_file(tmp.path("plain"), plain);
    std::vector<std::string> args = options;
    args.insert(args.end(), {tmp.path("plain"), tmp.path("packed")});
    const RunResult r = ztc(args);
    // The fatal ASSERT macros return without a value and so cannot be used in a function that
    // returns Bytes.
    EXPECT_EQ(r.status, 0) << r.err;
    return read_file(tmp.path("packed"));
}

// The read end of a pipe that holds bytes (less than a pipe's capacity) and
// whose writer has gone.
int pipe_holding(const Bytes &bytes)
{
    int ends[2];
    // Close-on-exec keeps both ends out of a program started later, other than as the descriptor
    // handed to it. A write end left open there would keep the reader from ever seeing the end of
    // the input.
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    // Nobody reads yet, so more bytes than the pipe holds would block here for good. The callers
    // pass 30000 and 60000 bytes, below the 65536 of a default Linux pipe.
    if (write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "pipe too small";
    close(ends[1]);
    return ends[0];
}

// Opens a FIFO for writing: the open itself waits until a reader has it.
int open_writer(const std::string &fifo)
{
    // The caller must have started the reading program first, or the open would wait forever.
    return open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
}

// Waits until the process sits in the system call of this number, having
// done all that comes before; false if it ends first.  No deadline: a
// loaded machine only makes the wait longer.
bool wait_until_in(pid_t pid, long call)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    for (;;) {
        // The first word is the number of the call in which the process is blocked, or "running",
        // which matches no number.
        std::ifstream syscall(proc + "/syscall");
        std::string number;
        if (syscall >> number && number == std::to_string(call))
            return true;
        std::ifstream stat(proc + "/stat");
        std::string pid_field, name, state;
        // The third field is the state. A child that has ended stays a zombie, state Z, until it
        // is waited for, so its entry can still be read here. The name is read as one word and
        // must hold no blanks.
        if (!(stat >> pid_field >> name >> state) || state == "Z")
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Progress lines on a terminal that name the input, of known size (with
// the time left) and of unknown size, and the blanks that erase the last one.
std::string progress_known(const std::string &name)
{
    // Each repeat is one redraw: a carriage return, the line, and blanks that cover the rest of a
    // longer line before it. The name goes into the pattern as it is, so special characters in it
    // must be escaped by the caller; a dot in a path merely matches more than itself.
    return R"((\r)" + name +
           R"(: \d+\.\d of \d+\.\d MB \(\d+%\) -> \d+\.\d MB, \d+\.\d MB/s, \d+:\d\d left *)+)";
}
std::string progress_unknown(const std::string &name)
{
    // Without a total there is no percentage and no time left to show.
    return R"((\r)" + name + R"(: \d+\.\d MB read -> \d+\.\d MB, \d+\.\d MB/s *)+)";
}
// The parentheses are escaped because this name becomes part of a regular expression.
const std::string kStandardInput = R"(\(standard input\))";
const std::string kErased = R"(\r +\r)";

long size_of(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

TEST(Ztcompress, RoundTripsThroughZtdecompress)
{
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 rng(3);
    Bytes noise(300000);
    for (auto &b : noise)
        b = static_cast<unsigned char>(rng());
    // The extremes are here: nothing, a single byte, noise that hardly compresses, and a mebibyte
    // of zeros that compresses very well.
    const Bytes inputs[] = {Bytes{}, as_bytes("a"), noise, text_of_size(500000), Bytes(1 << 20, 0)};
    for (const Bytes &plain : inputs) {
        TempDir tmp;
        write_file(tmp.path("plain"), plain, 0640);
        const RunResult c = ztc({tmp.path("plain"), tmp.path("packed")});
        ASSERT_EQ(c.status, 0) << c.err;
        EXPECT_EQ(c.out + c.err, ""); // no progress line when standard error is no terminal
        EXPECT_EQ(mode_of(tmp.path("packed")), 0640u);
        const RunResult d = ztd({tmp.path("packed"), tmp.path("back")});
        EXPECT_EQ(d.status, 0);
        EXPECT_EQ(read_file(tmp.path("back")), plain);
    }
}

TEST(Ztcompress, PrintsHelpAndVersionOnStandardOutput)
{
    TempDir tmp;
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"-9h", tmp.path("in"), tmp.path("out")}}) {
        const RunResult r = ztc(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(kZtcompressUsage, 0), 0u) << r.out;
        for (const char *option :
             {"-1 ... -9", "ZT_CLEVEL, else -5", "--fast", "--best", "-T N, --threads=N",
              "-z, --compress", "-d, --decompress", "--uncompress",
              "-t, --test", "-l, --list", "-c, --stdout", "-m, --multiple", "-r, --recursive",
              "-k, --keep", "--rm", "-f, --force", "-q, --quiet", "-v, --verbose", "--help",
              "--version", "ztcat", "unzt"})
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    for (const char *option : {"-V", "--version"}) {
        const RunResult r = ztc({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string("ztcompress ") + zt_version() + "\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

TEST(Ztcompress, ShowsTheUsageForAWrongCommandLine)
{
    TempDir tmp;
    const std::string in = tmp.path("in");
    const std::string out = tmp.path("out");
    write_file(in, as_bytes("data"));
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{in, out, "more"}, "one operand too many: more"},
        {{"-9x", in, out}, "unknown option -x"},
        {{"--bogus", in, out}, "unknown option --bogus"},
        {{"-0", in, out}, "no level -0: the levels run from -1 to -9"},
        {{in, out, "-T"}, "-T needs a number of threads"},
        {{"-T", "two", in, out}, "-T needs a number of threads, not two"},
        {{"-T-1", in, out}, "-T needs a number of threads, not -1"},
        {{"-T", "99999999999", in, out}, "-T needs a number of threads, not 99999999999"},
    };
    for (const Case &c : cases) {
        const RunResult r = ztc(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "ztcompress: " + c.reason + "\n" + kZtcompressUsage);
    }
    EXPECT_FALSE(file_exists(out));
}

TEST(Ztcompress, ReportsBadArgumentsClearly)
{
    TempDir tmp(kNobody);
    write_file(tmp.path("plain"), as_bytes("data"), 0644, kNobody);
    // The mode has no write bit for anyone, but root would pass it all the same; the runs below go
    // as kNobody for that reason.
    mkdir(tmp.path("closed").c_str(), 0555);
    // A second name for the same inode: comparing the paths as text would miss that input and
    // output are one file.
    link(tmp.path("plain").c_str(), tmp.path("hard").c_str());

    // The input named twice gives the message about the same file, not the one about an existing
    // output, so that check comes first, and -f does not lift it. /dev/full exists too but is
    // written to without -f, so the refusal to overwrite does not cover devices.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{tmp.path("missing"), tmp.path("out")},
         "ztcompress: " + tmp.path("missing") + ": No such file or directory\n"},
        // After --, an operand that looks like an option is a path.
        {{"--", "-v", tmp.path("out")}, "ztcompress: -v: No such file or directory\n"},
        {{tmp.path("plain"), tmp.path("closed/out")},
         "ztcompress: " + tmp.path("closed/out") + ": Permission denied\n"},
        {{tmp.path("plain"), tmp.path("plain")},
         "ztcompress: " + tmp.path("plain") + " and " + tmp.path("plain") + " are the same file\n"},
        {{"-f", tmp.path("plain"), tmp.path("hard")},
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
    // The runs that named the input as their output, one of them with -f, must not have emptied
    // it.
    EXPECT_EQ(read_file(tmp.path("plain")), as_bytes("data"));
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

TEST(Ztcompress, OverwritesAnExistingOutputOnlyWithForce)
{
    TempDir tmp(kNobody);
    const Bytes plain = text_of_size(5000);
    write_file(tmp.path("in"), plain, 0640, kNobody);
    write_file(tmp.path("out"), as_bytes("an older output"), 0600, kNobody);

    RunResult r = ztc({tmp.path("in"), tmp.path("out")}, as_user(kNobody));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("out") + ": already exists; -f overwrites it\n");
    EXPECT_EQ(read_file(tmp.path("out")), as_bytes("an older output"));

    r = ztc({"-f", tmp.path("in"), tmp.path("out")}, as_user(kNobody));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(tmp.path("out")), packed_by_ztcompress(plain));
    EXPECT_EQ(mode_of(tmp.path("out")), 0640u);
}

TEST(Ztcompress, ReadsStandardInputAndWritesStandardOutput)
{
    const Bytes plain = text_of_size(30000);
    const Bytes expected = packed_by_ztcompress(plain);
    TempDir tmp;
    write_file(tmp.path("in"), plain);
    const std::vector<std::string> cases[] = {
        {"-", "-"}, {"-", tmp.path("out")}, {tmp.path("in"), "-"}};
    for (const std::vector<std::string> &args : cases) {
        RunOptions options;
        // The pipe is set up in each round, also where the input is a file and nothing needs to
        // read it.
        options.in_fd = pipe_holding(plain);
        const RunResult r = ztc(args, options);
        close(options.in_fd);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Bytes packed = args[1] == "-" ? as_bytes(r.out) : read_file(tmp.path("out"));
        // The expected bytes come from a run from file to file, so an input whose size is not
        // known in advance must not change the result.
        EXPECT_EQ(packed, expected) << args[0] << " " << args[1];
    }
}

TEST(Ztcompress, WritesToATerminalOnlyWithForce)
{
    const Bytes plain = as_bytes("a few bytes for the screen\n");
    TempDir tmp;
    write_file(tmp.path("in"), plain);
    // on_stdout chooses how the terminal is reached: as standard output under the operand "-", or
    // opened by its own name.
    struct Case {
        std::vector<std::string> args;
        bool on_stdout;
        std::string err; // empty: written
    } cases[] = {
        {{tmp.path("in"), "-"},
         true,
         "ztcompress: (standard output): will not write compressed data to a terminal; -f forces "
         "it\n"},
        {{"-f", tmp.path("in"), "-"}, true, ""},
        {{tmp.path("in"), ""},
         false,
         "ztcompress: TERMINAL: will not write compressed data to a terminal; -f forces it\n"},
    };
    for (Case &c : cases) {
        Terminal terminal;
        RunOptions options;
        if (c.on_stdout) {
            options.out_fd = terminal.fd();
        } else {
            // The name of the terminal is known only now, so the empty operand and the word
            // TERMINAL in the message are filled in here. That is why the loop takes its cases by
            // a reference that is not const.
            c.args[1] = terminal.name();
            c.err.replace(c.err.find("TERMINAL"), 8, terminal.name());
        }
        const RunResult r = ztc(c.args, options);
        EXPECT_EQ(r.status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(r.err, c.err);
        // A refused run must not have sent a single byte to the screen.
        EXPECT_EQ(as_bytes(terminal.written()), c.err.empty() ? compressed(plain) : Bytes{});
    }
}

TEST(Ztcompress, ShowsProgressOnlyOnATerminal)
{
    TempDir tmp;
    const Bytes plain = text_of_size(1 << 20);
    write_file(tmp.path("in"), plain);
    const std::string summary = tmp.path("in") + R"(: 1048576 bytes in, \d+ bytes out, ratio )"
                                                 R"(\d\.\d{3}, \d+\.\d MB/s\n)";
    // With -v the summary comes after the progress line has been erased. The pipe has no size to
    // count against, so its pattern is the one without a total.
    struct Case {
        std::vector<std::string> options;
        bool from_pipe;
        std::string pattern;
    } cases[] = {
        {{}, false, progress_known(tmp.path("in")) + kErased},
        {{}, true, progress_unknown(kStandardInput) + kErased},
        {{"-v"}, false, progress_known(tmp.path("in")) + kErased + summary},
        {{"-q"}, false, ""},
        {{"-v", "-q"}, false, ""},
    };
    for (const Case &c : cases) {
        Terminal terminal;
        RunOptions options;
        options.err_fd = terminal.fd();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.from_pipe ? "-" : tmp.path("in"), tmp.path("out")});
        // 60000 bytes, not the mebibyte of the file, because the pipe has to hold them all before
        // the run starts.
        if (c.from_pipe)
            options.in_fd = pipe_holding(text_of_size(60000));
        const RunResult r = ztc(args, options);
        if (c.from_pipe)
            close(options.in_fd);
        EXPECT_EQ(r.status, 0);
        const std::string shown = terminal.written();
        // regex_match covers the whole text, so an empty pattern demands that nothing at all was
        // shown.
        EXPECT_TRUE(std::regex_match(shown, std::regex(c.pattern))) << shown;
        // These runs do not use -f and would refuse an output left by the round before.
        unlink(tmp.path("out").c_str());
    }
}

TEST(Ztcompress, VerboseEndsWithASummary)
{
    TempDir tmp;
    const Bytes plain = text_of_size(100000);
    write_file(tmp.path("in"), plain);
    const RunResult r = ztc({"-v", tmp.path("in"), tmp.path("out")});
    EXPECT_EQ(r.status, 0);
    const long out = size_of(tmp.path("out"));
    char ratio[32];
    // The ratio is input over output with three decimals: 25000 bytes out would give 4.000. The
    // real size is taken from the file, so the summary is checked against what was written.
    std::snprintf(ratio, sizeof ratio, "%.3f", 100000.0 / static_cast<double>(out));
    const std::string expected = tmp.path("in") + ": 100000 bytes in, " + std::to_string(out) +
                                 " bytes out, ratio " + ratio + R"(, \d+\.\d MB/s\n)";
    // Standard error is no terminal here, so the summary has to stand alone, without progress
    // lines before it.
    EXPECT_TRUE(std::regex_match(r.err, std::regex(expected))) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Ztcompress, FailsOnAFullDiskAndRemovesWhatItCreated)
{
    TempDir tmp;
    write_file(tmp.path("in"), text_of_size(1 << 20));
    // The limit of 100000 bytes has to lie below the size of the compressed mebibyte, or the runs
    // under it would succeed.
    const RunOptions size_limit = wrapped({"prlimit", "--fsize=100000"});
    // existing says whether the output is there before the run, and so also whether it must be
    // there after it: a failed run removes only what it created.
    struct Case {
        std::vector<std::string> args;
        RunOptions options;
        bool existing;
        std::string err_path;
        std::string reason;
    } cases[] = {
        {{tmp.path("in"), "/dev/full"}, {}, false, "/dev/full", "No space left on device"},
        {{tmp.path("in"), "-"}, {}, false, "(standard output)", "No space left on device"},
        {{tmp.path("in"), tmp.path("out")}, size_limit, false, tmp.path("out"), "File too large"},
        // An output that the run did not create stays.
        {{"-f", tmp.path("in"), tmp.path("out")},
         size_limit,
         true,
         tmp.path("out"),
         "File too large"},
    };
    for (Case &c : cases) {
        if (c.existing)
            write_file(tmp.path("out"), as_bytes("older"));
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        // Only the case that writes to standard output gets this descriptor; the others name their
        // output as an operand.
        if (c.args[1] == "-")
            c.options.out_fd = full;
        const RunResult r = ztc(c.args, c.options);
        close(full);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ztcompress: " + c.err_path + ": " + c.reason + "\n");
        EXPECT_EQ(file_exists(tmp.path("out")), c.existing) << c.args[1];
        unlink(tmp.path("out").c_str());
    }
}

TEST(Ztcompress, RunningOutOfMemoryFailsAndRemovesTheOutput)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#endif
    TempDir tmp;
    // The address space of a run that has done everything but reading: the
    // program, its libraries and all that was allocated before the input.
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Started before the FIFO is opened for writing, since that open waits for this reader. With
    // no data yet, the run stops in its first read of the input.
    const pid_t pid = spawn(ZTCOMPRESS, {fifo, tmp.path("probe")});
    const int writer = open_writer(fifo);
    ASSERT_GE(writer, 0);
    ASSERT_TRUE(wait_until_in(pid, SYS_read));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    long kilobytes = 0;
    // The file is read word by word; the word after "VmSize:" is the size in kB. It must be read
    // while the run still waits, because closing the writer ends the input and lets the run
    // finish.
    for (std::string field; status >> field;)
        if (field == "VmSize:")
            status >> kilobytes;
    close(writer);
    ASSERT_EQ(wait_for(pid).status, 0);
    ASSERT_GT(kilobytes, 0);

    // Less than that: the last allocation (no smaller than 128 KiB) fails.
    write_file(tmp.path("in"), text_of_size(100000));
    // prlimit takes bytes: a measured 5000 kB gives (5000 - 32) * 1024 = 5087232. The cut is
    // smaller than that last allocation, so what comes before it still fits.
    const std::string limit = std::to_string((kilobytes - 32) * 1024);
    const RunResult r =
        ztc({tmp.path("in"), tmp.path("out")}, wrapped({"prlimit", "--as=" + limit}));
    EXPECT_EQ(r.status, 1);
    // The message names the input, not the output, and the output must be gone although it is not
    // named.
    EXPECT_EQ(r.err, "ztcompress: " + tmp.path("in") + ": Cannot allocate memory\n");
    EXPECT_FALSE(file_exists(tmp.path("out")));
}

// The signal ends the run, with the progress line erased, unless the caller
// ignored it.
TEST(Ztcompress, AFatalSignalRemovesTheOutputItCreatedAndEndsTheRun)
{
    // The last two cases are the exceptions: SIGHUP ignored by the caller, and an output that was
    // there before the run.
    struct Case {
        int sig;
        bool ignored; // by the caller, as nohup does
        bool existing;
    } cases[] = {
        {SIGHUP, false, false},    {SIGINT, false, false},  {SIGQUIT, false, false},
        {SIGTERM, false, false},   {SIGPIPE, false, false}, {SIGALRM, false, false},
        {SIGUSR1, false, false},   {SIGUSR2, false, false}, {SIGXCPU, false, false},
        {SIGVTALRM, false, false}, {SIGPROF, false, false}, {SIGHUP, true, false},
        {SIGTERM, false, true},
    };
    // 256 KiB is four times a default Linux pipe, so the write below can return only after the run
    // has taken at least 192 KiB.
    const Bytes plain = text_of_size(256 << 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        TempDir tmp;
        const std::string fifo = tmp.path("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        if (c.existing)
            write_file(tmp.path("out"), as_bytes("older"));
        // No core files from the signals that dump core.
        std::vector<std::string> wrapper = {"prlimit", "--core=0"};
        // An ignored signal stays ignored across exec, so the shell sets that up and then becomes
        // the program. The program and its arguments follow in the command line and arrive as $0
        // and $@.
        if (c.ignored)
            wrapper.insert(wrapper.end(), {"sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""});
        Terminal terminal;
        RunOptions options = wrapped(wrapper);
        options.err_fd = terminal.fd();
        // -f is passed in every case because one of them has an older output in place.
        const pid_t pid = spawn(ZTCOMPRESS, {"-f", fifo, tmp.path("out")}, options);
        // The input comes slowly: the run has taken most of it (all but what
        // a pipe holds) and waits for more when the signal comes.
        const int writer = open_writer(fifo);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, plain.data(), plain.size()), static_cast<ssize_t>(plain.size()));
        // Once the run is back in read with the pipe drained, the signal meets it at a known
        // point, after it has shown progress.
        ASSERT_TRUE(wait_until_in(pid, SYS_read));
        // The signal goes out before the writer is closed: the other way round, the run could
        // reach the end of its input and finish normally first.
        kill(pid, c.sig);
        close(writer);
        const RunResult r = wait_for(pid);
        if (c.ignored) {
            // The run goes on to the end of its input, which the close above brings, and ends as
            // if nothing had happened.
            EXPECT_EQ(r.status, 0);
        } else {
            EXPECT_EQ(r.signal, c.sig);
        }
        // The output remains if the run could finish it or if it is older than the run; in the
        // other cases it must be gone.
        EXPECT_EQ(file_exists(tmp.path("out")), c.ignored || c.existing);
        const std::string shown = terminal.written();
        EXPECT_TRUE(std::regex_match(shown, std::regex(progress_unknown(fifo) + kErased))) << shown;
    }
}

// Opening a FIFO (written only with -f) waits for a reader; a signal still
// ends the run.
TEST(Ztcompress, AnOutputThatWaitsForAReaderCanBeInterrupted)
{
    TempDir tmp;
    write_file(tmp.path("in"), as_bytes("data"));
    const std::string fifo = tmp.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = spawn(ZTCOMPRESS, {"-f", tmp.path("in"), fifo});
    ASSERT_TRUE(wait_until_in(pid, SYS_openat));
    kill(pid, SIGINT);
    EXPECT_EQ(wait_for(pid).signal, SIGINT);
    EXPECT_TRUE(file_exists(fifo));
}

TEST(Ztcompress, GivesTheSameBytesForEveryThreadCount)
{
    const Bytes plain = text_of_size(2 << 20);
    // The first word of each case is the level. The others are thread counts whose result is
    // compared with that of -T1 at the same level.
    const std::vector<std::string> cases[] = {{"-9", "-T2", "-T3"}, {"-1", "-T3"}};
    for (const std::vector<std::string> &c : cases) {
        const std::string &level = c[0];
        const Bytes one = packed_by_ztcompress(plain, {level, "-T1"});
        for (std::size_t k = 1; k < c.size(); ++k)
            EXPECT_EQ(packed_by_ztcompress(plain, {level, c[k]}), one) << level << c[k];
        TempDir tmp;
        write_file(tmp.path("packed"), one);
        // The other counts gave the same bytes, so decompressing this one file covers them all.
        ASSERT_EQ(ztd({tmp.path("packed"), tmp.path("back")}).status, 0);
        EXPECT_EQ(read_file(tmp.path("back")), plain);
    }
}

// An input that is a terminal never becomes the controlling terminal of a
// run that has none: it is opened with O_NOCTTY.
TEST(Ztcompress, ATerminalInputDoesNotBecomeTheControllingTerminal)
{
    TempDir tmp;
    Terminal terminal;
    // setsid puts the program in a new session with no controlling terminal. On Linux, the leader
    // of such a session gets one just by opening a terminal without O_NOCTTY.
    const pid_t pid = spawn("setsid", {ZTCOMPRESS, "-f", terminal.name(), tmp.path("out")});
    // Nothing is typed on the terminal, so the run waits in read with its input already open,
    // which is the moment to look.
    ASSERT_TRUE(wait_until_in(pid, SYS_read));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    // Reads seven words and keeps the last, since tty_nr is the seventh field of stat.
    for (int k = 0; k < 7 && stat >> field; ++k) {
    }
    EXPECT_EQ(field, "0"); // tty_nr: no controlling terminal
    // The terminal never ends the input, so the run has to be stopped by a signal.
    kill(pid, SIGTERM);
    EXPECT_EQ(wait_for(pid).signal, SIGTERM);
}
