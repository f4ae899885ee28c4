// zt_encoder_flush: everything taken goes out but for the last flag group's
// fewer than eight items, the stream decodes to its input, and its bytes
// depend on where the flushes fall and on nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "memfile.h"
#include "plain_decode.h"
#include "samples.h"
#include "streams.h"
#include "zt.h"
#include "zt_parse.h"

namespace
{

constexpr std::size_t kBlock = zt::kBlockSize;
// Seven items of the longest kind.
constexpr std::size_t kHeldMost = std::size_t{7} * zt::kMaxMatch;

Bytes slice(const Bytes &b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

Bytes raw_part(const Bytes &file)
{
    return slice(file, 16, file.size());
}

void append(Bytes &to, const Bytes &from, std::size_t n)
{
    to.insert(to.end(), from.begin(), from.begin() + static_cast<long>(n));
}

// Text, then records, then noise: every kind of item on both sides of the
// flushes.
Bytes mixed(std::size_t size)
{
    Bytes b = text_data(size / 2);
    const Bytes records = binary_data(size / 3);
    const Bytes noise = random_bytes(size - b.size() - records.size(), 31);
    b.insert(b.end(), records.begin(), records.end());
    b.insert(b.end(), noise.begin(), noise.end());
    return b;
}

// How a stream is fed: pieces of input of at most max_in bytes, output
// buffers of at most max_out bytes (both drawn from rng); at each flush
// point, zt_encoder_flush until it answers ZT_OK, or, when `once`, a single
// call with one byte of room, after which the stream simply goes on.
struct Feed {
    std::size_t max_in;
    std::size_t max_out;
    unsigned threads;
    bool once;
};

struct Flushed {
    Bytes file;
    std::vector<std::size_t> delivered; // file bytes out when each flush answered ZT_OK
};

// Encodes plain with a flush at each offset of `at` (ascending), to the end.
Flushed encode_flushed(const Bytes &plain, int level, unsigned flags,
                       const std::vector<std::size_t> &at, const Feed &feed, std::mt19937 &rng)
{
    zt_encoder *e = zt_encoder_new(level, flags);
    EXPECT_EQ(zt_encoder_set_threads(e, feed.threads), ZT_OK);
    Flushed result;
    Bytes piece(feed.max_out);
    const auto room = [&] { return std::size_t{1} + rng() % feed.max_out; };
    std::size_t pos = 0;
    for (std::size_t k = 0; k <= at.size(); ++k) {
        const std::size_t end = k < at.size() ? at[k] : plain.size();
        const bool last = k == at.size();
        while (pos < end || last) {
            const std::size_t n = std::min<std::size_t>(end - pos, 1 + rng() % feed.max_in);
            zt_in in{plain.data() + pos, n, 0};
            const bool finish = last && pos + n == end;
            int rc;
            do {
                zt_out o{piece.data(), room(), 0};
                rc = zt_encode(e, &o, &in, finish ? ZT_FINISH : ZT_CONTINUE);
                append(result.file, piece, o.pos);
                EXPECT_TRUE(rc == ZT_OK || (rc == ZT_MORE_OUTPUT && o.pos == o.size)) << rc;
            } while (rc == ZT_MORE_OUTPUT);
            EXPECT_EQ(in.pos, in.size);
            pos += n;
            if (finish)
                break;
        }
        if (last)
            break;
        int rc;
        do {
            zt_out o{piece.data(), feed.once ? 1 : room(), 0};
            rc = zt_encoder_flush(e, &o);
            append(result.file, piece, o.pos);
            EXPECT_TRUE(rc == ZT_OK || (rc == ZT_MORE_OUTPUT && o.pos == o.size)) << rc;
        } while (rc == ZT_MORE_OUTPUT && !feed.once);
        if (rc == ZT_OK)
            result.delivered.push_back(result.file.size());
    }
    zt_encoder_free(e);
    return result;
}

// The items of a raw stream from byte `from`, a flag byte, whose output
// begins at `out`: how many it takes to reach `target` output bytes, or -1
// when the items do not end there.
int items_to_reach(const Bytes &stream, std::size_t from, std::size_t out, std::size_t target)
{
    int items = 0;
    std::size_t k = from;
    while (out < target) {
        if (k >= stream.size())
            return -1;
        const unsigned flags = stream[k++];
        for (int bit = 0; bit < 8 && out < target; ++bit, ++items) {
            const bool literal = (flags >> bit & 1u) != 0;
            if (k + (literal ? 1 : 2) > stream.size())
                return -1;
            out += literal ? 1 : (stream[k + 1] & 0x0Fu) + 3;
            k += literal ? 1 : 2;
        }
    }
    return out == target ? items : -1;
}

} // namespace

TEST(ZtEncodeFlush, AFirstFlushEndsTheStreamAsTheEndOfInputWould)
{
    // Up to the first flush, the items are those of a one-shot call on the
    // input so far: the flush delivers all of them but the last, short flag
    // group, which the stream completes afterwards.
    const Bytes plain = mixed(2 * kBlock + 4000);
    std::mt19937 rng(1);
    const std::size_t points[] = {0,           1,           17,          18,
                                  4095,        kBlock - 1,  kBlock,      kBlock + 1,
                                  kBlock + 16, kBlock + 17, kBlock + 18, 2 * kBlock + 3};
    for (int level = 1; level <= 9; ++level)
        for (const std::size_t at : points) {
            const std::string what =
                "level " + std::to_string(level) + ", flush at " + std::to_string(at);
            const Flushed f =
                encode_flushed(plain, level, 0, {at}, Feed{50000, 30000, 1, false}, rng);
            const Bytes prefix = compress(slice(plain, 0, at), level);
            ASSERT_EQ(f.delivered.size(), 1u) << what;
            const std::size_t out = f.delivered[0];
            ASSERT_LE(out, prefix.size()) << what;
            EXPECT_TRUE(slice(prefix, 0, out) == slice(f.file, 0, out)) << what;
            const Bytes held = slice(prefix, out, prefix.size());
            const Bytes decoded = plain_decode_bytes(slice(f.file, 16, out));
            const int items = items_to_reach(raw_part(prefix), out - 16, decoded.size(), at);
            EXPECT_TRUE(items >= 0 && items < 8) << what << ": " << items << " items held";
            EXPECT_EQ(held.empty(), items == 0) << what;
            EXPECT_TRUE(plain_decode_bytes(raw_part(f.file)) == plain) << what;
        }
}

TEST(ZtEncodeFlush, EveryFlushHoldsBackFewerThanEightItems)
{
    // After each flush, what has gone out decodes to the input up to a few
    // items before the flush point, and those items come first afterwards.
    const Bytes plain = mixed(3 * kBlock);
    std::mt19937 rng(2);
    std::vector<std::size_t> at = {5, 100, 4096, 4097, 70000, kBlock + 2, kBlock + 2, kBlock + 9};
    for (std::size_t k = 0; k < 40; ++k)
        at.push_back(kBlock + 10 + rng() % (2 * kBlock - 20));
    std::sort(at.begin(), at.end());
    for (const int level : {1, 2, 4, 6, 8, 9})
        for (const unsigned flags : {0u, unsigned{ZT_RAW}}) {
            const std::string what =
                "level " + std::to_string(level) + ", flags " + std::to_string(flags);
            const Flushed f =
                encode_flushed(plain, level, flags, at, Feed{9000, 5000, 1, false}, rng);
            const Bytes stream = flags == ZT_RAW ? f.file : raw_part(f.file);
            const std::size_t header = flags == ZT_RAW ? 0 : 16;
            ASSERT_EQ(f.delivered.size(), at.size()) << what;
            for (std::size_t k = 0; k < at.size(); ++k) {
                const Bytes out = slice(stream, 0, f.delivered[k] - header);
                const Bytes decoded = plain_decode_bytes(out);
                ASSERT_LE(decoded.size(), at[k]) << what;
                EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), plain.begin())) << what;
                const int items = items_to_reach(stream, out.size(), decoded.size(), at[k]);
                EXPECT_TRUE(items >= 0 && items < 8)
                    << what << ", flush " << k << " at " << at[k] << ": " << items;
            }
            EXPECT_TRUE(plain_decode_bytes(stream) == plain) << what;
            std::mt19937 pieces(3);
            EXPECT_TRUE(decode_in_pieces(
                            f.file, flags, what, [&] { return std::size_t{1} + pieces() % 9000; },
                            [&] { return std::size_t{1} + pieces() % 9000; }) == plain)
                << what;
        }
}

TEST(ZtEncodeFlush, FlushCallsAndTheirAnswers)
{
    const Bytes plain = text_data(3000);
    unsigned char dst[64];
    // Before any input: the header alone, or nothing without it; a second
    // flush with nothing new delivers nothing; the stream has begun.
    for (const unsigned flags : {0u, unsigned{ZT_RAW}}) {
        zt_encoder *e = zt_encoder_new(5, flags);
        zt_out o{dst, sizeof dst, 0};
        EXPECT_EQ(zt_encoder_flush(e, &o), ZT_OK);
        EXPECT_EQ(o.pos, flags == ZT_RAW ? 0u : 16u);
        EXPECT_EQ(zt_encoder_flush(e, &o), ZT_OK);
        EXPECT_EQ(o.pos, flags == ZT_RAW ? 0u : 16u);
        EXPECT_EQ(zt_encoder_set_threads(e, 2), ZT_ERROR_ARGUMENT);
        zt_encoder_free(e);
    }

    // A byte of room a call: ZT_MORE_OUTPUT until all is out.
    zt_encoder *e = zt_encoder_new(5, 0);
    zt_in in{plain.data(), plain.size(), 0};
    zt_out header{dst, 16, 0};
    ASSERT_EQ(zt_encode(e, &header, &in, ZT_CONTINUE), ZT_OK);
    ASSERT_EQ(in.pos, in.size);
    Bytes file(dst, dst + 16);
    int rc;
    do {
        zt_out one{dst, 1, 0};
        rc = zt_encoder_flush(e, &one);
        file.insert(file.end(), dst, dst + one.pos);
        EXPECT_EQ(one.pos, 1u);
    } while (rc == ZT_MORE_OUTPUT);
    EXPECT_EQ(rc, ZT_OK);
    // Nothing new: nothing more.
    zt_out again{dst, sizeof dst, 0};
    EXPECT_EQ(zt_encoder_flush(e, &again), ZT_OK);
    EXPECT_EQ(again.pos, 0u);
    const Bytes decoded = plain_decode_bytes(raw_part(file));
    EXPECT_GE(decoded.size() + kHeldMost, plain.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), plain.begin()));

    // Refused calls change nothing.
    unsigned char guard[8];
    std::memset(guard, 0xA5, sizeof guard);
    zt_out bad_position{guard, 4, 5};
    zt_out no_buffer{nullptr, 4, 0};
    EXPECT_EQ(zt_encoder_flush(nullptr, &again), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_encoder_flush(e, nullptr), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_encoder_flush(e, &bad_position), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_encoder_flush(e, &no_buffer), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(bad_position.pos, 5u);
    EXPECT_EQ(no_buffer.pos, 0u);

    // Once ZT_FINISH is given: refused, while the end is being delivered
    // and after it.
    zt_in rest{plain.data(), 0, 0};
    zt_out one{dst, 1, 0};
    ASSERT_EQ(zt_encode(e, &one, &rest, ZT_FINISH), ZT_MORE_OUTPUT);
    file.insert(file.end(), dst, dst + one.pos);
    zt_out room{dst, sizeof dst, 0};
    EXPECT_EQ(zt_encoder_flush(e, &room), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(room.pos, 0u);
    do {
        zt_out o{dst, sizeof dst, 0};
        rc = zt_encode(e, &o, &rest, ZT_FINISH);
        file.insert(file.end(), dst, dst + o.pos);
    } while (rc == ZT_MORE_OUTPUT);
    EXPECT_EQ(rc, ZT_OK);
    EXPECT_EQ(zt_encoder_flush(e, &room), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(room.pos, 0u);
    EXPECT_TRUE(plain_decode_bytes(raw_part(file)) == plain);

    // After a reset, a new stream: flushes work again.
    EXPECT_EQ(zt_encoder_reset(e), ZT_OK);
    zt_out fresh{dst, sizeof dst, 0};
    EXPECT_EQ(zt_encoder_flush(e, &fresh), ZT_OK);
    EXPECT_EQ(fresh.pos, 16u);
    zt_encoder_free(e);
}

TEST(ZtEncodeFlush, AFlushDuringTheFinishIsRefused)
{
    // ZT_FINISH given with too little room for the file: blocks are still
    // to be coded (input not yet taken, or queued for the workers) when
    // the flush comes.  It changes nothing, and the finish goes on to the
    // file of a one-shot call.
    const Bytes plain = mixed(3 * kBlock + 5);
    const Bytes expected = compress(plain, 7);
    for (const unsigned threads : {1u, 3u}) {
        zt_encoder *e = zt_encoder_new(7, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
        Bytes file(zt_compress_bound(plain.size()));
        zt_in in{plain.data(), plain.size(), 0};
        zt_out o{file.data(), 64, 0};
        ASSERT_EQ(zt_encode(e, &o, &in, ZT_FINISH), ZT_MORE_OUTPUT) << threads;
        unsigned char dst[64];
        zt_out room{dst, sizeof dst, 0};
        EXPECT_EQ(zt_encoder_flush(e, &room), ZT_ERROR_ARGUMENT) << threads;
        EXPECT_EQ(room.pos, 0u) << threads;
        o.size = file.size();
        EXPECT_EQ(zt_encode(e, &o, &in, ZT_FINISH), ZT_OK) << threads;
        file.resize(o.pos);
        EXPECT_TRUE(file == expected) << threads;
        zt_encoder_free(e);
    }
}

// The threads' tests; the ThreadSanitizer build runs these.
TEST(ZtEncodeThreads, FlushedBytesDependOnTheFlushPointsAlone)
{
    // The same flush points give the same bytes for every thread count,
    // split of the input, size of output buffer, and when a flush is left
    // unfinished and the stream simply goes on.
    const Bytes plain = mixed(5 * kBlock + 333);
    std::mt19937 rng(4);
    const std::vector<std::size_t> at = {
        1000, kBlock + 17, kBlock + 17, 2 * kBlock + 1, 3 * kBlock, 3 * kBlock + 40000, 5 * kBlock};
    for (const int level : {1, 6, 9}) {
        const Bytes expected =
            encode_flushed(plain, level, 0, at, Feed{1 << 20, 1 << 20, 1, false}, rng).file;
        EXPECT_TRUE(plain_decode_bytes(raw_part(expected)) == plain) << level;
        EXPECT_FALSE(expected == compress(plain, level)) << level;
        const Feed feeds[] = {{300000, 70000, 2, false},   {5000, 5000, 3, false},
                              {100000, 1 << 20, 8, false}, {20000, 3000, 0, false},
                              {7000, 9000, 1, true},       {70000, 20000, 3, true}};
        for (const Feed &feed : feeds) {
            const std::string what = "level " + std::to_string(level) + ", " +
                                     std::to_string(feed.threads) + " threads, pieces " +
                                     std::to_string(feed.max_in) + (feed.once ? ", once" : "");
            EXPECT_TRUE(encode_flushed(plain, level, 0, at, feed, rng).file == expected) << what;
        }
    }
}

TEST(ZtEncodeThreads, AFlushWaitsForTheWorkers)
{
    // Many blocks queued at once, then a flush with room for all: every
    // block is packed before it answers.
    const Bytes plain = mixed(6 * kBlock + 5);
    for (const unsigned threads : {2u, 4u}) {
        zt_encoder *e = zt_encoder_new(9, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
        Bytes out(zt_compress_bound(plain.size()));
        zt_out o{out.data(), out.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        ASSERT_EQ(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
        ASSERT_EQ(zt_encoder_flush(e, &o), ZT_OK);
        const Bytes decoded = plain_decode_bytes(slice(out, 16, o.pos));
        EXPECT_GE(decoded.size() + kHeldMost, plain.size()) << threads;
        EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), plain.begin())) << threads;
        zt_encoder_free(e);
    }
}
