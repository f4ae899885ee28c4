// The progress line on a terminal, and the one-line messages that erase it
// first.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ztcompress.h"

namespace
{

// A quarter of a second. It must not exceed one second, because due() carries at most one second
// over into tv_sec.
constexpr long kProgressIntervalNs = 250000000;
constexpr int kProgressMax = 78; // characters of the progress line at most
// Zero means that no line is on show. The fatal-signal handler reads and clears this through
// erase_progress(), hence the volatile sig_atomic_t.
volatile sig_atomic_t progress_width; // characters of the progress line on show

// Uses plain write() rather than stdio because erase_progress() also runs inside the signal
// handler. A short write goes on with the remaining bytes.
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
    // The floor lets callers divide by the result even right after the start.
    return elapsed > 1e-6 ? elapsed : 1e-6;
}

bool due(struct timespec *next)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec < next->tv_sec || (now.tv_sec == next->tv_sec && now.tv_nsec < next->tv_nsec))
        return false;
    // The next deadline counts from now, not from the old deadline, so a long stall is not
    // followed by a burst of updates. A deadline equal to the start time makes the first call
    // answer true.
    next->tv_sec = now.tv_sec;
    next->tv_nsec = now.tv_nsec + kProgressIntervalNs;
    // For example, 900000000 + 250000000 gives 1150000000, which becomes 150000000 in the next
    // second.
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
    // Room for a carriage return, up to kProgressMax blanks and a second carriage return, which
    // leaves the cursor at the start of the line.
    char blanks[kProgressMax + 2];
    blanks[0] = '\r';
    std::memset(blanks + 1, ' ', static_cast<std::size_t>(width));
    blanks[width + 1] = '\r';
    write_stderr(blanks, static_cast<std::size_t>(width) + 2);
}

namespace
{

// Megabytes with one decimal.
double megabytes(unsigned long long bytes)
{
    return static_cast<double>(bytes) / 1e6;
}

} // namespace

void show_progress(const char *name, unsigned long long bytes_in, unsigned long long bytes_out,
                   off_t in_size, const struct timespec &start)
{
    // An in_size of 0 means the size is unknown, as for a pipe; then neither a percentage nor a
    // time left is shown.
    const double seconds = seconds_since(start);
    const double rate = megabytes(bytes_in) / seconds;
    char figures[kProgressMax + 1];
    int length;
    if (in_size > 0) {
        const auto size = static_cast<unsigned long long>(in_size);
        const unsigned long long done = bytes_in < size ? bytes_in : size; // the file may grow
        // Assumes the average rate so far holds: 30 of 120 MB after 10 seconds gives 10 * 90 / 30,
        // so 30 seconds left.
        const double left = done > 0 ? seconds * static_cast<double>(size - done) /
                                            static_cast<double>(done)
                                      : 0;
        const auto left_seconds = static_cast<unsigned long>(std::lround(left));
        length = std::snprintf(figures, sizeof figures,
                               ": %.1f of %.1f MB (%llu%%) -> %.1f MB, %.1f MB/s, %lu:%02lu left",
                               megabytes(bytes_in), megabytes(size), done * 100 / size,
                               megabytes(bytes_out), rate, left_seconds / 60, left_seconds % 60);
    } else {
        length = std::snprintf(figures, sizeof figures, ": %.1f MB read -> %.1f MB, %.1f MB/s",
                               megabytes(bytes_in), megabytes(bytes_out), rate);
    }
    // snprintf returns the length it needed, so this also drops figures that were cut short. Past
    // this point at least one column is left for the name.
    if (length <= 0 || length >= kProgressMax)
        return;
    // The name takes what room is left, its end when it is too long.
    char line[kProgressMax + 2]; // the leading carriage return and the NUL
    const std::size_t room = static_cast<std::size_t>(kProgressMax - length);
    const std::size_t name_length = std::strlen(name);
    const char *dots = "";
    const char *shown = name;
    if (name_length > room) {
        dots = room > 3 ? "..." : "";
        // With 60 characters of figures, room is 18: a name of 30 characters shows as three dots
        // and its last 15, filling all 78 columns.
        shown = name + name_length - (room - std::strlen(dots));
    }
    const int width = std::snprintf(line, sizeof line, "\r%s%s%s", dots, shown, figures) - 1;
    // Blanks over what is left of a longer line before.
    char blanks[kProgressMax];
    // If 70 columns were on show and the new line takes 62, 8 blanks follow and the recorded width
    // stays 70, so a later erase still covers everything.
    const int cover = progress_width > width ? progress_width - width : 0;
    std::memset(blanks, ' ', static_cast<std::size_t>(cover));
    write_stderr(line, static_cast<std::size_t>(width) + 1);
    write_stderr(blanks, static_cast<std::size_t>(cover));
    progress_width = width + cover;
}

// The caller passes errno by value, so the writes that erase the progress line cannot change which
// error is reported.
int fail(const char *path, int error)
{
    return complain(path, std::strerror(error));
}

// The result is 1 in every case, so callers can return it directly as the file's status or combine
// it into the run's.
int complain(const char *path, const char *text)
{
    erase_progress();
    std::fprintf(stderr, "ztcompress: %s: %s\n", path, text);
    return 1;
}

