// One run of ztcompress: the input streamed through the library's encoder
// into the output in fixed-size blocks, so memory stays flat for any input,
// pipes included.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "shareunx.h"
#include "zt.h"
#include "ztcompress.h"

namespace
{

// Static, so that nothing but the library allocates during a run.
constexpr std::size_t kBlockSize = 1 << 17;
unsigned char in_block[kBlockSize];
unsigned char out_block[kBlockSize];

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

// The descriptor that the input's path names ("-", /dev/stdin, /dev/fd/N,
// ...), read as it stands, or -1 for a file to open.
int input_descriptor(const char *path)
{
    return is_stdio(path) ? STDIN_FILENO : shareunx::named_descriptor(path);
}

int open_input(const char *path, int named)
{
    return named >= 0 ? named : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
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

struct Totals {
    unsigned long long in = 0;
    unsigned long long out = 0;
};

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

// The input's status, by its path, before anything is opened: a FIFO is
// not opened before it is known not to be the output too.
int look_at_input(const char *path, int named, struct stat *st)
{
    const int looked = named >= 0 ? fstat(named, st) : stat(path, st);
    if (looked != 0)
        return fail(input_name(path), errno);
    if (S_ISDIR(st->st_mode))
        return fail(input_name(path), EISDIR);
    return 0;
}

int refuse_terminal(const Options &options, int out_fd)
{
    if (options.force || !isatty(out_fd))
        return 0;
    std::fprintf(stderr,
                 "ztcompress: %s: will not write compressed data to a terminal; -f forces it\n",
                 output_name(options.out_path));
    return 1;
}

int run_into(const Options &options, int in_fd, const struct stat &in_st, Output *out)
{
    if (open_output_file(options, out) != 0)
        return 1;
    // What was opened may not be what was looked at: check it again.
    if (refuse_output(options, in_st, *out, out->st, false) != 0 ||
        refuse_terminal(options, out->fd) != 0)
        return 1;
    Run run{};
    run.options = &options;
    run.in_fd = in_fd;
    run.out_fd = out->fd;
    run.in_size = S_ISREG(in_st.st_mode) ? in_st.st_size : 0;
    run.progress = !options.quiet && isatty(STDERR_FILENO);
    clock_gettime(CLOCK_MONOTONIC, &run.start);
    if (compress_with_encoder(&run) != 0 || finish_output(options, in_st, out) != 0)
        return 1;
    erase_progress();
    if (options.verbose)
        print_summary(run);
    return 0;
}

} // namespace

int compress_file(const Options &options)
{
    struct stat in_st;
    Output out;
    const int in_named = input_descriptor(options.in_path);
    if (look_at_input(options.in_path, in_named, &in_st) != 0 ||
        look_at_output_path(options, &out) != 0)
        return 1;
    if (out.found && refuse_output(options, in_st, out, out.seen, true) != 0)
        return 1;
    const int in_fd = open_input(options.in_path, in_named);
    if (in_fd < 0 || fstat(in_fd, &in_st) != 0)
        return fail(input_name(options.in_path), errno);
    if (S_ISDIR(in_st.st_mode))
        return fail(input_name(options.in_path), EISDIR);
    catch_signals();
    if (run_into(options, in_fd, in_st, &out) != 0) {
        discard_output(&out);
        return 1;
    }
    return 0;
}
