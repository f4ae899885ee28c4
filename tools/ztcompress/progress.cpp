// The progress line on a terminal, and the one-line messages that erase it
// first.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ztcompress.h"

namespace
{

constexpr long kProgressIntervalNs = 250000000;
constexpr int kProgressMax = 78; // characters of the progress line at most
volatile sig_atomic_t progress_width; // characters of the progress line on show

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

} // namespace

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

int fail(const char *path, int error)
{
    erase_progress();
    std::fprintf(stderr, "ztcompress: %s: %s\n", path, std::strerror(error));
    return 1;
}

