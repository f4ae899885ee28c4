// The decoder on several threads, held to the byte-at-a-time decoder for
// every thread count and split, with chunks small enough that a stream of a
// few hundred KiB is cut many times.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "memfile.h"
#include "plain_decode.h"
#include "streams.h"
#include "tasks.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_thread.h"

namespace
{

// The smallest chunk the decoder takes: cuts every 64 KiB or less.
constexpr std::size_t kSmallChunk = std::size_t{64} << 10;

// Text-like plain bytes: words from a small vocabulary, so that references
// reach far back and chain through each other.
Bytes text_plain(std::mt19937 &rng, std::size_t size)
{
    static const char *const words[] = {"the ",   "window ", "of ",   "decoder ", "and ",
                                        "reads ", "bytes ",  "each ", "group\n",  "flag "};
    Bytes out;
    while (out.size() < size) {
        const char *w = words[rng() % 10];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(size);
    return out;
}

Bytes random_plain(std::mt19937 &rng, std::size_t size)
{
    Bytes out(size);
    for (unsigned char &byte : out)
        byte = static_cast<unsigned char>(rng());
    return out;
}

// Long runs of a few bytes: each chunk stays marked from its first item on.
Bytes runs_plain(std::mt19937 &rng, std::size_t size)
{
    Bytes out;
    while (out.size() < size)
        out.insert(out.end(), 1 + rng() % 100000, static_cast<unsigned char>(rng() % 4));
    out.resize(size);
    return out;
}

// A raw stream of `literals` literal bytes, then groups of references only:
// every later byte comes from the first ones through chains of references
// that cross every cut.
Bytes literals_then_references(std::mt19937 &rng, std::size_t literals, std::size_t groups)
{
    Bytes stream;
    for (std::size_t k = 0; k < literals; ++k) {
        if (k % 8 == 0)
            stream.push_back(0xFF);
        stream.push_back(static_cast<unsigned char>(rng()));
    }
    while (stream.size() % 9 != 0) // the last group of literals, whole
        stream.push_back(static_cast<unsigned char>(rng()));
    for (std::size_t g = 0; g < groups; ++g) {
        stream.push_back(0x00);
        for (int item = 0; item < 8; ++item) {
            stream.push_back(static_cast<unsigned char>(rng()));
            stream.push_back(static_cast<unsigned char>(rng()));
        }
    }
    return stream;
}

Bytes raw(const Bytes &file)
{
    return Bytes(file.begin() + 16, file.end());
}

// A decoder for raw streams on `threads` threads with chunks of `chunk`
// bytes (0: the library's own).
zt_decoder *threaded_decoder(unsigned threads, std::size_t chunk)
{
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    EXPECT_EQ(zt_decoder_set_threads(d, threads), ZT_OK);
    zt::decoder_set_chunk(d, chunk);
    return d;
}

// Decodes input in pieces of next_in() bytes, each call with next_out()
// bytes of room, holding every call to the streaming contract.
Bytes decode_threaded(const Bytes &input, unsigned threads, std::size_t chunk,
                      const std::string &name, const std::function<std::size_t()> &next_in,
                      const std::function<std::size_t()> &next_out)
{
    zt_decoder *d = threaded_decoder(threads, chunk);
    Bytes output = decode_in_pieces(d, input, name, next_in, next_out);
    zt_decoder_free(d);
    return output;
}

// In one call with room for all of it.
Bytes whole(const Bytes &input, unsigned threads, std::size_t chunk, const std::string &name)
{
    const std::size_t size = input.size();
    return decode_threaded(
        input, threads, chunk, name, [size] { return size; }, [size] { return size * 9 + 16; });
}

struct Case {
    std::string name;
    Bytes stream; // raw
};

std::vector<Case> cases()
{
    std::mt19937 rng(23);
    std::vector<Case> all;
    all.push_back({"text", raw(compressed(text_plain(rng, 700000)))});
    all.push_back({"random data", raw(compressed(random_plain(rng, 300000)))});
    all.push_back({"runs", raw(compressed(runs_plain(rng, 900000)))});
    all.push_back({"random stream", random_stream(rng, 200000, 200)});
    all.push_back({"chains of references", literals_then_references(rng, 5000, 8000)});
    return all;
}

unsigned workers_running()
{
    return tasks_named("zt-decode");
}

void wait_until_no_worker()
{
    wait_until_no_task_named("zt-decode");
}

} // namespace

TEST(ZtDecodeThreads, SameBytesForEveryThreadCountAndSplit)
{
    std::mt19937 rng(5);
    const auto any = [&rng] { return std::size_t{1} + rng() % 300000; };
    const auto big = [&rng] { return std::size_t{100000} + rng() % 400000; };
    const auto small = [&rng] { return std::size_t{1} + rng() % 5000; };
    const struct {
        const char *what;
        std::function<std::size_t()> in, out;
    } splits[] = {{"any pieces", any, any}, {"big room", small, big}, {"big input", big, small}};
    for (const Case &c : cases()) {
        const Bytes expected = plain_decode_bytes(c.stream);
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            for (const std::size_t chunk : {kSmallChunk, std::size_t{100000}, std::size_t{0}}) {
                const std::string name = c.name + ", " + std::to_string(threads) +
                                         " threads, chunk " + std::to_string(chunk);
                EXPECT_TRUE(whole(c.stream, threads, chunk, name) == expected) << name;
                for (const auto &split : splits)
                    EXPECT_TRUE(decode_threaded(c.stream, threads, chunk, name, split.in,
                                                split.out) == expected)
                        << name << ", " << split.what;
            }
        }
    }
}

TEST(ZtDecodeThreads, ACallWithRoomIsSharedOut)
{
    // A round hands all its chunks but the first to the threads, so with
    // input and room for many chunks in one call most of them go; none
    // with one thread, or with room for less than a round.
    std::mt19937 rng(8);
    const Bytes stream = raw(compressed(text_plain(rng, 700000)));
    const std::size_t chunks = 700000 / kSmallChunk;
    const struct {
        unsigned threads;
        std::size_t room;
        std::size_t least, most;
    } rows[] = {{1, 1 << 20, 0, 0},
                {2, 1 << 20, chunks / 2, chunks},
                {3, 1 << 20, chunks / 2, chunks},
                {8, 1 << 20, chunks / 2, chunks},
                {2, 4000, 0, 0}};
    for (const auto &row : rows) {
        const std::string name =
            std::to_string(row.threads) + " threads, room " + std::to_string(row.room);
        zt_decoder *d = threaded_decoder(row.threads, kSmallChunk);
        EXPECT_TRUE(decode_in_pieces(
                        d, stream, name, [] { return std::size_t{1} << 20; },
                        [&row] { return row.room; }) == plain_decode_bytes(stream))
            << name;
        EXPECT_GE(zt::decoder_chunks_handed_out(d), row.least) << name;
        EXPECT_LE(zt::decoder_chunks_handed_out(d), row.most) << name;
        zt_decoder_free(d);
    }
}

namespace
{

struct Scanned {
    std::size_t bytes, chunks;
};

// Decodes stream through d in pieces of `in` bytes with `room` bytes of
// output a call, and, when `empty`, a call with no input after each piece;
// answers how many output bytes the scans walked and how many chunks the
// workers were handed meanwhile.
Scanned scan_of(zt_decoder *d, const Bytes &stream, std::size_t in, std::size_t room, bool empty,
                const std::string &name)
{
    const Scanned before{zt::decoder_bytes_scanned(d), zt::decoder_chunks_handed_out(d)};
    Bytes output;
    Bytes buffer(room);
    const auto call = [&](zt_in *piece) {
        int rc;
        do {
            zt_out o{buffer.data(), buffer.size(), 0};
            rc = zt_decode(d, &o, piece);
            output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<long>(o.pos));
        } while (rc == ZT_MORE_OUTPUT);
        EXPECT_EQ(rc, ZT_OK) << name;
    };
    for (std::size_t pos = 0; pos < stream.size(); pos += in) {
        zt_in piece{stream.data() + pos, std::min(in, stream.size() - pos), 0};
        call(&piece);
        zt_in none{nullptr, 0, 0};
        if (empty)
            call(&none);
    }
    EXPECT_TRUE(output == plain_decode_bytes(stream)) << name;
    return {zt::decoder_bytes_scanned(d) - before.bytes,
            zt::decoder_chunks_handed_out(d) - before.chunks};
}

// The same on a new decoder on 2 threads with chunks of `chunk` bytes (0:
// the library's).
Scanned scan_of(const Bytes &stream, std::size_t chunk, std::size_t in, std::size_t room,
                bool empty, const std::string &name)
{
    zt_decoder *d = threaded_decoder(2, chunk);
    const Scanned s = scan_of(d, stream, in, room, empty, name);
    zt_decoder_free(d);
    return s;
}

} // namespace

TEST(ZtDecodeThreads, NoScanWhereACallCannotHoldARound)
{
    // A round needs 64 KiB of output in whole groups (with the library's
    // chunks), and one that would start the first worker a whole chunk of
    // 512 KiB while the stream has made less: a call whose room holds no
    // more, as ztcat's, or whose input cannot make that much, is decoded as
    // on one thread without a look at its groups.  Before a stream has
    // made output, its input may make 144 bytes for each 17.
    std::mt19937 rng(10);
    const Bytes longer = raw(compressed(text_plain(rng, 1500000)));
    const Bytes shorter = raw(compressed(text_plain(rng, 500000)));
    const std::size_t round = std::size_t{64} << 10;
    const std::size_t chunk = std::size_t{512} << 10;
    const struct {
        const Bytes &stream;
        std::size_t in, room;
        bool scans;
    } rows[] = {{longer, 1 << 20, round, false},
                // A call may first deliver a reference's bytes held back.
                {longer, 1 << 20, round + 144 + 17, true},
                // Shorter than a chunk: only a first call might make one.
                {shorter, (chunk / 144) * 17 - 1, 1 << 20, false},
                {shorter, (chunk / 144) * 17, 1 << 20, true},
                {shorter, 1 << 20, chunk + 143, false},
                {shorter, 1 << 20, chunk + 144, true}};
    for (const auto &row : rows) {
        const std::string name = std::to_string(row.stream.size()) + " bytes in pieces of " +
                                 std::to_string(row.in) + ", room " + std::to_string(row.room);
        EXPECT_EQ(scan_of(row.stream, 0, row.in, row.room, false, name).bytes != 0, row.scans)
            << name;
    }
}

TEST(ZtDecodeThreads, TheScanGoesWhereItsInputCanMakeARound)
{
    // Once a stream has made output, a call's input is judged by the
    // output that the stream's last call made of its input: 8 KB pieces of
    // data that does not compress make too little for a round and are not
    // scanned, also with calls between them that only ask for output;
    // pieces that make enough are, and their rounds go to the workers.
    std::mt19937 rng(17);
    const Bytes noise = raw(compressed(random_plain(rng, 3000000)));
    const Bytes runs = raw(compressed(runs_plain(rng, 3000000)));
    const Bytes text = raw(compressed(text_plain(rng, 3000000)));
    const std::size_t piece = 8192;
    // The first call of a stream is judged at the most groups can make: a
    // round of the small chunks might fit in 8192 bytes of input.
    const struct {
        const char *what;
        const Bytes &stream;
        std::size_t chunk;
        bool empty;
        bool shared;
        std::size_t most_scanned; // bytes, where nothing is shared
    } rows[] = {{"noise", noise, 0, false, false, 0},
                {"noise", noise, kSmallChunk, false, false, piece},
                {"noise and empty calls", noise, kSmallChunk, true, false, piece},
                {"text", text, 0, false, false, 0},
                {"text", text, kSmallChunk, false, true, 0},
                {"runs", runs, 0, false, true, 0},
                {"runs", runs, kSmallChunk, false, true, 0}};
    for (const auto &row : rows) {
        const std::string name = std::string(row.what) + ", chunk " + std::to_string(row.chunk);
        const Scanned s = scan_of(row.stream, row.chunk, piece, 1 << 20, row.empty, name);
        EXPECT_EQ(s.chunks != 0, row.shared) << name;
        if (!row.shared) {
            EXPECT_LE(s.bytes, row.most_scanned) << name;
        }
    }
}

TEST(ZtDecodeThreads, AStreamIsJudgedByItsOwnOutput)
{
    // After a reset, the first call is judged at the most again, not by
    // the stream before: 8 KB of text may make a round of small chunks.
    std::mt19937 rng(18);
    const Bytes noise = raw(compressed(random_plain(rng, 300000)));
    const Bytes text = raw(compressed(text_plain(rng, 300000)));
    zt_decoder *d = threaded_decoder(2, kSmallChunk);
    EXPECT_EQ(scan_of(d, noise, 8192, 1 << 20, false, "noise").chunks, 0u);
    ASSERT_EQ(zt_decoder_reset(d), ZT_OK);
    const Bytes first(text.begin(), text.begin() + 8192);
    Bytes out(1 << 20);
    zt_out o{out.data(), out.size(), 0};
    zt_in in{first.data(), first.size(), 0};
    ASSERT_EQ(zt_decode(d, &o, &in), ZT_OK);
    EXPECT_NE(zt::decoder_bytes_scanned(d), 0u);
    zt_decoder_free(d);

    // A call that made nothing of its input (a flag byte) says only that
    // the next one makes at least 8 bytes for each 9, the least of a group:
    // a first round needs 512 KiB of output, which 9 * 64 KiB bytes of
    // input make at the least, after the items of the group begun.
    const Bytes more = raw(compressed(text_plain(rng, 6000000)));
    std::size_t items = 0;
    for (int bit = 0; bit < 8; ++bit)
        items += ((more[0] >> bit) & 1) != 0 ? 1u : 2u;
    const std::size_t enough = std::size_t{9} << 16;
    ASSERT_GT(more.size(), 1 + items + enough);
    for (const std::size_t size : {enough - 1, enough}) {
        d = threaded_decoder(2, 0);
        Bytes whole(6000000);
        zt_out room{whole.data(), whole.size(), 0};
        zt_in flags{more.data(), 1, 0};
        ASSERT_EQ(zt_decode(d, &room, &flags), ZT_OK);
        ASSERT_EQ(room.pos, 0u);
        zt_in next{more.data() + 1, items + size, 0};
        ASSERT_EQ(zt_decode(d, &room, &next), ZT_OK);
        EXPECT_EQ(zt::decoder_chunks_handed_out(d) != 0, size == enough) << size;
        zt_decoder_free(d);
    }
}

TEST(ZtDecodeThreads, ALargeCountCostsWhatTheWorkNeeds)
{
    // 200 KiB of output is less than a chunk: a worker would cost more than
    // it saves, so none starts and nothing is handed out, however many
    // threads were asked.
    std::mt19937 rng(11);
    const Bytes stream = raw(compressed(text_plain(rng, 200000)));
    const Bytes expected = plain_decode_bytes(stream);
    wait_until_no_worker();
    zt_decoder *d = threaded_decoder(256, 0);
    Bytes out(expected.size());
    zt_out o{out.data(), out.size(), 0};
    zt_in in{stream.data(), stream.size(), 0};
    const std::size_t before = address_space();
    ASSERT_EQ(zt_decode(d, &o, &in), ZT_OK);
    EXPECT_LE(address_space() - before, std::size_t{1} << 20);
    EXPECT_EQ(zt::decoder_chunks_handed_out(d), 0u);
    EXPECT_EQ(workers_running(), 0u);
    EXPECT_TRUE(out == expected);
    zt_decoder_free(d);

    // Calls that each make less than a chunk: once the stream has made a
    // chunk, they are cut in two halves, the second for the one worker.
    const Bytes more = raw(compressed(text_plain(rng, 3000000)));
    const Bytes more_expected = plain_decode_bytes(more);
    d = threaded_decoder(256, 0);
    EXPECT_TRUE(decode_in_pieces(
                    d, more, "small calls", [] { return std::size_t{64} << 10; },
                    [] { return std::size_t{4} << 20; }) == more_expected);
    EXPECT_GE(zt::decoder_chunks_handed_out(d), 4u);
    EXPECT_EQ(workers_running(), 1u);
    zt_decoder_free(d);

    // Room for a chunk and a part of the next: every round hands out one,
    // and the one worker takes them all.
    const std::size_t room = (std::size_t{512} + 100) << 10;
    d = threaded_decoder(256, 0);
    EXPECT_TRUE(decode_in_pieces(
                    d, more, "rounds of two chunks", [] { return std::size_t{4} << 20; },
                    [] { return room; }) == more_expected);
    EXPECT_GE(zt::decoder_chunks_handed_out(d), 4u);
    EXPECT_EQ(workers_running(), 1u);
    zt_decoder_free(d);
}

TEST(ZtDecodeThreads, TheFirstWorkerWaitsForAChunkOfOutput)
{
    // 90 KB of output, with chunks of 64 KiB: a first call of 30 KB or of
    // 64 KiB, then one with room for the rest, which is less than a chunk.
    // Its halves go to a first worker only once the stream has made a
    // chunk: this stream, not one before a reset (made in calls too small
    // for a round).  A worker that a stream before the reset started takes
    // halves at once.
    std::mt19937 rng(12);
    const Bytes stream = raw(compressed(text_plain(rng, 90000)));
    const Bytes expected = plain_decode_bytes(stream);
    const struct {
        std::size_t first_room;
        std::size_t room_before; // of the calls of a stream before a reset; 0: none
        bool shared;
    } rows[] = {{30000, 0, false},
                {kSmallChunk, 0, true},
                {30000, 4000, false},
                {30000, std::size_t{1} << 20, true}};
    for (const auto &row : rows) {
        const std::string name = "first room " + std::to_string(row.first_room) +
                                 ", room before a reset " + std::to_string(row.room_before);
        zt_decoder *d = threaded_decoder(2, kSmallChunk);
        if (row.room_before != 0) {
            EXPECT_TRUE(decode_in_pieces(
                            d, stream, name, [] { return std::size_t{1} << 20; },
                            [&row] { return row.room_before; }) == expected)
                << name;
            ASSERT_EQ(zt_decoder_reset(d), ZT_OK);
        }
        const std::size_t before = zt::decoder_chunks_handed_out(d);
        Bytes out(expected.size());
        zt_out first{out.data(), row.first_room, 0};
        zt_in in{stream.data(), stream.size(), 0};
        ASSERT_EQ(zt_decode(d, &first, &in), ZT_MORE_OUTPUT) << name;
        zt_out rest{out.data(), out.size(), first.pos};
        ASSERT_EQ(zt_decode(d, &rest, &in), ZT_OK) << name;
        EXPECT_TRUE(out == expected) << name;
        EXPECT_EQ(zt::decoder_chunks_handed_out(d) != before, row.shared) << name;
        zt_decoder_free(d);
    }
}

TEST(ZtDecodeThreads, CountsAbove256Mean256)
{
    // A call with room for 300 chunks hands out 511 at most, two for each
    // thread but the caller's first, and starts 255 workers however many
    // more were asked.
    std::mt19937 rng(13);
    const Bytes stream = literals_then_references(rng, 5000, 260000);
    const Bytes expected = plain_decode_bytes(stream);
    ASSERT_GT(expected.size(), 300 * kSmallChunk);
    wait_until_no_worker();
    for (const unsigned threads : {300u, 100000u}) {
        zt_decoder *d = threaded_decoder(threads, kSmallChunk);
        Bytes out(expected.size());
        zt_out o{out.data(), out.size(), 0};
        zt_in in{stream.data(), stream.size(), 0};
        ASSERT_EQ(zt_decode(d, &o, &in), ZT_OK);
        EXPECT_TRUE(out == expected) << threads;
        EXPECT_EQ(workers_running(), 255u) << threads;
        zt_decoder_free(d);
        wait_until_no_worker();
    }
}

TEST(ZtDecodeThreads, ReferencesAcrossCutsAtEveryOffset)
{
    // Literals put in front move every cut by one byte against the items
    // behind them, over a whole group's largest output and more.
    std::mt19937 rng(77);
    const Bytes body = random_stream(rng, 70000, 160);
    for (std::size_t shift = 0; shift < 200; ++shift) {
        Bytes stream;
        for (std::size_t k = 0; k < shift; ++k) {
            stream.push_back(0xFF);
            stream.insert(stream.end(), 8, static_cast<unsigned char>(k));
        }
        // A group with one literal and seven references of 3 bytes moves
        // the output by 22 bytes, against whole groups of literals' 8.
        if (shift % 2 == 1) {
            stream.push_back(0x01);
            stream.push_back(static_cast<unsigned char>(shift));
            for (int item = 0; item < 7; ++item) {
                stream.push_back(static_cast<unsigned char>(rng()));
                stream.push_back(static_cast<unsigned char>(rng() & 0xF0));
            }
        }
        stream.insert(stream.end(), body.begin(), body.end());
        const std::string name = "shift " + std::to_string(shift);
        ASSERT_TRUE(whole(stream, 2, kSmallChunk, name) == plain_decode_bytes(stream)) << name;
    }
}

TEST(ZtDecodeThreads, StreamsEndingInsideAnItem)
{
    std::mt19937 rng(9);
    const Bytes stream = raw(compressed(text_plain(rng, 200000)));
    for (std::size_t cut = stream.size() - 40; cut <= stream.size(); ++cut) {
        const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
        const std::string name = "cut " + std::to_string(cut);
        ASSERT_TRUE(whole(part, 2, kSmallChunk, name) == plain_decode_bytes(part)) << name;
    }
}

TEST(ZtDecodeThreads, CountIsSetBeforeTheFirstCallOfAStream)
{
    // Refused calls change nothing: the stream goes on, on its threads.
    std::mt19937 rng(12);
    const Bytes stream = raw(compressed(text_plain(rng, 300000)));
    const Bytes expected = plain_decode_bytes(stream);
    EXPECT_EQ(zt_decoder_set_threads(nullptr, 2), ZT_ERROR_ARGUMENT);
    wait_until_no_worker();

    zt_decoder *d = zt_decoder_new(ZT_RAW);
    for (const unsigned threads : {0u, 1000u, 1u, 3u})
        EXPECT_EQ(zt_decoder_set_threads(d, threads), ZT_OK) << threads;
    zt::decoder_set_chunk(d, kSmallChunk);
    // A refused zt_decode does not begin the stream.
    zt_in none{nullptr, 1, 0};
    zt_out nowhere{nullptr, 0, 0};
    EXPECT_EQ(zt_decode(d, &nowhere, &none), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_decoder_set_threads(d, 2), ZT_OK);
    zt_in half{stream.data(), stream.size() / 2, 0};
    Bytes got(expected.size());
    zt_out out{got.data(), got.size(), 0};
    ASSERT_EQ(zt_decode(d, &out, &half), ZT_OK);
    EXPECT_EQ(zt_decoder_set_threads(d, 1), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(workers_running(), 1u);
    zt_in rest{stream.data() + half.pos, stream.size() - half.pos, 0};
    ASSERT_EQ(zt_decode(d, &out, &rest), ZT_OK);
    EXPECT_EQ(out.pos, expected.size());
    EXPECT_TRUE(got == expected);

    // A sticky error answers first.
    zt_decoder_free(d);
    d = zt_decoder_new(0);
    const unsigned char foreign[] = {'P', 'K'};
    zt_in in{foreign, sizeof foreign, 0};
    zt_out o{got.data(), got.size(), 0};
    EXPECT_EQ(zt_decode(d, &o, &in), ZT_ERROR_NOT_FORMAT);
    EXPECT_EQ(zt_decoder_set_threads(d, 2), ZT_ERROR_NOT_FORMAT);
    zt_decoder_free(d);
}

TEST(ZtDecodeThreads, ResetKeepsTheCountAndTakesANewOne)
{
    // Each row: the count before the first stream, the count set again
    // after the reset (0: none set), the count of the stream after, and
    // whether the first stream started its workers (which a new count
    // ends).
    std::mt19937 rng(14);
    const Bytes stream = raw(compressed(text_plain(rng, 400000)));
    const Bytes expected = plain_decode_bytes(stream);
    const auto piece = [&rng] { return std::size_t{1} + rng() % 200000; };
    const auto room = [&rng] { return std::size_t{70000} + rng() % 300000; };
    const struct {
        unsigned first, again, then;
        bool started;
    } rows[] = {{3, 0, 3, false}, {2, 1, 1, false}, {1, 4, 4, false}, {4, 2, 2, false},
                {3, 3, 3, false}, {3, 2, 2, true},  {2, 4, 4, true}};
    wait_until_no_worker();
    for (const auto &row : rows) {
        const std::string name =
            std::to_string(row.first) + " threads, then " + std::to_string(row.again);
        zt_decoder *d = threaded_decoder(row.first, kSmallChunk);
        // Stopped mid-stream, with decoded bytes pending; too little room
        // for a round, so no worker has started yet.  Or a half with room.
        zt_in part{stream.data(), stream.size() / 2, 0};
        Bytes first(expected.size());
        zt_out o{first.data(), row.started ? first.size() : 1, 0};
        ASSERT_EQ(zt_decode(d, &o, &part), row.started ? ZT_OK : ZT_MORE_OUTPUT) << name;
        ASSERT_EQ(workers_running() != 0, row.started) << name;
        ASSERT_EQ(zt_decoder_reset(d), ZT_OK);
        if (row.again != 0) {
            ASSERT_EQ(zt_decoder_set_threads(d, row.again), ZT_OK) << name;
        }
        EXPECT_TRUE(decode_in_pieces(d, stream, name, piece, room) == expected) << name;
        // The stream after the reset ran on the count it had, the caller's
        // thread among them.
        EXPECT_EQ(workers_running(), row.then - 1) << name;
        zt_decoder_free(d);
        wait_until_no_worker();
    }
}

TEST(ZtDecodeThreads, ZeroThreadsMeansAsManyAsPay)
{
    // Decoding on threads pays from 4 processors on: bound to fewer, a call
    // with room for many chunks starts no worker; bound to 4, where there
    // are, it starts 3.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::mt19937 rng(16);
    const Bytes stream = raw(compressed(text_plain(rng, 600000)));
    for (const int cpus : {1, 2, 4}) {
        if (CPU_COUNT(&allowed) < cpus)
            continue;
        const int workers = on_processors(cpus, [&stream] {
            zt_decoder *d = threaded_decoder(0, kSmallChunk);
            Bytes out(std::size_t{4} << 20);
            zt_out o{out.data(), out.size(), 0};
            zt_in in{stream.data(), stream.size(), 0};
            zt_decode(d, &o, &in);
            const unsigned running = workers_running();
            zt_decoder_free(d);
            return static_cast<int>(running);
        });
        EXPECT_EQ(workers, cpus < 4 ? 0 : cpus - 1) << cpus << " processors";
    }
}

TEST(ZtDecodeThreads, TheRuleForZero)
{
    // cpus, the count from which threads pay, and what 0 then means.
    const struct {
        unsigned cpus, pays_from, threads;
    } rows[] = {{1, 2, 1}, {2, 2, 2},     {3, 2, 3},     {1, 4, 1},     {3, 4, 1},     {4, 4, 4},
                {5, 4, 5}, {255, 4, 255}, {256, 4, 256}, {257, 4, 256}, {1024, 2, 256}};
    for (const auto &row : rows)
        EXPECT_EQ(zt::threads_that_pay(row.cpus, row.pays_from), row.threads)
            << row.cpus << " processors, paying from " << row.pays_from;
    // As zt(3) states it.
    EXPECT_EQ(zt::kEncoderPaysFrom, 2u);
    EXPECT_EQ(zt::kDecoderPaysFrom, 4u);
}

TEST(ZtDecodeThreads, WorkersTakeNoSignals)
{
    // The caller's mask and name stay its own when the workers start, which
    // bear theirs.
    ASSERT_EQ(prctl(PR_SET_NAME, "zt-test-caller"), 0);
    sigset_t before;
    sigset_t after;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::mt19937 rng(15);
    const Bytes stream = raw(compressed(text_plain(rng, 300000)));
    wait_until_no_worker();
    zt_decoder *d = threaded_decoder(3, kSmallChunk);
    EXPECT_TRUE(whole(stream, 1, 0, "one thread") == decode_in_pieces(
                                                         d, stream, "three threads",
                                                         [] { return std::size_t{1} << 20; },
                                                         [] { return std::size_t{4} << 20; }));
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int sig = 1; sig < NSIG; ++sig)
        EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << "signal " << sig;
    EXPECT_EQ(workers_running(), 2u);
    for (const Task &task : tasks())
        if (task.name == "zt-decode") {
            EXPECT_TRUE(blocks_catchable_signals(task));
        }
    char name[16] = "";
    ASSERT_EQ(prctl(PR_GET_NAME, name), 0);
    EXPECT_STREQ(name, "zt-test-caller");
    zt_decoder_free(d);
}

namespace
{

// Decodes stream on 3 threads in a child that may start `beyond` threads
// (see limit_new_threads): 0, or 12 when the call did not fail as it must,
// 13 when the decoder did not work again after a reset.
int decoding_without_threads(const Bytes &stream, const Bytes &expected, unsigned beyond)
{
    const rlim_t saved = limit_new_threads(beyond);
    zt_decoder *d = threaded_decoder(3, kSmallChunk);
    Bytes out(expected.size());
    zt_out o{out.data(), out.size(), 0};
    zt_in in{stream.data(), stream.size(), 0};
    const int first = zt_decode(d, &o, &in);
    const int again = zt_decode(d, &o, &in);
    const int threads = zt_decoder_set_threads(d, 2);
    restore_thread_limit(saved);
    const bool failed =
        first == ZT_ERROR_NO_MEMORY && again == ZT_ERROR_NO_MEMORY && threads == ZT_ERROR_NO_MEMORY;
    const bool reset = zt_decoder_reset(d) == ZT_OK &&
                       decode_in_pieces(
                           d, stream, "after the reset", [] { return std::size_t{1} << 20; },
                           [] { return std::size_t{1} << 20; }) == expected &&
                       workers_running() == 2;
    zt_decoder_free(d);
    return !failed ? 12 : !reset ? 13 : 0;
}

} // namespace

TEST(ZtDecodeThreads, AWorkerThatCannotStartMeansNoMemory)
{
    // A child under a limit on its user's threads, which does not bind root:
    // as root, it becomes a user of its own that may start one thread beyond
    // those it has, so the first worker starts and the second cannot, or
    // none; otherwise no worker starts at all.  The error is sticky until a
    // reset; after it, the workers start on demand and the stream comes out
    // whole.
    std::mt19937 rng(3);
    const Bytes stream = raw(compressed(text_plain(rng, 300000)));
    const Bytes expected = plain_decode_bytes(stream);
    for (const unsigned beyond : {1u, 0u})
        EXPECT_EQ(in_child([&] { return decoding_without_threads(stream, expected, beyond); }), 0)
            << beyond << " thread beyond";
}
