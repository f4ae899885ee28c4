// ztcompress's progress line: the figures it shows, from a start set back
// in time, so that the expected values do not hang on how fast the test runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

#include "ztcompress.h"

namespace
{

// What show_progress writes to standard error, then the line erased.
std::string progress_line(unsigned long long bytes_in, unsigned long long bytes_out, off_t size,
                          long seconds_ago)
{
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const int saved = dup(STDERR_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    start.tv_sec -= seconds_ago;
    show_progress("data.bin", bytes_in, bytes_out, size, start);
    erase_progress();
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipe_fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t got; (got = read(pipe_fds[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(got));
    close(pipe_fds[0]);
    return text.substr(0, text.find('\r', 1));
}

} // namespace

// Half of the input read in 40 minutes and 20 seconds leaves as long again:
// a slip of the test's own seconds stays in the same ten, and both 40:2x
// figures would differ had the minutes or seconds been counted in 59s or
// 61s.  The figures in megabytes have one decimal.
TEST(Progress, KnownSizeShowsTheShareDoneAndTheTimeLeftInMinutes)
{
    const std::string line = progress_line(50'000'000, 12'340'000, 100'000'000, 2420);
    EXPECT_TRUE(std::regex_match(
        line,
        std::regex(
            R"(\rdata\.bin: 50\.0 of 100\.0 MB \(50%\) -> 12\.3 MB, 0\.0 MB/s, 40:2\d left)")))
        << line;
}

TEST(Progress, UnknownSizeShowsTheBytesAndTheRate)
{
    const std::string line = progress_line(200'000'000, 5'000'000, 0, 100);
    EXPECT_TRUE(
        std::regex_match(line, std::regex(R"(\rdata\.bin: 200\.0 MB read -> 5\.0 MB, 2\.0 MB/s)")))
        << line;
}

// A line is due once its time has passed, whatever the nanoseconds of the
// two times, and not before; the times lie far enough off that how fast
// the test runs does not matter.
TEST(Progress, IsDueOnceItsTimeHasPassed)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec past = {now.tv_sec - 1, 999999999};
    EXPECT_TRUE(due(&past));
    struct timespec future = {now.tv_sec + 3600, 0};
    EXPECT_FALSE(due(&future));
    EXPECT_EQ(future.tv_sec, now.tv_sec + 3600);
}
