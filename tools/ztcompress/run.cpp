// One file's run: the input streamed through the library's encoder, or its
// decoder, into the output in fixed-size blocks, so memory stays flat for
// any input, pipes included.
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

// Takes one input through the checks, the coding and the placing of its output. process_file()
// looks at both paths and refuses bad pairs before it opens anything, then run_into() opens the
// output, streams the data and finishes the file; on a failure process_file() discards what was
// begun. The two static blocks are shared by all runs, so files must be handled one after another.
// Most steps return 0 or 1 and have already printed their message when they fail, so callers only
// pass the status on.
unsigned char in_block[kBlockSize];
unsigned char out_block[kBlockSize];

// Blocks the fatal signals around library calls, so the handler, which ends the process, does not
// cut in on this thread halfway through one. A thread created meanwhile inherits the mask and
// leaves these signals to the main thread. The returned mask must go back through
// release_signals().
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

// Restores the saved mask instead of unblocking the set, so a signal that was already blocked
// before stays blocked. One that arrived meanwhile is delivered here.
void release_signals(const sigset_t &old)
{
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int library_failure(const Run &run, int code)
{
    // Running out of memory is reported in the system's words, other codes in the library's.
    if (code == ZT_ERROR_NO_MEMORY)
        return fail(input_name(run.options->in_path), ENOMEM);
    return complain(input_name(run.options->in_path), zt_error_string(code));
}

// Returns the bytes read, which may be fewer than a full block, 0 at the end of the input, or -1
// once the error has been reported.
ssize_t read_block(Run *run)
{
    for (;;) {
        const ssize_t got = read(run->in_fd, in_block, sizeof in_block);
        if (got >= 0) {
            run->bytes_in += static_cast<unsigned long long>(got);
            return got;
        }
        if (errno != EINTR) {
            fail(input_name(run->options->in_path), errno);
            return -1;
        }
    }
}

int write_block(Run *run, std::size_t size)
{
    const unsigned char *data = out_block;
    // Counted before the descriptor is checked, so that testing and listing, which run with out_fd
    // -1, still learn the decoded size.
    run->bytes_out += size;
    if (run->out_fd < 0)
        return 0;
    while (size > 0) {
        const ssize_t put = write(run->out_fd, data, size);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so EIO stands in for it.
        if (put <= 0)
            return fail(output_name(run->options->out_path), put == 0 ? EIO : errno);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

void note_progress(Run *run, struct timespec *next)
{
    // due() moves the deadline when it answers true, so it is asked only when progress is shown.
    if (run->progress && due(next))
        show_progress(input_name(run->options->in_path), run->bytes_in, run->bytes_out,
                      run->in_size, run->start);
}

namespace
{

// Hands one block to the encoder, writing every full output block.
int encode(Run *run, zt_encoder *encoder, zt_in *in, zt_out *out, int mode)
{
    for (;;) {
        const sigset_t mask = hold_fatal_signals();
        const int code = zt_encode(encoder, out, in, mode);
        release_signals(mask);
        if (code < 0)
            return library_failure(*run, code);
        // ZT_OK ends this block's turn, and bytes still in the output block wait there for later
        // input. Any other code that is not negative means the output block has to be emptied
        // before the same input goes on.
        if (code == ZT_OK)
            return 0;
        if (write_block(run, out->pos) != 0)
            return 1;
        out->pos = 0;
    }
}

int compress_stream(Run *run, zt_encoder *encoder)
{
    // Kept across all input blocks, unlike the input descriptor below, so small results gather
    // into full writes.
    zt_out out{out_block, sizeof out_block, 0};
    struct timespec next_progress = run->start;
    for (;;) {
        const ssize_t got = read_block(run);
        if (got < 0)
            return 1;
        zt_in in{in_block, static_cast<std::size_t>(got), 0};
        // A read of 0 bytes finishes the stream, so an empty input also gets its ZT_FINISH call.
        // What then remains in the output block is written last.
        const int mode = got == 0 ? ZT_FINISH : ZT_CONTINUE;
        if (encode(run, encoder, &in, &out, mode) != 0)
            return 1;
        if (got == 0)
            return write_block(run, out.pos);
        note_progress(run, &next_progress);
    }
}

int compress_with_encoder(Run *run)
{
    sigset_t mask = hold_fatal_signals();
    zt_encoder *encoder = zt_encoder_new(run->options->level, 0);
    // A missing encoder is turned into a library code, so both ways the setup can fail share one
    // report.
    const int set = encoder == nullptr ? ZT_ERROR_NO_MEMORY
                                       : zt_encoder_set_threads(encoder, run->options->threads);
    release_signals(mask);
    const int status = set == ZT_OK ? compress_stream(run, encoder) : library_failure(*run, set);
    mask = hold_fatal_signals();
    zt_encoder_free(encoder);
    release_signals(mask);
    return status;
}

// The ratio is always how many times smaller the compressed side is.
void print_summary(const Run &run)
{
    const double seconds = seconds_since(run.start);
    const bool compressing = run.options->mode == Mode::compress;
    // Compressing 1000 bytes to 250 and decoding 250 back to 1000 both print 4.000. The speed,
    // however, counts bytes read in either direction.
    const double plain = static_cast<double>(compressing ? run.bytes_in : run.bytes_out);
    const double packed = static_cast<double>(compressing ? run.bytes_out : run.bytes_in);
    std::fprintf(stderr, "%s: %llu bytes in, %llu bytes out, ratio %.3f, %.1f MB/s\n",
                 input_name(run.options->in_path), run.bytes_in, run.bytes_out, plain / packed,
                 static_cast<double>(run.bytes_in) / 1e6 / seconds);
}

int refuse_terminal(const Options &options, int out_fd)
{
    // Only compressing is refused; decoded data may go to a terminal.
    if (options.force || options.mode != Mode::compress || !isatty(out_fd))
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
    if (out->named_fd >= 0) {
        // A duplicate, so that the end of this file's run closes only that:
        // the next file may write to the same descriptor.
        out->fd = fcntl(out->named_fd, F_DUPFD_CLOEXEC, 3);
        if (out->fd < 0)
            return fail(output_name(options.out_path), errno);
    }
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
    const int coded =
        options.mode == Mode::compress ? compress_with_encoder(&run) : decode_stream(&run);
    if (coded != 0)
        return 1;
    // All that the new file gets is set before the flush that --rm needs.
    carry_metadata(options, in_st, *out);
    const bool removing = options.remove_source && out->replacing;
    if ((removing && sync_new_output(*out, options.out_path) != 0) ||
        finish_output(options, out) != 0)
        return 1;
    erase_progress();
    if (options.verbose)
        print_summary(run);
    if (removing)
        return sync_output_folder(options.out_path) != 0 ? 1 : remove_source(options, in_st);
    if (options.remove_source && !options.quiet && !is_stdio(options.in_path))
        complain(options.in_path, "kept, as its output is not a regular file");
    return 0;
}

// The descriptor that the input's path names ("-", /dev/stdin, /dev/fd/N,
// ...), read as it stands, or -1 for a file to open.  A file found on a
// walk has its descriptor already, and its path is never looked up.
int input_descriptor(const Options &options)
{
    if (options.walked.in_fd >= 0)
        return options.walked.in_fd;
    const char *path = options.in_path;
    return is_stdio(path) ? STDIN_FILENO : shareunx::named_descriptor(path);
}

// The input's status, before anything is opened: 0, or 1 after a message.
int look_at_input(const Options &options, struct stat *st)
{
    const char *path = options.in_path;
    const int named = input_descriptor(options);
    const int looked = named >= 0 ? fstat(named, st) : stat(path, st);
    if (looked != 0)
        return fail(input_name(path), errno);
    if (S_ISDIR(st->st_mode))
        return fail(input_name(path), EISDIR);
    return 0;
}

} // namespace

int open_input(const Options &options, struct stat *st)
{
    // A descriptor named by a path is read through a duplicate, which shares
    // its offset and is closed after this file, leaving the inherited one
    // open for the next.
    const char *path = options.in_path;
    const int named = input_descriptor(options);
    const int fd = is_stdio(path) ? STDIN_FILENO
                   : named >= 0   ? fcntl(named, F_DUPFD_CLOEXEC, 0)
                                  : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fstat(fd, st) != 0) {
        fail(input_name(path), errno);
    } else if (S_ISDIR(st->st_mode)) {
        fail(input_name(path), EISDIR);
    } else {
        return fd;
    }
    if (fd > STDIN_FILENO)
        close(fd);
    return -1;
}

int refuse_terminal_input(const Options &options, int in_fd)
{
    // Covers testing and listing as well as decoding, as all of them read compressed data.
    if (options.force || options.mode == Mode::compress || !isatty(in_fd))
        return 0;
    return complain(input_name(options.in_path),
                    "will not read compressed data from a terminal; -f forces it");
}

int process_file(const Options &options)
{
    struct stat in_st;
    Output out;
    if (look_at_input(options, &in_st) != 0 || look_at_output_path(options, &out) != 0)
        return 1;
    if (out.found && refuse_output(options, in_st, out, out.seen, true) != 0)
        return 1;
    const int in_fd = open_input(options, &in_st);
    if (in_fd < 0)
        return 1;
    int status = refuse_terminal_input(options, in_fd);
    if (status == 0) {
        catch_signals();
        status = run_into(options, in_fd, in_st, &out);
        if (status != 0) {
            // What the run did not create is closed, not removed.
            if (!out.replacing && out.fd >= 0)
                close(out.fd);
            discard_output(&out);
        }
    }
    if (in_fd != STDIN_FILENO)
        close(in_fd);
    return status;
}
