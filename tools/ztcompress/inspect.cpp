// -t and -l: each file decoded to its end with the bytes only counted.
// There is no checksum: -t catches a foreign header and a cut that the
// bytes show (decoding.cpp), not damaged bytes, which decode to other bytes.
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "ztcompress.h"

namespace
{

void report(const Options &options, const Run &run, Listing *totals)
{
    const double ratio = static_cast<double>(run.bytes_out) / static_cast<double>(run.bytes_in);
    const char *name = input_name(options.in_path);
    if (options.mode == Mode::test) {
        if (options.verbose)
            std::fprintf(stderr, "%s: %llu bytes decode to %llu, ratio %.3f: OK\n", name,
                         run.bytes_in, run.bytes_out, ratio);
        return;
    }
    if (totals->files == 0 && !options.quiet)
        std::printf("  compressed      decoded  ratio  name\n");
    std::printf("%12llu %12llu %6.3f  %s\n", run.bytes_in, run.bytes_out, ratio, name);
    ++totals->files;
    totals->compressed += run.bytes_in;
    totals->decoded += run.bytes_out;
}

} // namespace

int inspect_file(const Options &options, Listing *totals)
{
    struct stat st;
    const int fd = open_input(options, &st);
    if (fd < 0)
        return 1;
    int status = refuse_terminal_input(options, fd);
    if (status == 0) {
        Run run{};
        run.options = &options;
        run.in_fd = fd;
        run.out_fd = -1;
        run.in_size = S_ISREG(st.st_mode) ? st.st_size : 0;
        run.progress = !options.quiet && isatty(STDERR_FILENO);
        clock_gettime(CLOCK_MONOTONIC, &run.start);
        catch_signals(); // the progress line goes at a signal
        status = decode_stream(&run);
        erase_progress();
        if (status == 0)
            report(options, run, totals);
    }
    if (fd != STDIN_FILENO)
        close(fd);
    return status;
}

void print_list_total(const Options &options, const Listing &totals)
{
    if (totals.files < 2 || options.quiet)
        return;
    std::printf("%12llu %12llu %6.3f  (total)\n", totals.compressed, totals.decoded,
                static_cast<double>(totals.decoded) / static_cast<double>(totals.compressed));
}
