#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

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

// Runs body once on each kind of thread count that Decode can use: alone,
// with a second thread that decodes while the first reads and writes, and
// with that second one decoding on the library's threads.
template <typename Body> void on_each_thread_count(Body body)
{
    for (const unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        decode_threads = threads;
        body();
    }
    decode_threads = 1;
}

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
    const Decoded d = fast_decode({0x27, 0x61, 0x62, 0x63, 0xEE, 0xF5, 0x00, 0x00, 0x21});
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.output, as_bytes("abcabcabcab   !"));
}

TEST(Decode, HandlesTheEdgeStreams)
{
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
    for (int k = 0; k < 4200; ++k) {
        if (k % 8 == 0)
            stream.push_back(0xFF);
        stream.push_back(static_cast<unsigned char>(k * 7));
        expected.push_back(static_cast<unsigned char>(k * 7));
    }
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
        const Bytes stream = random_stream(rng, size, static_cast<unsigned>(rng() % 257));
        ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(stream, "random stream"));
    }
}

TEST(Decode, AgreesWithThePlainDecoderOnLongOutputs)
{
    // References only: 18 bytes out for 2 in, past several output chunks.
    on_each_thread_count([] {
        std::mt19937 rng(7);
        for (const std::size_t size : {70000u, 200000u, 1000003u})
            ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(random_stream(rng, size, 230), "long"));
    });
}

// Input read in blocks of 64 KiB and output written in blocks of 128 KiB,
// three of each in turn: streams that end on, just before and just after
// those sizes, and that fill every slot and come round again.
TEST(Decode, HandsEveryBlockOverWhenTwoThreadsShareTheWork)
{
    const auto literals = [](std::size_t out_size) {
        Bytes stream;
        for (std::size_t k = 0; k < out_size; ++k) {
            if (k % 8 == 0)
                stream.push_back(0xFF);
            stream.push_back(static_cast<unsigned char>(k * 13 + k / 4096));
        }
        return stream;
    };
    constexpr std::size_t kIn = 64 << 10;
    constexpr std::size_t kOut = 128 << 10;
    std::mt19937 rng(23);
    const std::vector<Bytes> streams = {
        random_stream(rng, kIn - 1, 200),  random_stream(rng, kIn, 200),
        random_stream(rng, kIn + 1, 200),  random_stream(rng, 3 * kIn, 100),
        random_stream(rng, 7 * kIn + 5, 30), literals(kOut),
        literals(3 * kOut),                literals(3 * kOut + 1),
        literals(7 * kOut - 1),
    };
    on_each_thread_count([&] {
        for (const Bytes &stream : streams)
            ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(stream, "block edges"));
    });
}

TEST(Decode, AgreesWithThePlainDecoderAtEveryTruncationPoint)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 20; ++round) {
        const Bytes stream = random_stream(rng, 200, 128);
        for (std::size_t cut = 0; cut <= stream.size(); ++cut)
            ASSERT_NO_FATAL_FAILURE(expect_same_as_plain(
                Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), "truncated"));
    }
}

TEST(Decode, StopsAtTheFirstFailedWrite)
{
    // Longer than the reads ahead of the largest blocks.
    std::mt19937 rng(5);
    const Bytes stream = random_stream(rng, 8000000, 256);
    on_each_thread_count([&] {
        infile = stream_of(stream);
        outfile = std::fopen("/dev/full", "wb");
        ASSERT_NE(outfile, nullptr);
        EXPECT_EQ(Decode(), 1);
        EXPECT_LT(std::ftell(infile), static_cast<long>(stream.size()));
        std::fclose(infile);
        std::fclose(outfile);
        infile = outfile = nullptr;
    });
}

namespace
{

struct FailingSource {
    Bytes bytes;
    std::size_t delivered;
};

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
    const Bytes stream = random_stream(rng, 300000, 64);
    on_each_thread_count([&] {
        FailingSource src{stream, 0};
        cookie_io_functions_t io{read_then_fail, nullptr, nullptr, nullptr};
        infile = fopencookie(&src, "r", io);
        outfile = std::tmpfile();
        EXPECT_EQ(Decode(), 1);
        const Bytes output = contents_of(outfile);
        std::fclose(infile);
        std::fclose(outfile);
        infile = outfile = nullptr;
        EXPECT_EQ(output, plain_decode_bytes(src.bytes));
    });
}

namespace
{

// A source that delivers its first bytes, then holds the reader until the
// gate opens.
struct GatedSource {
    Bytes bytes;
    std::size_t open_part;
    std::size_t delivered = 0;
    bool waiting = false;
    bool open = false;
    std::mutex mutex;
    std::condition_variable changed;
};

ssize_t read_through_gate(void *cookie, char *buf, std::size_t size)
{
    GatedSource &src = *static_cast<GatedSource *>(cookie);
    std::unique_lock<std::mutex> lock(src.mutex);
    if (src.delivered >= src.open_part) {
        src.waiting = true;
        src.changed.notify_all();
        src.changed.wait(lock, [&] { return src.open; });
    }
    const std::size_t n = std::min(size, src.bytes.size() - src.delivered);
    std::memcpy(buf, src.bytes.data() + src.delivered, n);
    src.delivered += n;
    return static_cast<ssize_t>(n);
}

} // namespace

// What the fatal-signal handler relies on: the decoding thread ends even
// while the reading one waits for input and writes nothing, and the run
// then fails with what it wrote so far a part of the output.
TEST(Decode, StopDecodingEndsTheSecondThreadWhileTheFirstWaitsForInput)
{
    std::mt19937 rng(31);
    GatedSource src;
    src.bytes = random_stream(rng, 1 << 20, 128);
    src.open_part = 300000;
    cookie_io_functions_t io{read_through_gate, nullptr, nullptr, nullptr};
    infile = fopencookie(&src, "r", io);
    outfile = std::tmpfile();
    decode_threads = 2;
    int result = -1;
    std::thread reader([&] { result = Decode(); });
    {
        std::unique_lock<std::mutex> lock(src.mutex);
        src.changed.wait(lock, [&] { return src.waiting; });
    }
    stop_decoding();
    {
        std::lock_guard<std::mutex> lock(src.mutex);
        src.open = true;
    }
    src.changed.notify_all();
    reader.join();
    decode_threads = 1;
    EXPECT_EQ(result, 1);
    const Bytes output = contents_of(outfile);
    const Bytes whole = plain_decode_bytes(src.bytes);
    std::fclose(infile);
    std::fclose(outfile);
    infile = outfile = nullptr;
    ASSERT_LT(output.size(), whole.size());
    EXPECT_TRUE(std::equal(output.begin(), output.end(), whole.begin()));
}
