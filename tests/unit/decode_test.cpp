/*
 * Checks the decoder on streams without a file header, against outputs worked out by hand and
 * against plain_decode_bytes. The random streams come from fixed seeds, so a failure repeats. Two
 * tests bypass fast_decode to provoke I/O errors: they set the globals infile and outfile, call
 * Decode() and put both back to null.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "memfile.h"
#include "plain_decode.h"
#include "streams.h"
#include "ztdecompress.h"

namespace
{

Bytes repeat(unsigned char byte, std::size_t count)
{
    return Bytes(count, byte);
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fatal size check leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well. Comparing inside EXPECT_TRUE keeps long outputs from being printed on a mismatch.
void expect_same_as_plain(const Bytes &stream, const char *what)
{
    const Decoded fast = fast_decode(stream);
    EXPECT_EQ(fast.result, 0) << what;
    const Bytes plain = plain_decode_bytes(stream);
    ASSERT_EQ(fast.output.size(), plain.size()) << what;
    EXPECT_TRUE(fast.output == plain) << what;
}

} // namespace

TEST(Decode, DecodesTheWorkedExample)
{
    // Flag byte 0x27 has bits 0, 1, 2 and 5 set: three literals, two references, one literal. 0xEE
    // 0xF5 is position 4078, where the output began, with length 5 + 3 = 8; 0x00 0x00 copies three
    // starting spaces.
    const Decoded d = fast_decode({0x27, 0x61, 0x62, 0x63, 0xEE, 0xF5, 0x00, 0x00, 0x21});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.output, as_bytes("abcabcabcab   !"));
}

TEST(Decode, HandlesTheEdgeStreams)
{
    // A reference's second byte holds the top four position bits in its high half and the length
    // minus 3 in its low half. So 0xFE 0xF2 means position 4094 and length 5: two zeros from 4094
    // and 4095, then three spaces from 0.
    struct Case {
        const char *what;
        Bytes stream;
        Bytes output;
    } cases[] = {
        {"nothing behind the header", {}, {}},
        {"ends right after a flag byte", {0x01}, {}},
        {"ends between the two bytes of a reference", {0x01, 0x41, 0x05}, {0x41}},
        {"ends where a literal is due", {0xFF, 0x41}, {0x41}},
        {"0xFF is data", cat({0xFF}, repeat(0xFF, 8)), repeat(0xFF, 8)},
        {"reference into the starting spaces", {0x00, 0x00, 0x00}, repeat(0x20, 3)},
        {"reference to positions not yet written", {0x00, 0xFA, 0xF0}, repeat(0x00, 3)},
        {"reference wrapping from 4095 to 0", {0x00, 0xFE, 0xF2}, {0, 0, 0x20, 0x20, 0x20}},
        {"reference copying the bytes it writes", {0x01, 0x41, 0xEE, 0xFF}, repeat(0x41, 19)},
        {"reference at the write position reads the oldest byte", {0x00, 0xEE, 0xF0}, repeat(0, 3)},
        {"nine items take a second flag byte",
         {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x42},
         cat(repeat(0x20, 24), {0x42})},
    };
    for (const Case &c : cases) {
        const Decoded d = fast_decode(c.stream);
        // A stream that breaks off anywhere, even inside a reference, still counts as success; the
        // incomplete item yields no output.
        EXPECT_EQ(d.result, 0) << c.what;
        EXPECT_EQ(d.output, c.output) << c.what;
        EXPECT_EQ(plain_decode_bytes(c.stream), c.output) << c.what << " (plain)";
    }
}

TEST(Decode, KeepsDecodingAsTheWindowWraps)
{
    // 4200 literals 0..255 cycling, then references to positions 0 and 4078:
    // the first now holds output byte 18, the second output byte 4096.
    Bytes stream;
    Bytes expected;
    // Output byte n lands at window position (4078 + n) mod 4096, so position 0 is written by byte
    // 18 and again by byte 4114. Both have the value 126, because 4096 is a multiple of 256.
    for (int k = 0; k < 4200; ++k) {
        if (k % 8 == 0)
            stream.push_back(0xFF);
        stream.push_back(static_cast<unsigned char>(k * 7));
        expected.push_back(static_cast<unsigned char>(k * 7));
    }
    // 4200 literals fill exactly 525 groups of eight, so a new flag byte is due here.
    stream.push_back(0x00);
    stream.insert(stream.end(), {0x00, 0x00, 0xEE, 0xF0});
    for (int k = 0; k < 3; ++k)
        expected.push_back(static_cast<unsigned char>((18 + k) * 7));
    for (int k = 0; k < 3; ++k)
        expected.push_back(static_cast<unsigned char>((4096 + k) * 7));
    const Decoded d = fast_decode(stream);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.output, expected);
}

TEST(Decode, AgreesWithThePlainDecoderOnRandomStreams)
{
    std::mt19937 rng(2026);
    for (int round = 0; round < 400; ++round) {
        const std::size_t size = rng() % 3000;
        // The bias runs from 0 to 256, both included, so flag bytes of all literals and of all
        // references can occur.
        const Bytes stream = random_stream(rng, size, static_cast<unsigned>(rng() % 257));
        ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(stream, "random stream"));
    }
}

TEST(Decode, AgreesWithThePlainDecoderOnLongOutputs)
{
    // References only: 18 bytes out for 2 in, past several output chunks.
    std::mt19937 rng(7);
    for (const std::size_t size : {70000u, 200000u, 1000003u})
        ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(random_stream(rng, size, 230), "long"));
}

TEST(Decode, AgreesWithThePlainDecoderAtEveryTruncationPoint)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        const Bytes stream = random_stream(rng, 200, 128);
        // Cuts from 0 to the full size cover the empty stream, the whole one and ends inside a
        // reference.
        for (std::size_t cut = 0; cut <= stream.size(); ++cut)
            ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(
                Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), "truncated"));
    }
}

TEST(Decode, StopsAtTheFirstFailedWrite)
{
    std::mt19937 rng(5);
    // Each 17 bytes hold eight references of at least 3 bytes, so they expand to 24 bytes or more
    // and writing starts long before the input ends.
    const Bytes stream = random_stream(rng, 2000000, 256);
    infile = stream_of(stream);
    // Opening /dev/full succeeds; it is the writes that fail, with ENOSPC.
    outfile = std::fopen("/dev/full", "wb");
    ASSERT_NE(outfile, nullptr);
    EXPECT_EQ(Decode(), 1);
    // A position short of the end shows that decoding stopped instead of running through the
    // remaining input.
    EXPECT_LT(std::ftell(infile), static_cast<long>(stream.size()));
    std::fclose(infile);
    std::fclose(outfile);
    infile = outfile = nullptr;
}

namespace
{

struct FailingSource {
    Bytes bytes;
    std::size_t delivered;
};

// Hands out the bytes, then answers -1, which stdio takes as a read error; 0 would mean an
// ordinary end of file.
ssize_t read_then_fail(void *cookie, char *buf, std::size_t size)
{
    FailingSource &src = *static_cast<FailingSource *>(cookie);
    if (src.delivered >= src.bytes.size())
        return -1;
    const std::size_t n = std::min(size, src.bytes.size() - src.delivered);
    std::memcpy(buf, src.bytes.data() + src.delivered, n);
    src.delivered += n;
    return static_cast<ssize_t>(n);
}

} // namespace

TEST(Decode, FailsOnAReadErrorAfterDecodingWhatCame)
{
    std::mt19937 rng(11);
    FailingSource src{random_stream(rng, 100000, 64), 0};
    // The stream keeps a pointer to src, which must therefore outlive infile.
    cookie_io_functions_t io{read_then_fail, nullptr, nullptr, nullptr};
    infile = fopencookie(&src, "r", io);
    outfile = std::tmpfile();
    EXPECT_EQ(Decode(), 1);
    // Read before closing, since a tmpfile is deleted when it is closed.
    const Bytes output = contents_of(outfile);
    std::fclose(infile);
    std::fclose(outfile);
    infile = outfile = nullptr;
    EXPECT_EQ(output, plain_decode_bytes(src.bytes));
}
