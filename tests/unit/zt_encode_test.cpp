// The library's encoder: streaming in any pieces, round trips, the smallest
// stream at level 9, errors, and threads.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "memfile.h"
#include "optimal_size.h"
#include "plain_decode.h"
#include "samples.h"
#include "streams.h"
#include "tasks.h"
#include "zt.h"
#include "zt_parse.h"
#include "ztencode.h"

namespace
{

constexpr std::size_t kBlock = zt::kBlockSize;

// The address space one worker may add: its stack and its block's memory,
// a few MiB.  ThreadSanitizer maps memory of its own for every thread, yet
// even its bound is far below what a worker for each of 256 threads takes.
#ifdef ZT_TEST_TSAN
constexpr std::size_t kOneWorkerSpace = std::size_t{32} << 20;
#else
constexpr std::size_t kOneWorkerSpace = std::size_t{8} << 20;
#endif

struct Sample {
    std::string name;
    Bytes data;
};

// Text, binary, random and repetitive bytes of one size.  The periods put
// the same bytes exactly one window back, or just out of its reach.
std::vector<Sample> samples_of(std::size_t size)
{
    const std::string s = " " + std::to_string(size);
    return {{"text" + s, text_data(size)},
            {"binary" + s, binary_data(size)},
            {"random" + s, random_bytes(size, static_cast<unsigned>(size))},
            {"zeros" + s, Bytes(size, 0)},
            {"period 3" + s, periodic_data(size, 3)},
            {"period 4096" + s, periodic_data(size, 4096)},
            {"period 4097" + s, periodic_data(size, 4097)}};
}

// Streams plain through e in random pieces of at most max_in bytes, into
// output buffers of at most max_out bytes, up to the end of the stream;
// after_each, if given, runs after every call.
Bytes encode_with(zt_encoder *e, const Bytes &plain, std::mt19937 &rng, std::size_t max_in,
                  std::size_t max_out, const std::function<void()> &after_each = {})
{
    Bytes out;
    Bytes piece(max_out);
    std::size_t pos = 0;
    for (bool last = false; !last;) {
        const std::size_t n = std::min<std::size_t>(plain.size() - pos, 1 + rng() % max_in);
        last = pos + n == plain.size();
        zt_in in{plain.data() + pos, n, 0};
        for (;;) {
            zt_out o{piece.data(), 1 + rng() % max_out, 0};
            const int rc = zt_encode(e, &o, &in, last ? ZT_FINISH : ZT_CONTINUE);
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(o.pos));
            if (after_each)
                after_each();
            if (rc == ZT_MORE_OUTPUT) {
                EXPECT_EQ(o.pos, o.size);
                continue;
            }
            EXPECT_EQ(rc, ZT_OK);
            EXPECT_EQ(in.pos, in.size);
            break;
        }
        pos += n;
    }
    return out;
}

// The same through a new encoder of level, flags and threads.
Bytes encode_in_pieces(const Bytes &plain, int level, unsigned threads, std::mt19937 &rng,
                       std::size_t max_in, std::size_t max_out, unsigned flags = 0)
{
    zt_encoder *e = zt_encoder_new(level, flags);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
    Bytes out = encode_with(e, plain, rng, max_in, max_out);
    zt_encoder_free(e);
    return out;
}

// Decodes a whole file with the library's decoder, in random pieces.
Bytes library_decode(const Bytes &file, std::mt19937 &rng)
{
    return decode_in_pieces(
        file, 0, "decoding back", [&rng] { return std::size_t{1} + rng() % 70000; },
        [&rng] { return std::size_t{1} + rng() % 4096; });
}

void expect_round_trip(const Bytes &plain, const Bytes &file, const std::string &what)
{
    std::mt19937 rng(7);
    ASSERT_GE(file.size(), zt::kHeaderSize) << what;
    EXPECT_TRUE(library_decode(file, rng) == plain) << what;
    EXPECT_TRUE(plain_decode_bytes(Bytes(file.begin() + zt::kHeaderSize, file.end())) == plain)
        << what;
}

// Calls e with every kind of bad argument: each must answer
// ZT_ERROR_ARGUMENT and touch neither buffer's position.
void expect_refused(zt_encoder *e, const std::string &when)
{
    unsigned char dst[64];
    const unsigned char src[4] = {1, 2, 3, 4};
    struct Case {
        const char *what;
        zt_out out;
        zt_in in;
        int mode;
        bool null_out;
        bool null_in;
    } cases[] = {
        {"no output", {dst, sizeof dst, 0}, {src, sizeof src, 0}, ZT_FINISH, true, false},
        {"no input", {dst, sizeof dst, 0}, {src, sizeof src, 0}, ZT_FINISH, false, true},
        {"no output buffer", {nullptr, 8, 0}, {src, sizeof src, 0}, ZT_FINISH, false, false},
        {"no input buffer", {dst, sizeof dst, 0}, {nullptr, 4, 0}, ZT_FINISH, false, false},
        {"output position past its size",
         {dst, 8, 9},
         {src, sizeof src, 0},
         ZT_FINISH,
         false,
         false},
        {"input position past its size", {dst, 8, 0}, {src, 4, 5}, ZT_FINISH, false, false},
        {"unknown mode", {dst, sizeof dst, 0}, {src, sizeof src, 0}, 2, false, false},
    };
    for (Case &c : cases) {
        const std::size_t in_pos = c.in.pos;
        const std::size_t out_pos = c.out.pos;
        EXPECT_EQ(zt_encode(e, c.null_out ? nullptr : &c.out, c.null_in ? nullptr : &c.in, c.mode),
                  ZT_ERROR_ARGUMENT)
            << c.what << ", " << when;
        EXPECT_EQ(c.in.pos, in_pos) << c.what << ", " << when;
        EXPECT_EQ(c.out.pos, out_pos) << c.what << ", " << when;
    }
}

} // namespace

TEST(ZtEncode, AnySplitGivesTheOneShotBytes)
{
    std::mt19937 rng(1);
    const Bytes small = text_data(2000);
    Bytes large = binary_data(kBlock / 2);
    const Bytes tail = text_data(kBlock);
    large.insert(large.end(), tail.begin(), tail.end());
    for (int level = 1; level <= 9; ++level) {
        const std::string what = "level " + std::to_string(level);
        EXPECT_TRUE(encode_in_pieces(small, level, 1, rng, 1, 1) == compress(small, level))
            << what << ", a byte at a time";
        EXPECT_TRUE(encode_in_pieces(large, level, 1, rng, 40000, 3000) == compress(large, level))
            << what << ", random pieces";
    }
}

TEST(ZtEncode, RoundTripsAtEveryLevel)
{
    for (const std::size_t size : {0u, 1u, 2u, 3u, 17u, 18u, 19u, 4095u, 4096u, 4097u, 9000u})
        for (const Sample &s : samples_of(size))
            for (int level = 1; level <= 9; ++level)
                expect_round_trip(s.data, compress(s.data, level),
                                  s.name + " level " + std::to_string(level));
}

TEST(ZtEncode, RoundTripsAcrossBlockEnds)
{
    // Long matches run across the ends of the blocks.
    for (const std::size_t size : {kBlock - 1, kBlock, kBlock + 1, kBlock + 18})
        for (const Sample &s : {Sample{"text", text_data(size)}, Sample{"zeros", Bytes(size, 0)},
                                Sample{"period 4096", periodic_data(size, 4096)}})
            for (const int level : {1, 4, 9})
                expect_round_trip(s.data, compress(s.data, level),
                                  s.name + " " + std::to_string(size) + " level " +
                                      std::to_string(level));
}

TEST(ZtEncode, LevelNineIsTheSmallestStream)
{
    std::vector<Sample> inputs = samples_of(1000);
    inputs.push_back({"spaces", Bytes(300, ' ')});
    inputs.push_back({"spaces and zeros", [] {
                          Bytes b(200, ' ');
                          b.insert(b.end(), 40, 0);
                          return b;
                      }()});
    std::mt19937 rng(3);
    Bytes two_letters(1000);
    for (auto &b : two_letters)
        b = static_cast<unsigned char>('a' + rng() % 2);
    inputs.push_back({"two letters", two_letters});
    for (const Sample &s : inputs)
        EXPECT_EQ(compress(s.data, 9).size() - zt::kHeaderSize, optimal_stream_size(s.data))
            << s.name;
}

TEST(ZtEncode, LevelNineStaysCloseToTheWholeFileOptimum)
{
    Bytes plain = text_data(kBlock + 5000);
    const Bytes more = binary_data(kBlock + 777);
    plain.insert(plain.end(), more.begin(), more.end());
    const std::size_t whole = ztencode(plain.data(), plain.size(), ZtParse::optimal).size();
    const std::size_t blocked = compress(plain, 9).size();
    EXPECT_LE(blocked * 10000, whole * 10005);
    for (const int level : {1, 4, 8})
        EXPECT_LE(blocked, compress(plain, level).size()) << "level " << level;
}

TEST(ZtEncode, WritesTheHeaderUnlessRaw)
{
    const Bytes plain = text_data(1000);
    const Bytes file = compress(plain, 9);
    std::mt19937 rng(4);
    const Bytes raw = encode_in_pieces(plain, 9, 1, rng, 100, 100, ZT_RAW);
    EXPECT_TRUE(Bytes(file.begin(), file.begin() + zt::kHeaderSize) ==
                Bytes(zt::kHeader, zt::kHeader + zt::kHeaderSize));
    EXPECT_TRUE(Bytes(file.begin() + zt::kHeaderSize, file.end()) == raw);
    EXPECT_TRUE(compress({}, 9) == Bytes(zt::kHeader, zt::kHeader + zt::kHeaderSize));
    EXPECT_TRUE(encode_in_pieces({}, 9, 1, rng, 1, 1, ZT_RAW).empty());
}

TEST(ZtEncode, LevelZeroIsLevelNine)
{
    const Bytes plain = text_data(20000);
    EXPECT_TRUE(compress(plain, 0) == compress(plain, 9));
}

TEST(ZtEncode, RejectsBadArguments)
{
    EXPECT_EQ(zt_encoder_new(-1, 0), nullptr);
    EXPECT_EQ(zt_encoder_new(10, 0), nullptr);
    EXPECT_EQ(zt_encoder_new(5, 2), nullptr);
    unsigned char dst[64];
    const unsigned char src[4] = {1, 2, 3, 4};
    std::size_t written = 99;
    EXPECT_EQ(zt_compress(dst, sizeof dst, &written, src, sizeof src, 10), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(zt_compress(dst, sizeof dst, &written, src, sizeof src, -1), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_compress(dst, sizeof dst, nullptr, src, sizeof src, 9), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_compress(nullptr, sizeof dst, &written, src, sizeof src, 9), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_compress(dst, sizeof dst, &written, nullptr, sizeof src, 9), ZT_ERROR_ARGUMENT);

    zt_out out{dst, sizeof dst, 0};
    zt_in in{src, sizeof src, 0};
    EXPECT_EQ(zt_encode(nullptr, &out, &in, ZT_FINISH), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_encoder_set_threads(nullptr, 2), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(zt_encoder_reset(nullptr), ZT_ERROR_ARGUMENT);
    zt_encoder_free(nullptr);

    // A refused first call has not begun the stream: the thread count may
    // still be set, and the stream is the one-shot stream.
    const Bytes expected = compress(Bytes(src, src + sizeof src), 9);
    zt_encoder *e = zt_encoder_new(9, 0);
    expect_refused(e, "before the first call");
    EXPECT_EQ(zt_encoder_set_threads(e, 2), ZT_OK);
    zt_out good_out{dst, sizeof dst, 0};
    zt_in good_in{src, sizeof src, 0};
    EXPECT_EQ(zt_encode(e, &good_out, &good_in, ZT_FINISH), ZT_OK);
    EXPECT_TRUE(Bytes(dst, dst + good_out.pos) == expected);
    zt_encoder_free(e);
}

TEST(ZtEncode, TakesNothingMoreOnceFinishing)
{
    const unsigned char src[4] = {1, 2, 3, 4};
    unsigned char dst[64];
    struct Case {
        const char *what;
        int mode;
        std::size_t size;
    } cases[] = {
        {"more input once done", ZT_FINISH, sizeof src},
        {"ZT_CONTINUE once done", ZT_CONTINUE, 0},
    };
    for (const Case &c : cases) {
        zt_encoder *e = zt_encoder_new(9, 0);
        zt_out out{dst, sizeof dst, 0};
        zt_in in{src, sizeof src, 0};
        ASSERT_EQ(zt_encode(e, &out, &in, ZT_FINISH), ZT_OK);
        // Asking again for the end is harmless.
        zt_in none{src, 0, 0};
        EXPECT_EQ(zt_encode(e, &out, &none, ZT_FINISH), ZT_OK) << c.what;
        zt_in again{src, c.size, 0};
        const std::size_t delivered = out.pos;
        EXPECT_EQ(zt_encode(e, &out, &again, c.mode), ZT_ERROR_ARGUMENT) << c.what;
        EXPECT_EQ(again.pos, 0u) << c.what;
        // The refusal was not sticky: the finished stream stays finished.
        EXPECT_EQ(zt_encode(e, &out, &none, ZT_FINISH), ZT_OK) << c.what;
        EXPECT_EQ(out.pos, delivered) << c.what;
        zt_encoder_free(e);
    }

    // ZT_CONTINUE after ZT_FINISH, while the end is still being delivered.
    zt_encoder *e = zt_encoder_new(9, 0);
    zt_out one{dst, 1, 0};
    zt_in in{src, sizeof src, 0};
    ASSERT_EQ(zt_encode(e, &one, &in, ZT_FINISH), ZT_MORE_OUTPUT);
    EXPECT_EQ(zt_encode(e, &one, &in, ZT_CONTINUE), ZT_ERROR_ARGUMENT);
    EXPECT_EQ(one.pos, 1u);
    // The end goes on being delivered, a byte a call.
    Bytes file(dst, dst + 1);
    int rc = ZT_MORE_OUTPUT;
    while (rc == ZT_MORE_OUTPUT) {
        zt_out next{dst, 1, 0};
        rc = zt_encode(e, &next, &in, ZT_FINISH);
        file.insert(file.end(), dst, dst + next.pos);
    }
    EXPECT_EQ(rc, ZT_OK);
    EXPECT_TRUE(file == compress(Bytes(src, src + sizeof src), 9));
    zt_encoder_free(e);
}

TEST(ZtEncode, OneShotNeedsRoomForTheWholeFile)
{
    const Bytes plain = random_bytes(5000, 9);
    const Bytes file = compress(plain, 9);
    EXPECT_LE(file.size(), zt_compress_bound(plain.size()));
    Bytes dst(file.size());
    std::size_t written = 99;
    EXPECT_EQ(zt_compress(dst.data(), dst.size() - 1, &written, plain.data(), plain.size(), 9),
              ZT_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(zt_compress(nullptr, 0, &written, plain.data(), plain.size(), 9),
              ZT_ERROR_DST_TOO_SMALL);
    EXPECT_EQ(zt_compress(dst.data(), dst.size(), &written, plain.data(), plain.size(), 9), ZT_OK);
    EXPECT_EQ(written, file.size());
}

TEST(ZtEncode, NeverExceedsTheBound)
{
    for (int level = 1; level <= 9; ++level)
        for (const std::size_t size : {1u, 7u, 8u, 9u, 100000u}) {
            const Bytes plain = random_bytes(size, static_cast<unsigned>(size) + 1);
            EXPECT_LE(compress(plain, level).size(), zt_compress_bound(size));
        }
}

// The threads' tests; the ThreadSanitizer build runs these.
TEST(ZtEncodeThreads, SameBytesForAnyThreadCount)
{
    std::mt19937 rng(5);
    for (const std::size_t size : {kBlock - 1, kBlock + 17, 3 * kBlock + 17})
        for (const Sample &s : samples_of(size)) {
            const Bytes expected = compress(s.data, 1);
            for (const unsigned threads : {2u, 3u, 8u})
                EXPECT_TRUE(encode_in_pieces(s.data, 1, threads, rng, 300000, 70000) == expected)
                    << s.name << ", " << threads << " threads";
        }
    // Level 9, with many blocks at once, in small pieces.
    const Bytes mixed = [] {
        Bytes b = text_data(2 * kBlock);
        const Bytes r = random_bytes(kBlock + 99, 11);
        b.insert(b.begin() + kBlock, r.begin(), r.end());
        return b;
    }();
    const Bytes expected = compress(mixed, 9);
    for (const unsigned threads : {2u, 3u, 8u, 0u})
        EXPECT_TRUE(encode_in_pieces(mixed, 9, threads, rng, 5000, 5000) == expected)
            << threads << " threads";
}

TEST(ZtEncodeThreads, ContextsWorkSideBySide)
{
    std::vector<Bytes> inputs;
    std::vector<Bytes> expected;
    for (unsigned k = 0; k < 4; ++k) {
        inputs.push_back(k % 2 == 0 ? text_data(kBlock + std::size_t{1000} * k)
                                    : random_bytes(kBlock + k, k));
        expected.push_back(compress(inputs.back(), static_cast<int>(6 + k)));
    }
    std::vector<Bytes> results(inputs.size());
    std::vector<std::thread> runners;
    for (unsigned k = 0; k < inputs.size(); ++k)
        runners.emplace_back([&, k] {
            std::mt19937 rng(k);
            results[k] =
                encode_in_pieces(inputs[k], static_cast<int>(6 + k), 1 + k % 2, rng, 20000, 9000);
        });
    for (std::thread &t : runners)
        t.join();
    for (unsigned k = 0; k < inputs.size(); ++k)
        EXPECT_TRUE(results[k] == expected[k]) << "context " << k;
}

TEST(ZtEncodeThreads, FreeingInTheMiddleIsClean)
{
    const Bytes plain = text_data(5 * kBlock);
    for (const unsigned threads : {2u, 4u}) {
        zt_encoder *e = zt_encoder_new(9, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
        Bytes out(1000);
        zt_out o{out.data(), out.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        // Taken blocks are still being coded when the context goes.
        EXPECT_GE(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
        EXPECT_EQ(zt_encoder_set_threads(e, 1), ZT_ERROR_ARGUMENT);
        zt_encoder_free(e);
    }
}

namespace
{

unsigned workers_running()
{
    return tasks_named("zt-encode");
}

void wait_until_no_worker()
{
    wait_until_no_task_named("zt-encode");
}

} // namespace

// The caller codes too: a count of n starts at most n - 1 workers, and the
// first queued block starts one at once.  How many more start depends on
// how soon the first ones are idle again.
TEST(ZtEncodeThreads, ACountOfNStartsAtMostNMinusOneWorkers)
{
    const Bytes plain = text_data(8 * kBlock);
    Bytes out(zt_compress_bound(plain.size()));
    for (const unsigned threads : {1u, 2u, 3u}) {
        SCOPED_TRACE(threads);
        zt_encoder *e = zt_encoder_new(9, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
        zt_out o{out.data(), out.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        ASSERT_EQ(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
        const unsigned started = workers_running();
        EXPECT_LE(started, threads - 1);
        EXPECT_GE(started, threads > 1 ? 1u : 0u);
        zt_encoder_free(e);
        wait_until_no_worker();
    }
}

TEST(ZtEncodeThreads, ALargeCountCostsWhatTheWorkNeeds)
{
    // Workers start for blocks that the caller does not code itself: none
    // for a stream of one block, which the caller codes as it finishes; at
    // most one for two blocks, however many threads were asked.
    const struct {
        std::size_t size, piece;
        unsigned most;
    } rows[] = {{1000, 1000, 0}, {kBlock, kBlock, 0}, {200000, 200000, 1}, {200000, 65536, 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.size) + " bytes in pieces of " + std::to_string(row.piece));
        const Bytes plain = text_data(row.size);
        zt_encoder *e = zt_encoder_new(1, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, 256), ZT_OK);
        Bytes out(zt_compress_bound(plain.size()));
        zt_out o{out.data(), out.size(), 0};
        const std::size_t before = address_space();
        for (std::size_t pos = 0; pos < plain.size(); pos += row.piece) {
            const std::size_t n = std::min(row.piece, plain.size() - pos);
            zt_in in{plain.data() + pos, n, 0};
            ASSERT_EQ(zt_encode(e, &o, &in, pos + n == plain.size() ? ZT_FINISH : ZT_CONTINUE),
                      ZT_OK);
        }
        EXPECT_LE(address_space() - before, kOneWorkerSpace);
        EXPECT_LE(workers_running(), row.most);
        out.resize(o.pos);
        EXPECT_TRUE(out == compress(plain, 1));
        zt_encoder_free(e);
        wait_until_no_worker();
    }
}

TEST(ZtEncodeThreads, AnIdleWorkerTakesTheNextBlock)
{
    // One block queued starts a worker; once it has coded the block (its
    // items come out) and waits, the next block is its: no second worker
    // starts, though the count allows one.
    const Bytes plain = text_data(3 * kBlock);
    const std::size_t full = kBlock + zt::kLookahead;
    zt_encoder *e = zt_encoder_new(1, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 3), ZT_OK);
    Bytes out(zt_compress_bound(plain.size()));
    zt_out o{out.data(), out.size(), 0};
    zt_in first{plain.data(), full + 1, 0};
    ASSERT_EQ(zt_encode(e, &o, &first, ZT_CONTINUE), ZT_OK);
    EXPECT_EQ(workers_running(), 1u);
    zt_in none{plain.data(), 0, 0};
    while (o.pos <= zt::kHeaderSize) {
        ASSERT_EQ(zt_encode(e, &o, &none, ZT_CONTINUE), ZT_OK);
        sched_yield();
    }
    zt_in second{plain.data() + first.size, kBlock, 0};
    ASSERT_EQ(zt_encode(e, &o, &second, ZT_CONTINUE), ZT_OK);
    EXPECT_EQ(workers_running(), 1u);
    zt_in rest{plain.data() + first.size + second.size, plain.size() - first.size - second.size, 0};
    ASSERT_EQ(zt_encode(e, &o, &rest, ZT_FINISH), ZT_OK);
    out.resize(o.pos);
    EXPECT_TRUE(out == compress(plain, 1));
    zt_encoder_free(e);
    wait_until_no_worker();
}

TEST(ZtEncodeThreads, WorkersTakeNoSignals)
{
    // The caller's mask and name stay its own when the workers start, which
    // bear theirs.
    ASSERT_EQ(prctl(PR_SET_NAME, "zt-test-caller"), 0);
    const Bytes plain = text_data(8 * kBlock);
    Bytes out(zt_compress_bound(plain.size()));
    zt_encoder *e = zt_encoder_new(9, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 3), ZT_OK);
    zt_out o{out.data(), out.size(), 0};
    zt_in in{plain.data(), plain.size(), 0};
    ASSERT_EQ(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
    EXPECT_GE(workers_running(), 1u);
    for (const Task &task : tasks())
        if (task.name == "zt-encode") {
            EXPECT_TRUE(blocks_catchable_signals(task));
        }
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGTERM), 0);
    char name[16] = "";
    ASSERT_EQ(prctl(PR_GET_NAME, name), 0);
    EXPECT_STREQ(name, "zt-test-caller");
    zt_encoder_free(e);
    wait_until_no_worker();
}

TEST(ZtEncodeThreads, AWorkerThatCannotStartMeansNoMemory)
{
    // A child under a limit on its user's threads, which does not bind root:
    // as root, it becomes a user of its own that may start one thread beyond
    // those it has, so the first worker starts and the second cannot;
    // otherwise no worker starts at all.
    // The error is sticky, even against a call with bad arguments, until a
    // reset; after it, the workers start again.
    const Bytes plain = text_data(6 * kBlock);
    const Bytes expected = compress(plain, 9);
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const unsigned before = workers_running();
        const rlim_t saved = limit_new_threads(1);
        zt_encoder *e = zt_encoder_new(9, 0);
        zt_encoder_set_threads(e, 4);
        Bytes out(zt_compress_bound(plain.size()));
        zt_out o{out.data(), out.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        const int first = zt_encode(e, &o, &in, ZT_FINISH);
        const int again = zt_encode(e, &o, &in, ZT_FINISH);
        const int refused = zt_encode(e, nullptr, &in, 2);
        const int threads = zt_encoder_set_threads(e, 2);
        const unsigned after = workers_running();
        restore_thread_limit(saved);
        const bool failed = first == ZT_ERROR_NO_MEMORY && again == ZT_ERROR_NO_MEMORY &&
                            refused == ZT_ERROR_NO_MEMORY && threads == ZT_ERROR_NO_MEMORY &&
                            before == 0 && after == 0;
        std::mt19937 rng(6);
        const bool reset = zt_encoder_reset(e) == ZT_OK &&
                           encode_with(e, plain, rng, 300000, 100000) == expected &&
                           workers_running() >= 1;
        zt_encoder_free(e);
        std::exit(!failed ? 12 : !reset ? 13 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ZtEncodeThreads, RefusedCallsMidStreamChangeNothing)
{
    // After every call of a stream, every kind of refused call: the stream
    // is still the one-shot stream.
    const Bytes plain = text_data(3 * kBlock + 500);
    const Bytes expected = compress(plain, 4);
    std::mt19937 rng(21);
    for (const unsigned threads : {1u, 3u}) {
        zt_encoder *e = zt_encoder_new(4, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
        bool begun = false;
        const Bytes got = encode_with(e, plain, rng, 100000, 60000, [e, &begun] {
            expect_refused(e, "mid-stream");
            EXPECT_EQ(zt_encoder_set_threads(e, 2), ZT_ERROR_ARGUMENT);
            begun = true;
        });
        EXPECT_TRUE(begun);
        EXPECT_TRUE(got == expected) << threads << " threads";
        zt_encoder_free(e);
    }
}

TEST(ZtEncodeThreads, ResetStartsANewStreamKeepingTheWorkers)
{
    const Bytes first = text_data(4 * kBlock);
    const Bytes second = binary_data(2 * kBlock + 99);
    const Bytes expected = compress(second, 6);
    std::mt19937 rng(22);
    for (const unsigned threads : {1u, 3u}) {
        const std::string what = std::to_string(threads) + " threads";
        zt_encoder *e = zt_encoder_new(6, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, threads), ZT_OK);
        // In the middle of a stream: blocks queued and being coded, output
        // waiting to be delivered.
        Bytes out(1000);
        zt_out o{out.data(), out.size(), 0};
        zt_in in{first.data(), first.size(), 0};
        ASSERT_GE(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK) << what;
        const unsigned workers = workers_running();
        EXPECT_EQ(workers == 0, threads == 1) << what;
        EXPECT_EQ(zt_encoder_reset(e), ZT_OK) << what;
        EXPECT_EQ(workers_running(), workers) << what;
        EXPECT_TRUE(encode_with(e, second, rng, 70000, 30000) == expected) << what << ", mid-stream";
        EXPECT_GE(workers_running(), workers) << what;

        // After the end of a stream, and with the thread count set anew.
        EXPECT_EQ(zt_encoder_reset(e), ZT_OK) << what;
        EXPECT_TRUE(encode_with(e, second, rng, 70000, 30000) == expected) << what << ", after";
        EXPECT_EQ(zt_encoder_reset(e), ZT_OK) << what;
        EXPECT_EQ(zt_encoder_set_threads(e, 4 - threads), ZT_OK) << what;
        EXPECT_TRUE(encode_with(e, second, rng, 70000, 30000) == expected) << what << ", new count";
        zt_encoder_free(e);
    }
    // A raw context stays raw, and a reset before any call changes nothing.
    zt_encoder *e = zt_encoder_new(6, ZT_RAW);
    EXPECT_EQ(zt_encoder_reset(e), ZT_OK);
    EXPECT_TRUE(encode_with(e, second, rng, 70000, 30000) ==
                Bytes(expected.begin() + zt::kHeaderSize, expected.end()));
    zt_encoder_free(e);
}

TEST(ZtEncodeThreads, ZeroThreadsMeansTheProcessorsOfTheAffinity)
{
    // Bound to one processor, then to two where there are two: a stream of
    // many blocks starts one worker fewer than that.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const Bytes plain = text_data(6 * kBlock);
    for (const int cpus : {1, 2}) {
        if (CPU_COUNT(&allowed) < cpus)
            continue;
        const int workers = on_processors(cpus, [&plain] {
            zt_encoder *e = zt_encoder_new(1, 0);
            zt_encoder_set_threads(e, 0);
            Bytes out(1000);
            zt_out o{out.data(), out.size(), 0};
            zt_in in{plain.data(), plain.size(), 0};
            zt_encode(e, &o, &in, ZT_CONTINUE);
            const unsigned running = workers_running();
            zt_encoder_free(e);
            return static_cast<int>(running);
        });
        EXPECT_EQ(workers, cpus - 1) << cpus << " processors";
    }
}
