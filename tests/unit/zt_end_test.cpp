// zt_decode_end: where a stream may end, held to a reading of the format
// that walks the items one by one, for cuts at every byte of streams from
// every level, in any split and on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "harness.h"
#include "memfile.h"
#include "plain_decode.h"
#include "samples.h"
#include "streams.h"
#include "zt.h"
#include "zt_decode_threads.h"

namespace
{

// What zt_decode_end must say of a file that stops after size bytes.
int expected_end(const Bytes &file, std::size_t size)
{
    if (size < 10)
        return ZT_ERROR_NOT_FORMAT;
    if (size < 16 || ends_visibly_cut(file.data() + 16, size - 16))
        return ZT_ERROR_CUT;
    return ZT_OK;
}

// Decodes the first size bytes of file in pieces of up to max_piece bytes
// into rooms of up to max_room, on threads threads, then ends the input;
// answers zt_decode_end's code and the output.
int end_after(const Bytes &file, std::size_t size, std::mt19937 &rng, std::size_t max_piece,
              std::size_t max_room, unsigned threads, Bytes *output)
{
    zt_decoder *d = zt_decoder_new(0);
    EXPECT_EQ(zt_decoder_set_threads(d, threads), ZT_OK);
    if (threads > 1)
        zt::decoder_set_chunk(d, std::size_t{64} << 10);
    const Bytes prefix(file.begin(), file.begin() + static_cast<long>(size));
    *output = decode_in_pieces(
        d, prefix, "first " + std::to_string(size) + " bytes",
        [&] { return 1 + rng() % max_piece; }, [&] { return 1 + rng() % max_room; });
    int rc;
    do {
        unsigned char room[7];
        zt_out out{room, 1 + rng() % sizeof room, 0};
        rc = zt_decode_end(d, &out);
        output->insert(output->end(), room, room + out.pos);
    } while (rc == ZT_MORE_OUTPUT);
    zt_decoder_free(d);
    return rc;
}

bool starts_with(const Bytes &whole, const Bytes &part)
{
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

} // namespace

TEST(ZtDecodeEnd, FindsEveryVisibleCutAndRefusesNoWholeLookingEnd)
{
    for (const bool text : {true, false}) {
        const Bytes plain = text ? text_data(3000) : binary_data(3000);
        for (int level = 1; level <= 9; ++level) {
            const Bytes file = compress(plain, level);
            const std::string name =
                (text ? "text" : "binary") + std::string(" at level ") + std::to_string(level);
            ASSERT_EQ(expected_end(file, file.size()), ZT_OK) << name;
            std::mt19937 rng(static_cast<unsigned>(level));
            std::size_t cut = 0;
            std::size_t whole = 0;
            for (std::size_t size = 0; size <= file.size(); ++size) {
                Bytes output;
                const int expected = expected_end(file, size);
                // One piece, the fast paths' way, and small pieces and rooms.
                EXPECT_EQ(end_after(file, size, rng, file.size() + 1, 1 << 16, 1, &output),
                          expected)
                    << name << ", " << size << " bytes in one piece";
                EXPECT_TRUE(starts_with(plain, output)) << name << ", " << size << " bytes";
                EXPECT_EQ(end_after(file, size, rng, 40, 30, 1, &output), expected)
                    << name << ", " << size << " bytes in pieces";
                EXPECT_TRUE(starts_with(plain, output)) << name << ", " << size << " bytes";

                Bytes one_shot(plain.size());
                std::size_t written = 1;
                EXPECT_EQ(
                    zt_decompress(one_shot.data(), one_shot.size(), &written, file.data(), size),
                    expected)
                    << name << ", " << size << " bytes at once";
                EXPECT_EQ(written, expected == ZT_OK ? output.size() : 0u) << name << size;
                (expected == ZT_OK ? whole : cut) += size >= 16;
            }
            // Both kinds of end occur often enough to have been judged.
            EXPECT_GT(cut, file.size() / 20) << name;
            EXPECT_GT(whole, file.size() / 20) << name;
        }
    }
}

// Streams longer than the window, each cut in its last 400 bytes and
// decoded in one call with room for all of it, so that the whole-group
// paths (the vector path among them, once a call has made a window of
// output) carry the decoder up to the careful path's last items.
TEST(ZtDecodeEnd, FindsEveryVisibleCutAfterTheWholeGroupPaths)
{
    for (const bool text : {true, false}) {
        const Bytes plain = text ? text_data(40000) : binary_data(40000);
        for (int level = 1; level <= 9; ++level) {
            const Bytes file = compress(plain, level);
            const std::string name =
                (text ? "text" : "binary") + std::string(" at level ") + std::to_string(level);
            std::size_t cut = 0;
            for (std::size_t size = file.size() - 400; size <= file.size(); ++size) {
                zt_decoder *d = zt_decoder_new(0);
                Bytes output(plain.size());
                zt_in in{file.data(), size, 0};
                zt_out out{output.data(), output.size(), 0};
                ASSERT_EQ(zt_decode(d, &out, &in), ZT_OK) << name << ", " << size << " bytes";
                const int expected = expected_end(file, size);
                EXPECT_EQ(zt_decode_end(d, &out), expected) << name << ", " << size << " bytes";
                output.resize(out.pos);
                EXPECT_TRUE(starts_with(plain, output)) << name << ", " << size << " bytes";
                cut += expected == ZT_ERROR_CUT;
                zt_decoder_free(d);
            }
            EXPECT_GT(cut, 40u) << name;
            EXPECT_LT(cut, 360u) << name;
        }
    }
}

TEST(ZtDecodeEnd, JudgesTheEndAfterRoundsOnSeveralThreads)
{
    const Bytes plain = text_data(std::size_t{600} << 10);
    const Bytes file = compress(plain, 6);
    std::mt19937 rng(3);
    for (std::size_t back = 0; back < 300; ++back) {
        const std::size_t size = file.size() - back;
        Bytes output;
        EXPECT_EQ(end_after(file, size, rng, file.size(), std::size_t{1} << 20, 2, &output),
                  expected_end(file, size))
            << size << " bytes";
        EXPECT_TRUE(starts_with(plain, output)) << size << " bytes";
    }
}

TEST(ZtDecodeEnd, HandsOutWhatIsHeldBackBeforeItJudges)
{
    // A literal, then a reference of 18 bytes: "a" 19 times.
    const Bytes file = [] {
        Bytes f = compress(Bytes{}, 9);
        f.insert(f.end(), {0x01, 'a', 0xEE, 0xFF});
        return f;
    }();
    zt_decoder *d = zt_decoder_new(0);
    unsigned char room[4];
    zt_in in{file.data(), file.size(), 0};
    zt_out out{room, sizeof room, 0};
    ASSERT_EQ(zt_decode(d, &out, &in), ZT_MORE_OUTPUT);
    Bytes output(room, room + out.pos);
    int rc;
    int calls = 0;
    do {
        out = zt_out{room, 1, 0};
        rc = zt_decode_end(d, &out);
        output.insert(output.end(), room, room + out.pos);
        EXPECT_EQ(out.pos, 1u);
        ++calls;
    } while (rc == ZT_MORE_OUTPUT);
    EXPECT_EQ(rc, ZT_OK);
    EXPECT_EQ(calls, 15);
    EXPECT_TRUE(output == Bytes(19, 'a'));
    zt_decoder_free(d);
}

TEST(ZtDecodeEnd, EndsTheStreamUntilAReset)
{
    const Bytes whole = compress(as_bytes("abcdefgh"), 9);
    const Bytes cut(whole.begin(), whole.end() - 1);
    unsigned char buf[16];
    const unsigned char more = 'x';
    for (const Bytes *file : {&whole, &cut}) {
        const int verdict = file == &whole ? ZT_OK : ZT_ERROR_CUT;
        zt_decoder *d = zt_decoder_new(0);
        zt_in in{file->data(), file->size(), 0};
        zt_out out{buf, sizeof buf, 0};
        ASSERT_EQ(zt_decode(d, &out, &in), ZT_OK);

        // A refused call neither ends nor judges the stream.
        zt_out bad{buf, 1, 2};
        EXPECT_EQ(zt_decode_end(nullptr, &out), ZT_ERROR_ARGUMENT);
        EXPECT_EQ(zt_decode_end(d, nullptr), ZT_ERROR_ARGUMENT);
        EXPECT_EQ(zt_decode_end(d, &bad), ZT_ERROR_ARGUMENT);
        zt_in nothing{nullptr, 0, 0};
        EXPECT_EQ(zt_decode(d, &out, &nothing), ZT_OK);

        EXPECT_EQ(zt_decode_end(d, &out), verdict);
        EXPECT_EQ(zt_decode_end(d, &out), verdict);
        // After the end no byte is taken; a cut is sticky.
        zt_in after{&more, 1, 0};
        EXPECT_EQ(zt_decode(d, &out, &after), verdict == ZT_OK ? ZT_ERROR_ARGUMENT : verdict);
        EXPECT_EQ(after.pos, 0u);
        EXPECT_EQ(zt_decode(d, &out, &nothing), verdict);

        EXPECT_EQ(zt_decoder_reset(d), ZT_OK);
        in = zt_in{whole.data(), whole.size(), 0};
        out = zt_out{buf, sizeof buf, 0};
        EXPECT_EQ(zt_decode(d, &out, &in), ZT_OK);
        EXPECT_EQ(zt_decode_end(d, &out), ZT_OK);
        EXPECT_TRUE(Bytes(buf, buf + out.pos) == as_bytes("abcdefgh"));
        zt_decoder_free(d);
    }
}

TEST(ZtDecodeEnd, AnEmptyInputIsWholeOnlyWithoutAHeader)
{
    unsigned char buf[1];
    for (const unsigned flags : {0u, unsigned{ZT_RAW}}) {
        zt_decoder *d = zt_decoder_new(flags);
        zt_out out{buf, sizeof buf, 0};
        EXPECT_EQ(zt_decode_end(d, &out), flags == ZT_RAW ? ZT_OK : ZT_ERROR_NOT_FORMAT);
        // The end counts as the stream's beginning.
        EXPECT_EQ(zt_decoder_set_threads(d, 2),
                  flags == ZT_RAW ? ZT_ERROR_ARGUMENT : ZT_ERROR_NOT_FORMAT);
        zt_decoder_free(d);
    }
}
