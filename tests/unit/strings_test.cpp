/*
 * Tests the byte-string helpers of shareunx, which work on unsigned char and answer comparisons
 * with the exact difference of two bytes, not just its sign. The tests pass literals through u and
 * use filler bytes or exact-size arrays to notice reads and writes past the end. For wmemcpy they
 * work out the expected bytes by way of a second buffer.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "shareunx.h"

using namespace shareunx;

namespace
{

const unsigned char *u(const char *s)
{
    return reinterpret_cast<const unsigned char *>(s);
}

} // namespace

TEST(Wstrcmp, AnswersTheDifferenceOfTheFirstDifferingUnsignedBytes)
{
    struct Case {
        const char *a;
        const char *b;
        int expected;
    } cases[] = {
        {"-s", "-s", 0},         {"", "", 0},        {"ab", "a", 98},
        {"", "a", -97},          {"\xE9", "a", 136}, {"a\xFF", "a\x01", 254},
        {"-S", "-s", 'S' - 's'},
    };
    // The terminating NUL takes part as 0: "ab" against "a" gives 98 - 0 = 98. The byte 0xE9
    // counts as 233, so against 'a' the result is 233 - 97 = 136.
    for (const Case &c : cases)
        EXPECT_EQ(wstrcmp(u(c.a), u(c.b)), c.expected) << c.a << " vs " << c.b;
}

TEST(Wstrncmp, ComparesAtMostCountBytes)
{
    struct Case {
        const char *a;
        const char *b;
        int count;
        int expected;
    } cases[] = {
        {"abc", "xyz", 0, 0},  {"abc", "xyz", -5, 0}, {"abc", "abd", 2, 0},
        {"abc", "abd", 3, -1}, {"ab", "ab", 10, 0},   {"\xFFKRV", "\xFFKRW", 4, -1},
        {"\xE9", "a", 1, 136},
    };
    for (const Case &c : cases)
        EXPECT_EQ(wstrncmp(u(c.a), u(c.b), c.count), c.expected) << c.a << " vs " << c.b;
}

TEST(Wstrncmp, ReadsNothingBeyondTheCount)
{
    // No terminator after the compared bytes: reading on would be caught by
    // the address sanitizer.
    unsigned char a[4] = {1, 2, 3, 4};
    unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(wstrncmp(a, b, 4), 0);
}

TEST(Wstrlen, CountsBytesBeforeTheNul)
{
    EXPECT_EQ(wstrlen(u("")), 0);
    EXPECT_EQ(wstrlen(u("abc")), 3);
    EXPECT_EQ(wstrlen(u("\xFF\x80")), 2);
}

TEST(Wstrcpy, CopiesTheBytesAndTheNul)
{
    unsigned char dst[8];
    std::memset(dst, 'z', sizeof dst);
    EXPECT_EQ(wstrcpy(dst, u("")), dst);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 'z');
    wstrcpy(dst, u("a\xE9"));
    // The fourth byte is still the filler, so nothing was written after the copied NUL.
    EXPECT_EQ(std::memcmp(dst, "a\xE9\0z", 4), 0);
}

TEST(Wmemcpy, MovesOverlappingRangesAsThroughASeparateBuffer)
{
    const unsigned char start[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        int dst;
        int src;
        std::uint16_t count;
    } cases[] = {{0, 5, 5}, {3, 0, 5}, {2, 2, 6}, {4, 1, 0}};
    for (const Case &c : cases) {
        unsigned char buf[10];
        unsigned char expected[10];
        std::memcpy(buf, start, sizeof buf);
        std::memcpy(expected, start, sizeof expected);
        unsigned char through[10];
        // Copying out first gives the right answer for overlaps. For {3, 0, 5} the buffer becomes
        // 0 1 2 0 1 2 3 4 8 9, whereas a plain forward copy would read bytes it had already
        // overwritten and repeat 0 1 2.
        std::memcpy(through, start + c.src, c.count);
        std::memcpy(expected + c.dst, through, c.count);
        EXPECT_EQ(wmemcpy(buf + c.dst, buf + c.src, c.count), buf + c.dst);
        EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0) << c.dst << " <- " << c.src;
    }
}

TEST(Wmemcpy, MovesUpTo65535BytesInOneCall)
{
    // The count is a 16-bit number, so 65535 is its largest value. The destination has one byte
    // more, which must stay 0.
    std::vector<unsigned char> src(65535, 0xAB);
    std::vector<unsigned char> dst(65536, 0);
    wmemcpy(dst.data(), src.data(), 65535);
    EXPECT_EQ(dst[65534], 0xAB);
    EXPECT_EQ(dst[65535], 0);
}
