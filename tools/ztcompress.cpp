// ztcompress [-1 ... -9] [-T N] [-f] [-q | -v] [--] INFILE OUTFILE
//
// Streams INFILE through the library's encoder into OUTFILE in fixed-size
// blocks, so memory stays flat for any input, pipes included.  An output that
// this run created is removed again when the run fails or is ended by a
// signal; one that it did not create (with -f) is left as it is.  The output
// is not reached through a link that another user planted in a public
// directory, and is locked against a second run.
#include <fcntl.h>
#include <getopt.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "shareunx.h"
#include "zt.h"

namespace
{

// Static, so that nothing but the library allocates during a run.
constexpr std::size_t kBlockSize = 1 << 17;
unsigned char in_block[kBlockSize];
unsigned char out_block[kBlockSize];

constexpr long kProgressIntervalNs = 250000000;
constexpr int kProgressMax = 78; // characters of the progress line at most

// What the signal handler needs; each value is set before the flag that
// makes the handler use it.
shareunx::output_entry output_entry{-1, "", -1, ""};
volatile sig_atomic_t output_fd = -1;
volatile sig_atomic_t remove_on_signal; // the output is ours and not yet complete
volatile sig_atomic_t progress_width;   // characters of the progress line on show

struct Options {
    int level = 9;
    unsigned threads = 0; // every core
    bool force = false;
    bool quiet = false;
    bool verbose = false;
    const char *in_path = nullptr;
    const char *out_path = nullptr;
};

struct Totals {
    unsigned long long in = 0;
    unsigned long long out = 0;
};

bool is_stdio(const char *path)
{
    return std::strcmp(path, "-") == 0;
}

// The descriptor an output path names: standard output for "-", the one of
// /dev/stdout or /dev/fd/N, else -1 for a file to open.
int output_descriptor(const char *path)
{
    return is_stdio(path) ? STDOUT_FILENO : shareunx::named_descriptor(path);
}

const char *input_name(const char *path)
{
    return is_stdio(path) ? "(standard input)" : path;
}

const char *output_name(const char *path)
{
    return is_stdio(path) ? "(standard output)" : path;
}

// Files whose bytes an overwrite would destroy, unlike devices such as
// /dev/null, terminals and pipes.
bool holds_data(const struct stat &st)
{
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

// ---- the command line ----

void print_synopsis(FILE *to)
{
    std::fputs("Usage: ztcompress [-1 ... -9] [-T N] [-f] [-q | -v] [--] INFILE OUTFILE\n"
               "       ztcompress -h | --help\n"
               "       ztcompress -V | --version\n",
               to);
}

void print_help()
{
    print_synopsis(stdout);
    std::fputs("Writes INFILE in the ZT Compressed format to OUTFILE.  A - for INFILE reads\n"
               "standard input; a - for OUTFILE writes standard output.\n"
               "\n"
               "  -1 ... -9      level: -1 is fastest, -9 (the default) gives the smallest output\n"
               "  -T N           use N worker threads; 0 (the default) means one per core\n"
               "  -f             overwrite an existing OUTFILE, write to a terminal\n"
               "  -q             print nothing but errors\n"
               "  -v             end with a summary: bytes in and out, ratio, speed\n"
               "  -h, --help     print this help and exit\n"
               "  -V, --version  print the version and exit\n"
               "\n"
               "Exit status: 0 when done, 1 on any error or refusal.\n",
               stdout);
}

int usage_error(const char *reason, const char *what)
{
    std::fprintf(stderr, "ztcompress: %s%s\n", reason, what);
    print_synopsis(stderr);
    return 1;
}

// A plain decimal number of threads, nothing else.
bool parse_threads(const char *text, unsigned *threads)
{
    if (*text < '0' || *text > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT_MAX)
        return false;
    *threads = static_cast<unsigned>(value);
    return true;
}

// Fills options; answers -1 to go on, or the exit status.
int parse_command_line(int argc, char **argv, Options *options)
{
    enum { kLongHelp = 256, kLongVersion };
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, kLongHelp},
        {"version", no_argument, nullptr, kLongVersion},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0; // our own messages, under the program's own name
    int c;
    while ((c = getopt_long(argc, argv, ":123456789T:fqvhV", long_options, nullptr)) != -1) {
        switch (c) {
        case 'T':
            if (!parse_threads(optarg, &options->threads))
                return usage_error("-T needs a number of threads, not ", optarg);
            break;
        case 'f':
            options->force = true;
            break;
        case 'q':
            options->quiet = true;
            options->verbose = false;
            break;
        case 'v':
            options->verbose = true;
            options->quiet = false;
            break;
        case 'h':
        case kLongHelp:
            print_help();
            return 0;
        case 'V':
        case kLongVersion:
            std::printf("ztcompress %s\n", zt_version());
            return 0;
        case ':':
            return usage_error("-T needs a number of threads", "");
        case '?':
            if (optopt > 0 && optopt < kLongHelp) {
                const char option[] = {'-', static_cast<char>(optopt), '\0'};
                return usage_error("unknown option ", option);
            }
            return usage_error("unknown option ", argv[optind - 1]);
        default: // a level
            options->level = c - '0';
            break;
        }
    }
    const int operands = argc - optind;
    if (operands == 0)
        return usage_error("missing INFILE and OUTFILE", "");
    if (operands == 1)
        return usage_error("missing OUTFILE after ", argv[optind]);
    if (operands > 2)
        return usage_error("one operand too many: ", argv[optind + 2]);
    options->in_path = argv[optind];
    options->out_path = argv[optind + 1];
    return -1;
}

// ---- progress ----

double seconds_since(const struct timespec &start)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double elapsed = static_cast<double>(now.tv_sec - start.tv_sec) +
                           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
    return elapsed > 1e-6 ? elapsed : 1e-6;
}

bool due(struct timespec *next)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec < next->tv_sec || (now.tv_sec == next->tv_sec && now.tv_nsec < next->tv_nsec))
        return false;
    next->tv_sec = now.tv_sec;
    next->tv_nsec = now.tv_nsec + kProgressIntervalNs;
    if (next->tv_nsec >= 1000000000) {
        next->tv_nsec -= 1000000000;
        ++next->tv_sec;
    }
    return true;
}

void write_stderr(const char *text, std::size_t length)
{
    while (length > 0) {
        const ssize_t put = write(STDERR_FILENO, text, length);
        if (put > 0) {
            text += put;
            length -= static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return; // a lost progress line is no reason to stop
        }
    }
}

// Overwrites the progress line with blanks; safe in a signal handler.
void erase_progress()
{
    const int width = progress_width;
    if (width == 0)
        return;
    progress_width = 0;
    char blanks[kProgressMax + 2];
    blanks[0] = '\r';
    std::memset(blanks + 1, ' ', static_cast<std::size_t>(width));
    blanks[width + 1] = '\r';
    write_stderr(blanks, static_cast<std::size_t>(width) + 2);
}

void show_progress(unsigned long long bytes_in, off_t in_size, const struct timespec &start)
{
    const double megabytes = static_cast<double>(bytes_in) / 1e6;
    const double rate = megabytes / seconds_since(start);
    char line[kProgressMax + 2]; // the leading carriage return and the NUL
    int length;
    if (in_size > 0) {
        unsigned long long percent = bytes_in * 100 / static_cast<unsigned long long>(in_size);
        if (percent > 100)
            percent = 100; // the file grew
        length = std::snprintf(line, sizeof line, "\rztcompress: %.1f MB read (%llu%%), %.1f MB/s",
                               megabytes, percent, rate);
    } else {
        length = std::snprintf(line, sizeof line, "\rztcompress: %.1f MB read, %.1f MB/s",
                               megabytes, rate);
    }
    if (length <= 1)
        return;
    int width = length - 1 > kProgressMax ? kProgressMax : length - 1;
    // Blanks over what is left of a longer line before.
    char blanks[kProgressMax];
    const int cover = progress_width > width ? progress_width - width : 0;
    std::memset(blanks, ' ', static_cast<std::size_t>(cover));
    write_stderr(line, static_cast<std::size_t>(width) + 1);
    write_stderr(blanks, static_cast<std::size_t>(cover));
    progress_width = width + cover;
}

// ---- files and signals ----

int fail(const char *path, int error)
{
    erase_progress();
    std::fprintf(stderr, "ztcompress: %s: %s\n", path, std::strerror(error));
    return 1;
}

void remove_output()
{
    shareunx::remove_output(output_entry, output_fd);
}

void on_fatal_signal(int sig)
{
    const int saved_errno = errno;
    erase_progress();
    if (remove_on_signal)
        remove_output();
    errno = saved_errno;
    // The handler was reset to the default: the signal, delivered again on
    // return, ends the process so that the caller sees it.
    raise(sig);
}

// The library's calls run with the fatal signals held back, so that worker
// threads it starts inherit a mask that sends every such signal to this
// thread, between two library calls.
sigset_t hold_fatal_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : shareunx::kFatalSignals)
        sigaddset(&set, sig);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &set, &old);
    return old;
}

void release_signals(const sigset_t &old)
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int open_input(const char *path)
{
    if (is_stdio(path))
        return STDIN_FILENO;
    return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
}

bool write_all(int fd, const unsigned char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            if (put == 0)
                errno = EIO;
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Opens the output without emptying it yet, creating it with mode 0600 when
// missing (*created tells which), locks it against other runs and tells the
// signal handler about it.  A link that another user planted in a public
// sticky directory is refused (EACCES).  A signal that comes meanwhile, even
// as a new output is created, is acted on once the handler knows what to
// remove; it cuts short an open that waits (for a FIFO's reader) with EINTR.
int take_output(const char *path, bool *created, struct stat *out_st)
{
    shareunx::defer_fatal_signals();
    *created = false;
    const bool named = output_descriptor(path) < 0;
    const int fd = named ? shareunx::open_output(path, &output_entry, created) : output_descriptor(path);
    // Locked before it is emptied, until it is complete: a second run must
    // neither cut this one's bytes short nor mix its own in.
    const bool taken = fd >= 0 && fstat(fd, out_st) == 0 &&
                       (!named || !S_ISREG(out_st->st_mode) || shareunx::lock_output(fd) == 0);
    const int error = errno;
    if (taken) {
        output_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0); // names the output after its close
        remove_on_signal = *created;
    }
    shareunx::act_on_deferred_signal();
    if (taken)
        return fd;
    if (fd >= 0 && named)
        close(fd);
    // Even a new output stays when the lock fails: the run that holds the
    // lock has opened it since, and is writing it.
    if (error == EWOULDBLOCK) {
        std::fprintf(stderr, "ztcompress: %s: in use by another ztcompress or ztdecompress\n",
                     path);
    } else {
        fail(output_name(path), error);
    }
    return -1;
}

// ---- the run ----

struct Run {
    const Options *options;
    int in_fd;
    int out_fd;
    off_t in_size; // 0 when unknown
    bool progress;
    Totals totals;
    struct timespec start;
};

int library_failure(const Run &run, int code)
{
    if (code == ZT_ERROR_NO_MEMORY)
        return fail(input_name(run.options->in_path), ENOMEM);
    erase_progress();
    std::fprintf(stderr, "ztcompress: %s: %s\n", input_name(run.options->in_path),
                 zt_error_string(code));
    return 1;
}

// Writes out what the encoder has put into out_block.
int flush(Run *run, zt_out *out)
{
    if (!write_all(run->out_fd, out_block, out->pos))
        return fail(output_name(run->options->out_path), errno);
    run->totals.out += out->pos;
    out->pos = 0;
    return 0;
}

// Hands one block to the encoder, writing every full output block.
int encode(Run *run, zt_encoder *encoder, zt_in *in, zt_out *out, int mode)
{
    for (;;) {
        const sigset_t mask = hold_fatal_signals();
        const int code = zt_encode(encoder, out, in, mode);
        release_signals(mask);
        if (code < 0)
            return library_failure(*run, code);
        if (code == ZT_OK)
            return 0;
        if (flush(run, out) != 0)
            return 1;
    }
}

int compress_stream(Run *run, zt_encoder *encoder)
{
    zt_out out{out_block, sizeof out_block, 0};
    struct timespec next_progress = run->start;
    for (;;) {
        const ssize_t got = read(run->in_fd, in_block, sizeof in_block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(input_name(run->options->in_path), errno);
        zt_in in{in_block, static_cast<std::size_t>(got), 0};
        const int mode = got == 0 ? ZT_FINISH : ZT_CONTINUE;
        if (encode(run, encoder, &in, &out, mode) != 0)
            return 1;
        if (got == 0)
            return flush(run, &out);
        run->totals.in += static_cast<unsigned long long>(got);
        if (run->progress && due(&next_progress))
            show_progress(run->totals.in, run->in_size, run->start);
    }
}

int compress_with_encoder(Run *run)
{
    sigset_t mask = hold_fatal_signals();
    zt_encoder *encoder = zt_encoder_new(run->options->level, 0);
    const int set = encoder == nullptr ? ZT_ERROR_NO_MEMORY
                                       : zt_encoder_set_threads(encoder, run->options->threads);
    release_signals(mask);
    const int status = set == ZT_OK ? compress_stream(run, encoder) : library_failure(*run, set);
    mask = hold_fatal_signals();
    zt_encoder_free(encoder);
    release_signals(mask);
    return status;
}

void print_summary(const Run &run)
{
    const double seconds = seconds_since(run.start);
    std::fprintf(stderr, "%s: %llu bytes in, %llu bytes out, ratio %.3f, %.1f MB/s\n",
                 input_name(run.options->in_path), run.totals.in, run.totals.out,
                 static_cast<double>(run.totals.in) / static_cast<double>(run.totals.out),
                 static_cast<double>(run.totals.in) / 1e6 / seconds);
}

// Refusals for an output that holds data: the input itself, or an existing
// file without -f.
int refuse_output(const Options &options, const struct stat &in_st, const struct stat &out_st,
                  bool existing)
{
    if (!holds_data(out_st))
        return 0;
    if (shareunx::same_file(out_st, in_st)) {
        std::fprintf(stderr, "ztcompress: %s and %s are the same file\n",
                     input_name(options.in_path), output_name(options.out_path));
        return 1;
    }
    if (existing && !options.force) {
        std::fprintf(stderr, "ztcompress: %s: already exists; -f overwrites it\n",
                     options.out_path);
        return 1;
    }
    return 0;
}

// Refusals that come before anything is opened for writing.  A link is not
// followed here: whether it may be is for the open to decide, and what stands
// behind it is checked once it is open.
int check_output_path(const Options &options, const struct stat &in_st)
{
    struct stat st;
    if (is_stdio(options.out_path) || lstat(options.out_path, &st) != 0 || S_ISLNK(st.st_mode))
        return 0;
    return refuse_output(options, in_st, st, true);
}

// Refusals for the opened output, before anything is written to it.
int check_output(const Options &options, const struct stat &in_st, const struct stat &out_st,
                 int out_fd, bool created)
{
    if (refuse_output(options, in_st, out_st, !created && output_descriptor(options.out_path) < 0) != 0)
        return 1;
    if (!options.force && isatty(out_fd)) {
        std::fprintf(stderr,
                     "ztcompress: %s: will not write compressed data to a terminal; -f forces it\n",
                     output_name(options.out_path));
        return 1;
    }
    return 0;
}

int compress_file(const Options &options)
{
    const char *in_name = input_name(options.in_path);
    const char *out_name = output_name(options.out_path);
    const int in_fd = open_input(options.in_path);
    struct stat in_st;
    if (in_fd < 0 || fstat(in_fd, &in_st) != 0)
        return fail(in_name, errno);
    if (S_ISDIR(in_st.st_mode))
        return fail(in_name, EISDIR);
    if (check_output_path(options, in_st) != 0)
        return 1;

    shareunx::catch_fatal_signals(on_fatal_signal);
    bool created = false;
    struct stat out_st;
    const int out_fd = take_output(options.out_path, &created, &out_st);
    if (out_fd < 0)
        return 1;
    // On failure an output that this run created is removed again.
    const auto give_up = [&] {
        remove_on_signal = 0;
        if (created)
            remove_output();
        return 1;
    };
    if (check_output(options, in_st, out_st, out_fd, created) != 0)
        return give_up();
    const bool named_regular = output_descriptor(options.out_path) < 0 && S_ISREG(out_st.st_mode);
    if (named_regular && !created && ftruncate(out_fd, 0) != 0)
        return fail(out_name, errno);

    Run run{};
    run.options = &options;
    run.in_fd = in_fd;
    run.out_fd = out_fd;
    run.in_size = S_ISREG(in_st.st_mode) ? in_st.st_size : 0;
    run.progress = !options.quiet && isatty(STDERR_FILENO);
    clock_gettime(CLOCK_MONOTONIC, &run.start);
    if (compress_with_encoder(&run) != 0)
        return give_up();
    if (named_regular && S_ISREG(in_st.st_mode))
        fchmod(out_fd, in_st.st_mode & 0777);
    if (close(out_fd) != 0) {
        fail(out_name, errno);
        return give_up();
    }
    remove_on_signal = 0;
    erase_progress();
    if (options.verbose)
        print_summary(run);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before anything is opened, so that no file of the run can take the
    // place of a closed one and receive messages or data meant for it.
    if (shareunx::open_std_fds() != 0)
        return fail("/dev/null", errno);
    Options options;
    const int status = parse_command_line(argc, argv, &options);
    if (status >= 0)
        return status;
    return compress_file(options);
}
