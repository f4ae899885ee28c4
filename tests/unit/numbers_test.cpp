/*
 * Exercises the number and date helpers of shareunx: witoa, which writes decimal text through a
 * moving cursor, unixgtdat, which fills a date record from the clock, and parse_threads. The
 * digits helper runs witoa on a prefilled buffer and returns both the text and the distance the
 * cursor moved. One date test needs a pinned clock and skips itself without one; the other
 * compares with localtime_r.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "shareunx.h"

using namespace shareunx;

namespace
{

std::string digits(std::uint32_t value, std::ptrdiff_t *advanced)
{
    unsigned char buf[16];
    // The filler makes sure that a NUL found at the cursor was written by witoa and was not there
    // before.
    std::memset(buf, 'z', sizeof buf);
    unsigned char *cursor = buf;
    witoa(value, &cursor);
    *advanced = cursor - buf;
    EXPECT_EQ(*cursor, 0);
    return std::string(reinterpret_cast<char *>(buf));
}

} // namespace

TEST(Witoa, WritesDecimalDigitsAndLeavesTheCursorOnTheNul)
{
    struct Case {
        std::uint32_t value;
        const char *text;
    } cases[] = {{0, "0"},       {7, "7"},         {10, "10"},
                 {9999, "9999"}, {32767, "32767"}, {4294967295u, "4294967295"}};
    for (const Case &c : cases) {
        std::ptrdiff_t advanced = 0;
        EXPECT_EQ(digits(c.value, &advanced), c.text);
        EXPECT_EQ(advanced, static_cast<std::ptrdiff_t>(std::strlen(c.text)));
    }
}

TEST(Witoa, ContinuesBehindAnEarlierNumber)
{
    unsigned char buf[8];
    unsigned char *cursor = buf;
    witoa(12, &cursor);
    // The cursor stands on the NUL after "12", so the second number overwrites that NUL and the
    // text joins up as "1234", with the cursor at offset 4.
    witoa(34, &cursor);
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "1234");
    EXPECT_EQ(cursor, buf + 4);
}

// The clock is pinned by faketime from the test's CTest entry, which sets
// ZT_PINNED_CLOCK to the expected "year month day weekday hour minute second".
TEST(UnixgtdatPinned, MapsTheLocalTimeIntoTheRecord)
{
    const char *expected = std::getenv("ZT_PINNED_CLOCK");
    if (expected == nullptr)
        GTEST_SKIP() << "runs only under a pinned clock";
    unixdate date;
    unixgtdat(&date);
    char got[64];
    std::snprintf(got, sizeof got, "%u %u %u %u %u %u %u", date.year, date.month, date.day,
                  date.weekday, date.hour, date.minute, date.second);
    EXPECT_STREQ(got, expected);
}

TEST(Unixgtdat, AgreesWithTheLibrarysLocalTime)
{
    unixdate date;
    // Read before unixgtdat so that the two calls see nearly the same moment. Only year, month and
    // weekday are compared, as the seconds may move on in between.
    const std::time_t before = std::time(nullptr);
    unixgtdat(&date);
    std::tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(date.year, local.tm_year + 1900);
    // The record counts months from 0, as struct tm does, but holds the full year, hence the 1900
    // added above.
    EXPECT_EQ(date.month, local.tm_mon);
    EXPECT_LE(date.month, 11);
    EXPECT_EQ(date.weekday, local.tm_wday);
}

// A thread count as -T and ZT_THREADS give it: a plain decimal number that
// fits an unsigned, whatever errno held before.
TEST(ParseThreads, TakesOnlyAPlainDecimalNumberThatFits)
{
    const struct {
        const char *text;
        int result;
        unsigned threads;
    } cases[] = {
        {"0", 0, 0},
        {"007", 0, 7},
        {"4294967295", 0, 4294967295u},
        {"4294967296", -1, 99},
        {"99999999999999999999", -1, 99},
        {"", -1, 99},
        {"+1", -1, 99},
        {"-0", -1, 99},
        {" 1", -1, 99},
        {"1 ", -1, 99},
        {"0x10", -1, 99},
        {"1e3", -1, 99},
    };
    for (const auto &c : cases) {
        // The value 99 marks an untouched result: rows that expect -1 also expect 99, so a refused
        // text must not change the caller's count.
        unsigned threads = 99;
        errno = ERANGE;
        EXPECT_EQ(parse_threads(c.text, &threads), c.result) << '"' << c.text << '"';
        EXPECT_EQ(threads, c.threads) << '"' << c.text << '"';
    }
}
