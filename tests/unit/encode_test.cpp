/*
 * Checks ztencode on inputs from nothing to a megabyte: its files must decode to the input through
 * both decoders, the optimal parse must not lose to the greedy one, and chosen inputs must reach
 * expected sizes. The first two tests share the inputs of corpora(). The decoders take a bare
 * stream, so the header is checked apart and cut off.
 */
#include <gtest/gtest.h>

#include <string>

#include "memfile.h"
#include "plain_decode.h"
#include "samples.h"
#include "ztdecompress.h"
#include "ztencode.h"

namespace
{

struct Corpus {
    std::string name;
    Bytes data;
};

std::vector<Corpus> corpora()
{
    std::vector<Corpus> all;
    // The sizes lie around the shortest match (3), the longest (18) and the window (4096); 70000
    // makes the window wrap many times.
    for (const std::size_t size : {0u, 1u, 2u, 3u, 17u, 18u, 19u, 4095u, 4096u, 4097u, 70000u}) {
        const std::string s = std::to_string(size);
        all.push_back({"text " + s, text_data(size)});
        all.push_back({"random " + s, random_bytes(size, static_cast<unsigned>(size))});
        all.push_back({"binary " + s, binary_data(size)});
        all.push_back({"zeros " + s, Bytes(size, 0)});
        all.push_back({"spaces " + s, Bytes(size, ' ')});
        all.push_back({"period 3 " + s, [&] {
                           Bytes b(size);
                           for (std::size_t k = 0; k < size; ++k)
                               b[k] = static_cast<unsigned char>("abc"[k % 3]);
                           return b;
                       }()});
    }
    return all;
}

Bytes stream_part(const Bytes &file)
{
    // Needs a file of at least 16 bytes, or the range would start past its end.
    return Bytes(file.begin() + 16, file.end());
}

} // namespace

TEST(Ztencode, RoundTripsThroughBothDecoders)
{
    for (const Corpus &c : corpora()) {
        for (const ZtParse parse : {ZtParse::greedy, ZtParse::optimal}) {
            const Bytes file = ztencode(c.data.data(), c.data.size(), parse);
            // Fatal, because the lines below slice the file at byte 16.
            ASSERT_GE(file.size(), 16u);
            EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), Bytes(ztprefix, ztprefix + 16));
            const Decoded fast = fast_decode(stream_part(file));
            EXPECT_EQ(fast.result, 0) << c.name;
            EXPECT_TRUE(fast.output == c.data) << c.name;
            EXPECT_TRUE(plain_decode_bytes(stream_part(file)) == c.data) << c.name;
        }
    }
}

TEST(Ztencode, OptimalParseIsNeverLargerThanGreedy)
{
    for (const Corpus &c : corpora()) {
        const std::size_t greedy = ztencode(c.data.data(), c.data.size(), ZtParse::greedy).size();
        const std::size_t optimal = ztencode(c.data.data(), c.data.size(), ZtParse::optimal).size();
        // The file size is the parse's bit count rounded up to whole bytes, plus the header, and
        // the greedy parse is among the choices the optimal one weighs.
        EXPECT_LE(optimal, greedy) << c.name;
    }
}

TEST(Ztencode, UsesTheWindowsStartingContent)
{
    // 18 spaces can come from the starting window: one flag byte, one reference.
    const Bytes spaces(18, ' ');
    EXPECT_EQ(ztencode(spaces.data(), spaces.size(), ZtParse::greedy).size(), 16u + 3u);
    // The starting zeros are the oldest 18 bytes of the window, so this match needs the largest
    // distance, 4096.
    const Bytes zeros(18, 0);
    EXPECT_EQ(ztencode(zeros.data(), zeros.size(), ZtParse::greedy).size(), 16u + 3u);
}

TEST(Ztencode, CompressesRepetitiveDataTightly)
{
    // 1048576 bytes take 58255 references of 17 bits, about 123800 bytes with the header, against
    // a limit of 131072.
    const Bytes zeros(1 << 20, 0);
    // About 2 bytes and a flag bit for every 18 bytes.
    EXPECT_LT(ztencode(zeros.data(), zeros.size(), ZtParse::optimal).size(), (1u << 20) / 8);
}
