// pthread_cancel of a thread inside the library: the request cannot act in
// the library's waits for its workers, so every call returns whole, the
// context stays usable and freeable, and the thread ends at its own next
// cancellation point.
//
// The thread is cancelled before it calls the library, with cancellation
// disabled; it enables it again, which leaves the request pending, so that
// the first cancellation point it meets is the first one inside the
// library.  It makes no call of its own that is one until it is done.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "memfile.h"
#include "samples.h"
#include "streams.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_parse.h"

namespace
{

constexpr std::size_t kBlock = zt::kBlockSize;

Bytes compress(const Bytes &plain, int level)
{
    Bytes out(zt_compress_bound(plain.size()));
    std::size_t written = 0;
    EXPECT_EQ(zt_compress(out.data(), out.size(), &written, plain.data(), plain.size(), level),
              ZT_OK);
    out.resize(written);
    return out;
}

struct Cancelled {
    std::function<void()> body;
    pthread_barrier_t barrier;
    bool finished; // body returned
};

void *run_cancelled(void *arg)
{
    auto *c = static_cast<Cancelled *>(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    pthread_barrier_wait(&c->barrier); // the request is sent
    pthread_barrier_wait(&c->barrier);
    pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    c->body();
    c->finished = true;
    pthread_testcancel();
    return nullptr;
}

// Runs body on a thread that has a cancellation request pending; true when
// body returned and the thread then ended cancelled.
bool runs_through_a_pending_cancel(const std::function<void()> &body)
{
    Cancelled c{body, {}, false};
    pthread_barrier_init(&c.barrier, nullptr, 2);
    pthread_t thread;
    if (pthread_create(&thread, nullptr, run_cancelled, &c) != 0)
        return false;
    pthread_barrier_wait(&c.barrier);
    pthread_cancel(thread);
    pthread_barrier_wait(&c.barrier);
    void *result = nullptr;
    pthread_join(thread, &result);
    pthread_barrier_destroy(&c.barrier);
    return c.finished && result == PTHREAD_CANCELED;
}

} // namespace

TEST(ZtCancel, AnEncodingThreadEndsAfterTheCallsNotInside)
{
    const Bytes plain = text_data(6 * kBlock + 100);
    const Bytes expected = compress(plain, 6);
    Bytes out(zt_compress_bound(plain.size()));
    zt_encoder *e = zt_encoder_new(6, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 3), ZT_OK);
    int rc = -1;
    // Waits for blocks in zt_encode and zt_encoder_reset, and joins in
    // zt_encoder_set_threads (fewer threads after the reset).
    ASSERT_TRUE(runs_through_a_pending_cancel([&] {
        zt_out o{out.data(), out.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        zt_encode(e, &o, &in, ZT_CONTINUE);
        zt_encoder_reset(e);
        zt_encoder_set_threads(e, 2);
        zt_out whole{out.data(), out.size(), 0};
        zt_in again{plain.data(), plain.size(), 0};
        rc = zt_encode(e, &whole, &again, ZT_FINISH);
        out.resize(whole.pos);
    }));
    EXPECT_EQ(rc, ZT_OK);
    EXPECT_TRUE(out == expected);
    // Still usable from another thread, and freeable.
    EXPECT_EQ(zt_encoder_reset(e), ZT_OK);
    Bytes again(zt_compress_bound(plain.size()));
    zt_out o{again.data(), again.size(), 0};
    zt_in in{plain.data(), plain.size(), 0};
    EXPECT_EQ(zt_encode(e, &o, &in, ZT_FINISH), ZT_OK);
    EXPECT_TRUE(Bytes(again.begin(), again.begin() + static_cast<long>(o.pos)) == expected);
    zt_encoder_free(e);

    // A flush waits for the workers, and a free joins them.
    zt_encoder *f = zt_encoder_new(6, 0);
    ASSERT_EQ(zt_encoder_set_threads(f, 3), ZT_OK);
    int flushed = -1;
    ASSERT_TRUE(runs_through_a_pending_cancel([&] {
        Bytes buffer(zt_compress_bound(plain.size()));
        zt_out o2{buffer.data(), buffer.size(), 0};
        zt_in in2{plain.data(), plain.size(), 0};
        zt_encode(f, &o2, &in2, ZT_CONTINUE);
        flushed = zt_encoder_flush(f, &o2);
        zt_encoder_free(f);
    }));
    EXPECT_EQ(flushed, ZT_OK);
}

TEST(ZtCancel, ADecodingThreadEndsAfterTheCallsNotInside)
{
    const Bytes plain = text_data(900000);
    const Bytes file = compress(plain, 4);
    zt_decoder *d = zt_decoder_new(0);
    ASSERT_EQ(zt_decoder_set_threads(d, 3), ZT_OK);
    zt::decoder_set_chunk(d, std::size_t{64} << 10);
    Bytes out(plain.size());
    int rc = -1;
    // Waits for the chunks of each round, then joins in zt_decoder_free.
    ASSERT_TRUE(runs_through_a_pending_cancel([&] {
        zt_out o{out.data(), out.size(), 0};
        zt_in in{file.data(), file.size(), 0};
        rc = zt_decode(d, &o, &in);
        out.resize(o.pos);
    }));
    EXPECT_EQ(rc, ZT_OK);
    EXPECT_TRUE(out == plain);
    EXPECT_GT(zt::decoder_chunks_handed_out(d), 0u);
    ASSERT_TRUE(runs_through_a_pending_cancel([&] { zt_decoder_free(d); }));
}
