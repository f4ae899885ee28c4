// What the levels make of their inputs, beyond a correct round trip: the
// size of each level's output, the window's farthest reach and the shortest
// matches; the bound of the one-shot encoder at the edge of size_t, and the
// memory that one encoding thread holds.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memfile.h"
#include "samples.h"
#include "zt.h"

namespace
{

constexpr std::size_t kHeader = 16;
constexpr std::size_t kMaxMatch = 18;

std::size_t compressed_size(const Bytes &plain, int level)
{
    Bytes out(zt_compress_bound(plain.size()));
    std::size_t written = 0;
    EXPECT_EQ(zt_compress(out.data(), out.size(), &written, plain.data(), plain.size(), level),
              ZT_OK);
    return written;
}

// A file of these items: one flag bit each, 8 bits a literal, 16 a reference.
std::size_t file_size(std::size_t literals, std::size_t references)
{
    return kHeader + literals + 2 * references + (literals + references + 7) / 8;
}

// Three-byte words from a small vocabulary, each followed by a random byte:
// nearly every repeat within the window is three bytes long.
Bytes three_byte_words(std::size_t size)
{
    const Bytes words = random_bytes(std::size_t{3} * 256, 5);
    const Bytes picks = random_bytes(size, 6);
    Bytes out;
    for (std::size_t k = 0; out.size() < size; k += 2) {
        const std::size_t word = std::size_t{3} * picks[k];
        out.insert(out.end(), words.begin() + static_cast<long>(word),
                   words.begin() + static_cast<long>(word + 3));
        out.push_back(picks[k + 1]);
    }
    out.resize(size);
    return out;
}

} // namespace

// Each level's size on two corpora of two blocks, within 1% of what it
// makes today; a level may be a little larger than the one before it (a lazy
// match can lose to a greedy one), never larger than 0.5%, and none is
// smaller than level 9.
TEST(ZtLevels, EachLevelKeepsItsSizeAndTheLevelsTheirOrder)
{
    const std::size_t size = 256 << 10;
    const struct {
        const char *name;
        Bytes plain;
        std::size_t sizes[9];
    } corpora[] = {
        {"text", text_data(size), {84031, 77928, 68350, 58338, 55107, 53787, 52573, 52421, 52151}},
        {"binary",
         binary_data(size),
         {93711, 94122, 93900, 93871, 93819, 71852, 71852, 71852, 71852}},
    };
    for (const auto &c : corpora) {
        std::size_t made[9];
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            const std::size_t expected = c.sizes[level - 1];
            made[level - 1] = compressed_size(c.plain, level);
            EXPECT_GE(made[level - 1] * 100, expected * 99);
            EXPECT_LE(made[level - 1] * 100, expected * 101);
        }
        for (int level = 2; level <= 9; ++level) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            EXPECT_LE(made[level - 1] * 1000, made[level - 2] * 1005);
            EXPECT_LE(made[8], made[level - 2]);
        }
    }
}

// Random bytes repeated with a period of exactly the window: every match
// reaches 4096 bytes back.  After the first period, all of it is references
// of the longest length at level 9, and nearly so at the others.
TEST(ZtLevels, EveryLevelReachesTheFarthestMatch)
{
    const std::size_t size = 64 << 10;
    const std::size_t period = 4096;
    const Bytes plain = periodic_data(size, period);
    const std::size_t best = file_size(period, (size - period + kMaxMatch - 1) / kMaxMatch);
    EXPECT_EQ(compressed_size(plain, 9), best);
    for (int level = 1; level <= 8; ++level)
        EXPECT_LE(compressed_size(plain, level) * 100, best * 110) << "level " << level;
}

// All literals would make 9/8 of the input; three-byte references bring it
// down to three quarters of that from level 2 on.
TEST(ZtLevels, LevelsFromTwoOnMakeThreeByteMatches)
{
    const Bytes plain = three_byte_words(64 << 10);
    const std::size_t literals_only = file_size(plain.size(), 0);
    for (int level = 2; level <= 9; ++level)
        EXPECT_LE(compressed_size(plain, level) * 4, literals_only * 3) << "level " << level;
}

// The bound is exact up to the largest size whose bound fits in size_t, and
// 0 (no bound) beyond it.
TEST(ZtLimits, CompressBoundAtTheEdgeOfSizeT)
{
    __extension__ typedef unsigned __int128 Wide;
    const auto exact = [](std::size_t size) { return Wide{kHeader} + size + (Wide{size} + 7) / 8; };
    // The largest size whose exact bound fits.
    std::size_t edge = static_cast<std::size_t>((Wide{SIZE_MAX} - kHeader) * 8 / 9) - 8;
    while (exact(edge + 1) <= SIZE_MAX)
        ++edge;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, edge - 8,
          edge - 1, edge, edge + 1, edge + 8, SIZE_MAX - 16, SIZE_MAX}) {
        const Wide bound = exact(size);
        EXPECT_EQ(zt_compress_bound(size), bound <= SIZE_MAX ? static_cast<std::size_t>(bound) : 0)
            << size;
    }
}

// Memory stays flat: with one thread the encoder holds one block in hand,
// however much input one call gives it.
TEST(ZtLimits, OneThreadHoldsTheSameMemoryForAnyInput)
{
    const auto held_while_encoding = [](const Bytes &plain) {
        Bytes out(zt_compress_bound(plain.size()));
        const auto in_use = [] {
            const struct mallinfo2 m = mallinfo2();
            return m.uordblks + m.hblkhd;
        };
        const std::size_t before = in_use();
        zt_encoder *e = zt_encoder_new(9, 0);
        zt_out o{out.data(), out.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        EXPECT_EQ(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
        const std::size_t held = in_use() - before;
        zt_encoder_free(e);
        return held;
    };
    const Bytes small = text_data(64 << 10);
    const Bytes large = text_data((6 << 17) + 5);
    held_while_encoding(small); // once, for what the C library sets up at first
    EXPECT_EQ(held_while_encoding(large), held_while_encoding(small));
}
