// The library's streaming decoder, held to the byte-at-a-time decoder and to
// its own one-shot result.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "memfile.h"
#include "plain_decode.h"
#include "streams.h"
#include "zt.h"

namespace
{

// The decoder compares only bytes 0 to 3, 8 and 9 of these sixteen; the header tests below flip
// the other ten and still expect the stream to decode.
const Bytes kHeader = {0xFF, 'K', 'R', 'V', 0x10, 0, 0, 0, 0x12, 0x10, 0x05, 0x01, 0, 0, 0, 0};

Bytes with_header(const Bytes &stream)
{
    Bytes file = kHeader;
    file.insert(file.end(), stream.begin(), stream.end());
    return file;
}

// Plain bytes with what the decoder treats apart: runs of one byte, short
// periods that references copy onto themselves, words repeated from far
// back, and noise that stays literal.
Bytes mixed_plain(std::mt19937 &rng, std::size_t size)
{
    static const char *const words[] = {"window ", "return ", "{\n", "    ", "struct ", "0x"};
    Bytes out;
    // Each turn appends a whole piece, so the loop may overshoot; the resize at the end cuts the
    // last piece to give exactly the size asked for. A size of 0 skips the loop and gives no
    // bytes.
    while (out.size() < size) {
        switch (rng() % 4) {
        case 0:
            out.insert(out.end(), 1 + rng() % 60, static_cast<unsigned char>(rng() % 3));
            break;
        case 1: {
            const std::size_t period = 2 + rng() % 15;
            // An index rather than an iterator, as push_back may move the buffer while the period
            // is being repeated.
            const std::size_t from = out.size();
            for (std::size_t k = 0; k < period; ++k)
                out.push_back(static_cast<unsigned char>(rng()));
            // Repeats the 2 to 16 bytes just drawn: with a period of 5, the byte at k = 7 equals
            // the one at from + 2. A reference longer than its distance then has to read bytes
            // that it wrote itself.
            for (std::size_t k = 0; k < 40; ++k)
                out.push_back(out[from + k % period]);
            break;
        }
        case 2: {
            const char *w = words[rng() % 6];
            out.insert(out.end(), w, w + std::char_traits<char>::length(w));
            break;
        }
        default:
            for (int k = 0; k < 20; ++k)
                out.push_back(static_cast<unsigned char>(rng()));
        }
    }
    out.resize(size);
    return out;
}

// One decoder input with the flags it needs: 0 when the input starts with the 16-byte header,
// ZT_RAW when it is the bare stream.
struct Stream {
    std::string name;
    Bytes input;    // what zt_decode is given
    unsigned flags; // for zt_decoder_new
};

// Files made by our encoder and random raw streams, with outputs that span
// many windows.
std::vector<Stream> streams()
{
    // The fixed seed makes every call return the same streams. All of them draw from one generator
    // in turn, so adding or reordering entries changes the bytes of those after them.
    std::mt19937 rng(31);
    std::vector<Stream> all;
    // The window holds 4096 bytes, so 5000 goes just past one window and 70000 past seventeen,
    // while 0 tests a file without any plain bytes.
    for (const std::size_t size : {0u, 1u, 100u, 5000u, 70000u})
        all.push_back({"encoded " + std::to_string(size), compressed(mixed_plain(rng, size)), 0});
    for (const unsigned bias : {0u, 128u, 230u, 256u})
        all.push_back(
            {"random raw, bias " + std::to_string(bias), random_stream(rng, 6000, bias), ZT_RAW});
    return all;
}

// Output of a whole stream in one call, with room to spare.
Bytes one_shot(const Stream &s)
{
    zt_decoder *d = zt_decoder_new(s.flags);
    // No input byte yields more than nine output bytes: a two-byte reference copies at most 18. A
    // group of a flag byte and eight references takes 17 bytes and gives 144, against a capacity
    // of 169. The extra 16 keep the buffer from being empty when the input is.
    Bytes out(s.input.size() * 9 + 16);
    zt_out o{out.data(), out.size(), 0};
    zt_in i{s.input.data(), s.input.size(), 0};
    // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and so compile
    // only in functions returning void.
    EXPECT_EQ(zt_decode(d, &o, &i), ZT_OK) << s.name;
    zt_decoder_free(d);
    out.resize(o.pos);
    return out;
}

} // namespace

// The one-shot result is the yardstick for the splits, so it is first held to a second opinion:
// zt_decompress for files with a header, the byte-at-a-time decoder for raw streams.
TEST(ZtDecode, GivesTheOneShotResultForAnySplit)
{
    std::mt19937 rng(2027);
    const auto one = [] { return std::size_t{1}; };
    const auto small = [&rng] { return std::size_t{1} + rng() % 40; };
    const auto large = [&rng] { return std::size_t{1} + rng() % 20000; };
    // One time in three a size from 1 to 8, otherwise 0 to 8999. The zeros make calls that bring
    // no input or offer no room, which must neither lose nor repeat a byte.
    const auto any = [&rng] { return std::size_t{rng() % 3 == 0 ? 1 + rng() % 8 : rng() % 9000}; };
    const struct {
        const char *what;
        // Called for the size of each next piece. The random ones share one generator by
        // reference, so the sizes run on from split to split and depend on the order of the rows.
        std::function<std::size_t()> in, out;
        bool out_one_byte;
    } splits[] = {
        {"1-byte input, 1-byte output", one, one, true},
        {"1-byte input, large output", one, large, false},
        {"large input, 1-byte output", large, one, true},
        {"small pieces", small, small, false},
        {"large pieces", large, large, false},
        {"mixed pieces, empty outputs", any, any, false},
    };
    for (const Stream &s : streams()) {
        const Bytes expected = one_shot(s);
        if (s.flags == 0) {
            Bytes decompressed(expected.size());
            std::size_t written = 0;
            EXPECT_EQ(zt_decompress(decompressed.data(), decompressed.size(), &written,
                                    s.input.data(), s.input.size()),
                      ZT_OK);
            decompressed.resize(written);
            EXPECT_TRUE(decompressed == expected) << s.name;
        } else {
            // The byte-at-a-time decoder is given the bare stream and knows no header, so this
            // comparison is for the raw streams.
            EXPECT_TRUE(expected == plain_decode_bytes(s.input)) << s.name;
        }
        for (const auto &split : splits) {
            // A call for each output byte is slow; a few windows show its faults.
            if (split.out_one_byte && expected.size() > 20000)
                continue;
            ASSERT_TRUE(decode_in_pieces(s.input, s.flags, s.name, split.in, split.out) == expected)
                << s.name << ", " << split.what;
        }
    }
}

TEST(ZtDecode, DeliversEachItemAsSoonAsItIsComplete)
{
    // Byte by byte: after each call, the output is what the byte-at-a-time
    // decoder makes of the stream cut there, so nothing is held back and an
    // incomplete last item yields nothing.  One-shot calls on every cut agree.
    std::mt19937 rng(99);
    for (int round = 0; round < 12; ++round) {
        const Bytes stream = random_stream(rng, 200, static_cast<unsigned>(rng() % 257));
        zt_decoder *d = zt_decoder_new(ZT_RAW);
        Bytes output;
        unsigned char buf[64];
        for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
            // Declared outside the inner loop so that its position survives a ZT_MORE_OUTPUT: the
            // repeated call goes on where the last one stopped and does not feed the byte twice.
            zt_in in{stream.data() + cut - 1, 1, 0};
            int rc;
            do {
                // One more input byte completes at most one item, and the longest is a reference
                // of 18 bytes, so 64 bytes of room are ample for a call.
                zt_out out{buf, sizeof buf, 0};
                rc = zt_decode(d, &out, &in);
                output.insert(output.end(), buf, buf + out.pos);
            } while (rc == ZT_MORE_OUTPUT);
            ASSERT_EQ(rc, ZT_OK);
            const Bytes prefix(stream.begin(), stream.begin() + static_cast<long>(cut));
            const Bytes expected = plain_decode_bytes(prefix);
            ASSERT_TRUE(output == expected) << "round " << round << ", cut " << cut;
            ASSERT_TRUE(one_shot({"cut", prefix, ZT_RAW}) == expected)
                << "round " << round << ", cut " << cut;
        }
        zt_decoder_free(d);
    }
}

TEST(ZtDecode, CopiesReferencesThatReachBackAcrossCalls)
{
    // Past 5000 distinct literals, references a few bytes back, almost a
    // window back, and across the window's end; each output size puts the
    // start of a call at other places among them.
    std::mt19937 rng(12);
    const auto draw = [&rng](unsigned n) { return static_cast<unsigned>(rng() % n); };
    Bytes stream;
    // 5000 is 625 groups of eight, so the literals end on a full group and the first flag byte of
    // the references below falls where the decoder expects one. With another count, references
    // would be read as literals.
    for (unsigned k = 0; k < 5000; ++k) {
        if (k % 8 == 0)
            stream.push_back(0xFF);
        // The second term keeps the bytes from repeating every 256: k = 0 gives 0 and k = 256
        // gives 1793, which is 1 as a byte. A copy from a place 256 bytes off therefore shows.
        stream.push_back(static_cast<unsigned char>(k * 7 + (k >> 8)));
    }
    // The decoder's write position after the literals: writing starts at 4078 in the window, and
    // 9078 modulo 4096 is 886. It has to keep step with the decoder, or the distances below would
    // not be the ones meant.
    unsigned r = (4078 + 5000) % 4096;
    for (int k = 0; k < 800; ++k) {
        if (k % 8 == 0)
            stream.push_back(0x00);
        // In turn 1 to 40, 4057 to 4096, and anything up to a full window. Distances shorter than
        // the length overlap their own output; 4096 names the oldest byte, the very one about to
        // be overwritten.
        const unsigned distance = k % 3 == 0   ? 1 + draw(40)
                                  : k % 3 == 1 ? 4096 - draw(40)
                                               : 1 + draw(4096);
        const unsigned length = 3 + draw(16);
        // Every fifth reference ignores the distance and starts in the window's last 16 bytes, so
        // that many of them run over its end: 18 bytes from 4090 take six there and twelve from
        // position 0. For the others the mask undoes the unsigned wrap: 886 less 1000 becomes
        // 3982.
        const unsigned position = k % 5 == 0 ? 4080 + draw(16) : (r - distance) & 0xFFF;
        stream.push_back(static_cast<unsigned char>(position));
        // The first byte holds the low eight bits of the position; this one holds its top four
        // bits above the length less 3. Position 0xFF5 with length 5 is stored as 0xF5, 0xF2.
        stream.push_back(static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - 3)));
        r = (r + length) & 0xFFF;
    }
    const Stream s{"references", stream, ZT_RAW};
    const Bytes expected = plain_decode_bytes(stream);
    ASSERT_TRUE(one_shot(s) == expected);
    // More than the whole stream, which is 7325 bytes, so the input comes in one piece and only
    // the output size moves the call boundaries.
    const auto whole = [] { return std::size_t{1} << 20; };
    for (std::size_t size = 100; size < 420; ++size)
        ASSERT_TRUE(decode_in_pieces(s.input, s.flags, s.name, whole, [size] { return size; }) ==
                    expected)
            << size;
}

TEST(ZtDecode, ReadsTheHeaderOnlyWithoutRaw)
{
    std::mt19937 rng(3);
    const Bytes stream = random_stream(rng, 3000, 128);
    const Bytes plain = plain_decode_bytes(stream);
    EXPECT_TRUE(one_shot({"file", with_header(stream), 0}) == plain);
    EXPECT_TRUE(one_shot({"raw", stream, ZT_RAW}) == plain);
    // With ZT_RAW the header is data like any other.
    EXPECT_TRUE(one_shot({"file as raw", with_header(stream), ZT_RAW}) ==
                plain_decode_bytes(with_header(stream)));
    // Bytes the header check does not compare may hold anything.
    Bytes file = with_header(stream);
    // Flipping all the bits makes sure that each of these bytes differs from the header's own. The
    // six indexes left out are the ones the next test breaks one by one.
    for (const std::size_t index : {4u, 5u, 6u, 7u, 10u, 11u, 12u, 13u, 14u, 15u})
        file[index] = static_cast<unsigned char>(~file[index]);
    EXPECT_TRUE(one_shot({"other uncompared bytes", file, 0}) == plain);
    EXPECT_EQ(zt_decoder_new(2u), nullptr);
    // All bits set includes ZT_RAW, so a known flag does not excuse unknown ones beside it.
    EXPECT_EQ(zt_decoder_new(~0u), nullptr);
}

TEST(ZtDecode, RejectsAForeignHeaderAsItsWrongByteArrives)
{
    // The flag byte 0xFF announces eight literals, so the correct file is 25 bytes long and
    // decodes to the eight letters.
    const Bytes file = with_header({0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    for (const std::size_t index : {0u, 1u, 2u, 3u, 8u, 9u}) {
        Bytes foreign = file;
        foreign[index] ^= 0x01;
        zt_decoder *d = zt_decoder_new(0);
        unsigned char buf[32];
        // The right bytes before the wrong one go in singly, and each must be accepted: the
        // decoder may not complain before the mismatch, nor wait for the full header to report it.
        for (std::size_t k = 0; k < index; ++k) {
            zt_in in{foreign.data() + k, 1, 0};
            zt_out out{buf, sizeof buf, 0};
            EXPECT_EQ(zt_decode(d, &out, &in), ZT_OK) << "byte " << index;
        }
        zt_in in{foreign.data() + index, foreign.size() - index, 0};
        zt_out out{buf, sizeof buf, 0};
        EXPECT_EQ(zt_decode(d, &out, &in), ZT_ERROR_NOT_FORMAT) << "byte " << index;
        EXPECT_EQ(out.pos, 0u);
        // Sticky: a later call, even on the right bytes, answers the same.
        zt_in right{file.data(), file.size(), 0};
        EXPECT_EQ(zt_decode(d, &out, &right), ZT_ERROR_NOT_FORMAT) << "byte " << index;
        EXPECT_EQ(right.pos, 0u);
        EXPECT_EQ(out.pos, 0u);
        // The sticky error answers before any argument check.
        EXPECT_EQ(zt_decode(d, nullptr, &right), ZT_ERROR_NOT_FORMAT) << "byte " << index;
        // A reset starts over.
        EXPECT_EQ(zt_decoder_reset(d), ZT_OK);
        // Uses the same two buffers as the refused calls. It can decode the file from its first
        // byte only because those calls left both positions at 0.
        EXPECT_EQ(zt_decode(d, &out, &right), ZT_OK) << "byte " << index;
        EXPECT_TRUE(Bytes(buf, buf + out.pos) == as_bytes("abcdefgh")) << "byte " << index;
        zt_decoder_free(d);

        // Starts at 1 so that the 0 expected below proves that the failing call stored it.
        std::size_t written = 1;
        EXPECT_EQ(zt_decompress(buf, sizeof buf, &written, foreign.data(), foreign.size()),
                  ZT_ERROR_NOT_FORMAT)
            << "byte " << index;
        EXPECT_EQ(written, 0u);
    }
}

TEST(ZtDecompress, JudgesAShortFileByTheHeaderBytesItHas)
{
    unsigned char buf[8];
    for (std::size_t size = 0; size <= kHeader.size(); ++size) {
        std::size_t written = 1;
        const int rc = zt_decompress(buf, sizeof buf, &written, kHeader.data(), size);
        // The last compared byte is at index 9, so up to nine bytes cannot be told to be the
        // format, even when all are right. From 10 to 15 the format is known but the header is
        // cut; 16 is a complete file with an empty stream.
        EXPECT_EQ(rc, size < 10 ? ZT_ERROR_NOT_FORMAT : size < 16 ? ZT_ERROR_CUT : ZT_OK)
            << size << " bytes";
        EXPECT_EQ(written, 0u);
    }
}

TEST(ZtDecompress, AnswersDstTooSmallWhenTheResultDoesNotFit)
{
    std::mt19937 rng(8);
    const Bytes plain = mixed_plain(rng, 3000);
    const Bytes file = compressed(plain);
    // Exactly the size of the result: filling the destination to its last byte is a success, and
    // only one byte less, 2999, is an error.
    Bytes out(plain.size());
    std::size_t written = 0;
    ASSERT_EQ(zt_decompress(out.data(), out.size(), &written, file.data(), file.size()), ZT_OK);
    EXPECT_EQ(written, plain.size());
    EXPECT_TRUE(out == plain);
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{1}, plain.size() - 1}) {
        written = 1;
        EXPECT_EQ(zt_decompress(out.data(), capacity, &written, file.data(), file.size()),
                  ZT_ERROR_DST_TOO_SMALL)
            << capacity;
        EXPECT_EQ(written, 0u);
    }
}

TEST(ZtDecode, RefusedCallsChangeNothing)
{
    unsigned char buf[4];
    // A flag byte for eight literals followed by only three. The stream may end inside a group, so
    // this decodes to abc without an error.
    const unsigned char data[4] = {0xFF, 'a', 'b', 'c'};
    EXPECT_EQ(zt_decode(nullptr, nullptr, nullptr), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_decoder_reset(nullptr), ZT_ERROR_ARGUMENT);
    zt_decoder_free(nullptr);
    const struct {
        const char *what;
        zt_out out;
        zt_in in;
        // Pass a null pointer in place of the whole structure, unlike the rows whose structure is
        // there but holds a NULL buffer.
        bool no_out, no_in;
    } cases[] = {
        {"no output", {buf, 4, 0}, {data, 4, 0}, true, false},
        {"no input", {buf, 4, 0}, {data, 4, 0}, false, true},
        {"NULL output buffer", {nullptr, 4, 0}, {data, 4, 0}, false, false},
        {"NULL input buffer", {buf, 4, 0}, {nullptr, 4, 0}, false, false},
        {"output position past its end", {buf, 4, 5}, {data, 4, 0}, false, false},
        {"input position past its end", {buf, 4, 0}, {data, 4, 5}, false, false},
    };
    for (const auto &c : cases) {
        zt_decoder *d = zt_decoder_new(ZT_RAW);
        // Copies, so that the positions after the call can be compared with those in the row.
        zt_out out = c.out;
        zt_in in = c.in;
        EXPECT_EQ(zt_decode(d, c.no_out ? nullptr : &out, c.no_in ? nullptr : &in),
                  ZT_ERROR_ARGUMENT)
            << c.what;
        EXPECT_EQ(in.pos, c.in.pos) << c.what;
        EXPECT_EQ(out.pos, c.out.pos) << c.what;
        // Not sticky: the next call decodes.
        zt_out good_out{buf, sizeof buf, 0};
        zt_in good_in{data, sizeof data, 0};
        EXPECT_EQ(zt_decode(d, &good_out, &good_in), ZT_OK) << c.what;
        EXPECT_EQ(good_in.pos, sizeof data) << c.what;
        EXPECT_TRUE(Bytes(buf, buf + good_out.pos) == as_bytes("abc")) << c.what;
        zt_decoder_free(d);
    }
    // Empty buffers may be NULL.
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    zt_out none_out{nullptr, 0, 0};
    zt_in none_in{nullptr, 0, 0};
    EXPECT_EQ(zt_decode(d, &none_out, &none_in), ZT_OK);
    zt_decoder_free(d);

    std::size_t written = 1;
    EXPECT_EQ(zt_decompress(buf, sizeof buf, nullptr, data, sizeof data), ZT_ERROR_ARGUMENT);
    // The count is set to 0 for a refused argument too, though a missing count pointer, as in the
    // call before, is itself refused.
    EXPECT_EQ(zt_decompress(nullptr, 4, &written, data, sizeof data), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(zt_decompress(buf, sizeof buf, &written, nullptr, 4), ZT_ERROR_ARGUMENT);
}

TEST(ZtDecode, DecodersInSeveralThreadsStayApart)
{
    // Each thread decodes its own stream in its own pieces at the same time.
    const std::vector<Stream> all = streams();
    std::vector<Bytes> expected;
    expected.reserve(all.size());
    for (const Stream &s : all)
        expected.push_back(one_shot(s));
    // Sized before the threads start: each one then writes only its own element, and the vector
    // never moves its storage under them.
    std::vector<Bytes> got(all.size());
    std::vector<std::thread> threads;
    threads.reserve(all.size());
    for (std::size_t t = 0; t < all.size(); ++t) {
        // t is captured by value because the loop goes on changing it. The vectors are captured by
        // reference and outlive the threads, which are joined before the results are read.
        threads.emplace_back([&all, &got, t] {
            // A generator for each thread, as std::mt19937 may not be used from several at once
            // without a lock; seeding with t makes the piece sizes repeatable.
            std::mt19937 rng(static_cast<unsigned>(t));
            const auto piece = [&rng] { return std::size_t{1} + rng() % 3000; };
            for (int round = 0; round < 3; ++round)
                got[t] = decode_in_pieces(all[t].input, all[t].flags, all[t].name, piece, piece);
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (std::size_t t = 0; t < all.size(); ++t)
        EXPECT_TRUE(got[t] == expected[t]) << all[t].name;
}

namespace
{

// Decodes all of input with d in one call.
Bytes decode_all(zt_decoder *d, const Bytes &input)
{
    // Same bound as in one_shot. The decoder stays with the caller and is left at the end of the
    // stream, so it needs a reset before it is used for another.
    Bytes out(input.size() * 9 + 16);
    zt_out o{out.data(), out.size(), 0};
    zt_in i{input.data(), input.size(), 0};
    EXPECT_EQ(zt_decode(d, &o, &i), ZT_OK);
    out.resize(o.pos);
    return out;
}

} // namespace

TEST(ZtDecode, RefusedCallsMidStreamAndResetsLeaveItUsable)
{
    std::mt19937 rng(40);
    const Bytes plain = mixed_plain(rng, 20000);
    const Stream file{"file", compressed(plain), 0};
    const Stream raw{"raw", random_stream(rng, 3000, 200), ZT_RAW};
    for (const Stream &s : {file, raw}) {
        const Bytes expected = one_shot(s);
        zt_decoder *d = zt_decoder_new(s.flags);
        // Pieces of 700 bytes, each call followed by a refused one.
        Bytes got;
        // Smaller than what 700 input bytes can yield, up to 6300, so a call may stop with
        // ZT_MORE_OUTPUT and the refused call then falls between two parts of one piece's output.
        unsigned char buf[1000];
        for (std::size_t at = 0; at < s.input.size(); at += 700) {
            zt_in in{s.input.data() + at, std::min<std::size_t>(700, s.input.size() - at), 0};
            int rc;
            do {
                zt_out out{buf, sizeof buf, 0};
                rc = zt_decode(d, &out, &in);
                got.insert(got.end(), buf, buf + out.pos);
                // Its position lies past its size, while the input is the live one: had the
                // refused call consumed any of it, those bytes would be missing from the result.
                zt_out past{buf, 4, 5};
                EXPECT_EQ(zt_decode(d, &past, &in), ZT_ERROR_ARGUMENT) << s.name;
            } while (rc == ZT_MORE_OUTPUT);
            ASSERT_EQ(rc, ZT_OK) << s.name;
        }
        EXPECT_TRUE(got == expected) << s.name;

        // After the end, and in the middle with decoded bytes still pending.
        EXPECT_EQ(zt_decoder_reset(d), ZT_OK);
        EXPECT_TRUE(decode_all(d, s.input) == expected) << s.name << ", after the end";
        EXPECT_EQ(zt_decoder_reset(d), ZT_OK);
        zt_in half{s.input.data(), s.input.size() / 2, 0};
        unsigned char one = 0;
        zt_out tiny{&one, 1, 0};
        // Room for one byte leaves decoded output waiting, which this answer confirms. The reset
        // that follows has to drop it along with the window and the place in the stream, or the
        // next decoding would begin with leftovers.
        ASSERT_EQ(zt_decode(d, &tiny, &half), ZT_MORE_OUTPUT) << s.name;
        EXPECT_EQ(zt_decoder_reset(d), ZT_OK);
        EXPECT_TRUE(decode_all(d, s.input) == expected) << s.name << ", mid-stream";
        zt_decoder_free(d);
    }
}

// A header of one's own can name the buffer types ahead of zt.h.
struct zt_in;
// The check is that this compiles: it does only while zt.h declares both names as structures of
// their own, since a typedef of an unnamed structure would clash.
struct zt_out;

TEST(ZtVersion, NumberAndTextAgree)
{
    const unsigned n = zt_version_number();
    // Compares the number the library returns with the one in the header this test was compiled
    // with.
    EXPECT_EQ(n, unsigned{ZT_VERSION_NUMBER});
    // Two decimal digits each for the last two parts: 10203 would read 1.2.3.
    EXPECT_EQ(std::to_string(n / 10000) + "." + std::to_string(n / 100 % 100) + "." +
                  std::to_string(n % 100),
              zt_version());
}

TEST(ZtVersion, EveryCodeHasATextOfItsOwn)
{
    // A new code has to be added here by hand, or its text goes unchecked.
    const int codes[] = {ZT_OK,
                         ZT_MORE_OUTPUT,
                         ZT_ERROR_NOT_FORMAT,
                         ZT_ERROR_NO_MEMORY,
                         ZT_ERROR_ARGUMENT,
                         ZT_ERROR_DST_TOO_SMALL,
                         ZT_ERROR_FORKED,
                         ZT_ERROR_CUT};
    const std::string unknown = zt_error_string(-99);
    // 2 is no code either, and unknown codes of both signs share one text.
    EXPECT_EQ(unknown, zt_error_string(2));
    std::set<std::string> texts;
    for (const int code : codes) {
        const std::string text = zt_error_string(code);
        EXPECT_NE(text, unknown) << code;
        // insert reports false in second when the text is already in the set, which means two
        // codes share it.
        EXPECT_TRUE(texts.insert(text).second) << code << ": " << text;
    }
}
