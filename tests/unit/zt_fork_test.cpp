// Contexts inherited by a child of fork(): one whose workers started in the
// parent answers ZT_ERROR_FORKED at once, is freed without waiting for
// threads that are not there, and becomes the child's own through a reset;
// one whose workers never started works in the child as anywhere.  A
// failure shows as the child's exit status, a bit for each check; a hang as
// the test's time running out.
#include <gtest/gtest.h>

#include <malloc.h>

#include <functional>
#include <string>

#include "memfile.h"
#include "samples.h"
#include "streams.h"
#include "tasks.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_parse.h"

namespace
{

constexpr std::size_t kBlock = zt::kBlockSize;
constexpr std::size_t kSmallChunk = std::size_t{64} << 10;

// The rest of a stream through e, in one ZT_FINISH call with room for all.
Bytes finish(zt_encoder *e, const Bytes &plain, std::size_t from, int *rc)
{
    Bytes out(zt_compress_bound(plain.size()) + 16);
    zt_out o{out.data(), out.size(), 0};
    zt_in in{plain.data() + from, plain.size() - from, 0};
    *rc = zt_encode(e, &o, &in, ZT_FINISH);
    out.resize(o.pos);
    return out;
}

Bytes whole_decode(zt_decoder *d, const Bytes &stream)
{
    return decode_in_pieces(
        d, stream, "in the child", [] { return std::size_t{1} << 20; },
        [] { return std::size_t{4} << 20; });
}

// Every call that takes the context answers ZT_ERROR_FORKED and moves no
// position: 0, or a bit for each that did otherwise.
int encoder_calls_answer_forked(zt_encoder *e, const Bytes &plain)
{
    unsigned char dst[64];
    zt_out o{dst, sizeof dst, 0};
    zt_in in{plain.data(), plain.size(), 0};
    int failed = 0;
    failed |= zt_encode(e, &o, &in, ZT_CONTINUE) != ZT_ERROR_FORKED ? 1 : 0;
    failed |= zt_encode(e, &o, &in, ZT_FINISH) != ZT_ERROR_FORKED ? 2 : 0;
    failed |= zt_encoder_flush(e, &o) != ZT_ERROR_FORKED ? 4 : 0;
    failed |= zt_encoder_set_threads(e, 1) != ZT_ERROR_FORKED ? 8 : 0;
    failed |= o.pos != 0 || in.pos != 0 ? 16 : 0;
    return failed;
}

unsigned encode_workers()
{
    return tasks_named("zt-encode");
}

unsigned decode_workers()
{
    return tasks_named("zt-decode");
}

} // namespace

TEST(ZtFork, AnEncoderWhoseWorkersStartedIsTheParentsAlone)
{
    // The parent is in the middle of a stream: blocks queued, some being
    // coded by its one worker, output waiting.  Each child inherits that.
    const Bytes plain = text_data(6 * kBlock + 77);
    const Bytes expected = compress(plain, 6);
    zt_encoder *e = zt_encoder_new(6, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 2), ZT_OK);
    Bytes head(1000);
    zt_out o{head.data(), head.size(), 0};
    zt_in in{plain.data(), 5 * kBlock, 0};
    ASSERT_GE(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
    ASSERT_GE(encode_workers(), 1u);

    const struct {
        const char *what;
        std::function<int()> child;
    } rows[] = {
        {"freed at once",
         [e] {
             zt_encoder_free(e);
             return 0;
         }},
        {"used, then freed",
         [e, &plain] {
             const int failed = encoder_calls_answer_forked(e, plain);
             // Not sticky as an error is: the answer stays the same.
             const int again = encoder_calls_answer_forked(e, plain);
             zt_encoder_free(e);
             return failed | (again != 0 ? 32 : 0);
         }},
        {"reset, then a stream of its own",
         [e, &plain, &expected] {
             int failed = zt_encoder_reset(e) != ZT_OK ? 1 : 0;
             int rc = ZT_ERROR_ARGUMENT;
             failed |= finish(e, plain, 0, &rc) != expected || rc != ZT_OK ? 2 : 0;
             failed |= encode_workers() < 1 ? 4 : 0;
             // Its own workers now: a grandchild cannot use them either.
             failed |= in_child([e, &plain] {
                           const int forked = encoder_calls_answer_forked(e, plain);
                           zt_encoder_free(e);
                           return forked;
                       }) != 0
                           ? 8
                           : 0;
             zt_encoder_reset(e);
             failed |= finish(e, plain, 0, &rc) != expected || rc != ZT_OK ? 16 : 0;
             zt_encoder_free(e);
             return failed;
         }},
    };
    for (const auto &row : rows)
        EXPECT_EQ(in_child(row.child), 0) << row.what;

    // The parent's stream goes on as if nothing had happened.
    Bytes file(head.begin(), head.begin() + static_cast<long>(o.pos));
    int rc;
    do {
        Bytes more(100000);
        zt_out next{more.data(), more.size(), 0};
        rc = zt_encode(e, &next, &in, ZT_CONTINUE);
        file.insert(file.end(), more.begin(), more.begin() + static_cast<long>(next.pos));
    } while (rc == ZT_MORE_OUTPUT);
    ASSERT_EQ(rc, ZT_OK);
    const Bytes rest = finish(e, plain, in.pos, &rc);
    EXPECT_EQ(rc, ZT_OK);
    file.insert(file.end(), rest.begin(), rest.end());
    EXPECT_TRUE(file == expected);
    zt_encoder_free(e);
}

TEST(ZtFork, ADecoderWhoseWorkersStartedIsTheParentsAlone)
{
    const Bytes plain = text_data(900000);
    const Bytes file = compress(plain, 4);
    const Bytes stream(file.begin() + 16, file.end());
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    ASSERT_EQ(zt_decoder_set_threads(d, 2), ZT_OK);
    zt::decoder_set_chunk(d, kSmallChunk);
    Bytes out(plain.size());
    zt_out o{out.data(), out.size(), 0};
    zt_in in{stream.data(), stream.size() / 2, 0};
    ASSERT_EQ(zt_decode(d, &o, &in), ZT_OK);
    ASSERT_GE(decode_workers(), 1u);

    const auto forked_answers = [d, &stream] {
        unsigned char dst[64];
        zt_out small{dst, sizeof dst, 0};
        zt_in again{stream.data(), stream.size(), 0};
        int failed = zt_decode(d, &small, &again) != ZT_ERROR_FORKED ? 1 : 0;
        failed |= zt_decoder_set_threads(d, 1) != ZT_ERROR_FORKED ? 2 : 0;
        failed |= small.pos != 0 || again.pos != 0 ? 4 : 0;
        return failed;
    };
    const struct {
        const char *what;
        std::function<int()> child;
    } rows[] = {
        {"freed at once",
         [d] {
             zt_decoder_free(d);
             return 0;
         }},
        {"used, then freed",
         [d, &forked_answers] {
             const int failed = forked_answers() | (forked_answers() != 0 ? 8 : 0);
             zt_decoder_free(d);
             return failed;
         }},
        {"reset, then a stream of its own",
         [d, &stream, &plain, &forked_answers] {
             int failed = zt_decoder_reset(d) != ZT_OK ? 1 : 0;
             failed |= whole_decode(d, stream) != plain ? 2 : 0;
             failed |= decode_workers() != 1 ? 4 : 0;
             failed |= in_child([d, &forked_answers] {
                           const int forked = forked_answers();
                           zt_decoder_free(d);
                           return forked;
                       }) != 0
                           ? 8
                           : 0;
             zt_decoder_free(d);
             return failed;
         }},
    };
    for (const auto &row : rows)
        EXPECT_EQ(in_child(row.child), 0) << row.what;

    zt_in rest{stream.data() + in.pos, stream.size() - in.pos, 0};
    EXPECT_EQ(zt_decode(d, &o, &rest), ZT_OK);
    EXPECT_EQ(o.pos, plain.size());
    EXPECT_TRUE(out == plain);
    zt_decoder_free(d);
}

TEST(ZtFork, ContextsWhoseWorkersNeverStartedWorkInAChild)
{
    // Threads set but not yet used: a child takes the contexts over as they
    // are and finishes their streams on threads of its own.
    const Bytes plain = text_data(4 * kBlock);
    const Bytes file = compress(plain, 3);
    const Bytes stream(file.begin() + 16, file.end());
    zt_encoder *e = zt_encoder_new(3, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 3), ZT_OK);
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    ASSERT_EQ(zt_decoder_set_threads(d, 3), ZT_OK);
    zt::decoder_set_chunk(d, kSmallChunk);
    // Begun, with too little for a round or a block: no worker yet.
    Bytes first(40);
    zt_out o{first.data(), first.size(), 0};
    zt_in in{plain.data(), 1000, 0};
    ASSERT_EQ(zt_encode(e, &o, &in, ZT_CONTINUE), ZT_OK);
    unsigned char byte = 0;
    zt_out one{&byte, 1, 0};
    zt_in part{stream.data(), 100, 0};
    ASSERT_EQ(zt_decode(d, &one, &part), ZT_MORE_OUTPUT);
    ASSERT_EQ(encode_workers() + decode_workers(), 0u);
    const int status = in_child([&] {
        int rc = ZT_ERROR_ARGUMENT;
        const Bytes rest = finish(e, plain, in.pos, &rc);
        Bytes encoded(first.begin(), first.begin() + static_cast<long>(o.pos));
        encoded.insert(encoded.end(), rest.begin(), rest.end());
        int failed = encoded != file || rc != ZT_OK ? 1 : 0;
        Bytes decoded(1, byte);
        const Bytes tail(stream.begin() + static_cast<long>(part.pos), stream.end());
        const Bytes more = whole_decode(d, tail);
        decoded.insert(decoded.end(), more.begin(), more.end());
        failed |= decoded != plain ? 2 : 0;
        failed |= encode_workers() < 1 || decode_workers() < 1 ? 4 : 0;
        zt_encoder_free(e);
        zt_decoder_free(d);
        return failed;
    });
    EXPECT_EQ(status, 0);
    zt_encoder_free(e);
    zt_decoder_free(d);
}

namespace
{

// Bytes the C library's allocator has handed out and not had back.  A few
// small blocks move between a thread's cache and the heap as the threads
// happen to run, so two counts of the same frees may differ by that much;
// a worker's chunk or block is far larger.
constexpr std::size_t kCacheSlack = 512;
std::size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

} // namespace

TEST(ZtFork, AChildFreesWhatTheParentWould)
{
    // Two encoders and two decoders in the same state, one worker each:
    // the parent frees one of each, a child the others; both give back the
    // same memory: the workers' and the chunks' too.
    const Bytes plain = text_data(3 * kBlock);
    const Bytes file = compress(plain, 2);
    Bytes encoded(file.size() + 1000);
    Bytes decoded(plain.size());
    zt_encoder *e[2];
    zt_decoder *d[2];
    for (unsigned k = 0; k < 2; ++k) {
        e[k] = zt_encoder_new(2, 0);
        ASSERT_EQ(zt_encoder_set_threads(e[k], 2), ZT_OK);
        zt_out o{encoded.data(), encoded.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        ASSERT_EQ(zt_encode(e[k], &o, &in, ZT_CONTINUE), ZT_OK);
        d[k] = zt_decoder_new(0);
        ASSERT_EQ(zt_decoder_set_threads(d[k], 2), ZT_OK);
        zt::decoder_set_chunk(d[k], kSmallChunk);
        zt_out out{decoded.data(), decoded.size(), 0};
        zt_in packed{file.data(), file.size(), 0};
        ASSERT_EQ(zt_decode(d[k], &out, &packed), ZT_OK);
    }
    ASSERT_EQ(encode_workers(), 2u);
    ASSERT_EQ(decode_workers(), 2u);
    const std::size_t before = heap_in_use();
    zt_encoder_free(e[1]);
    zt_decoder_free(d[1]);
    const std::size_t parent = before - heap_in_use();
    // Freed at once, or reset first: a reset forgets the parent's workers
    // and their memory.
    for (const bool reset : {false, true}) {
        const int status = in_child([&] {
            const std::size_t mine = heap_in_use();
            if (reset && (zt_encoder_reset(e[0]) != ZT_OK || zt_decoder_reset(d[0]) != ZT_OK))
                return 2;
            zt_encoder_free(e[0]);
            zt_decoder_free(d[0]);
            const std::size_t given_back = mine - heap_in_use();
            return given_back + kCacheSlack >= parent && given_back <= parent + kCacheSlack ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << parent << " bytes given back in the parent, reset " << reset;
    }
    zt_encoder_free(e[0]);
    zt_decoder_free(d[0]);
}
