// pthread_cancel of a thread inside the library: the request cannot act in
// the library's waits for its workers, so every call returns whole, the
// context stays usable and freeable, and the thread ends at its own next
// cancellation point.
//
// The thread is cancelled before it calls the library, with cancellation
// disabled; it enables it again, which leaves the request pending, so that
// the first cancellation point it meets is the first one inside the
// library.  It makes no call of its own that is one until it is done.  A
// hook holds the first worker that takes a block or a chunk until the
// thread sleeps in the library's wait for it, so that every run waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "memfile.h"
#include "plain_decode.h"
#include "samples.h"
#include "streams.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_parse.h"
#include "zt_thread.h"

namespace
{

constexpr std::size_t kBlock = zt::kBlockSize;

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

// Whether thread `tid` of this process sleeps in a system call (a wait),
// or has ended.
bool asleep_or_ended(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    // No stdio: its lock could make the thread watched sleep.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char stat[512];
    const ssize_t got = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (got <= 0)
        return true;
    stat[got] = '\0';
    const char *name_end = std::strrchr(stat, ')');
    return name_end == nullptr || name_end[1] != ' ' || name_end[2] != 'R';
}

// The hook: the thread in the call, once it has queued its first block or
// handed out its first chunk, goes on only when a worker holds it; that
// worker holds it until the thread sleeps (in the wait for it) or ends.
struct WorkerHeld {
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    pid_t caller;   // the thread in the call, once it has queued
    bool taken;     // a worker holds the block
    bool caller_on; // and the caller has gone on
};

void hold_a_worker(void *arg, zt::HookPoint point)
{
    auto *h = static_cast<WorkerHeld *>(arg);
    pthread_mutex_lock(&h->mutex);
    if (point == zt::HookPoint::kQueued && h->caller == 0) {
        h->caller = gettid();
        // The test's own wait is no place for the request to act.
        int state = PTHREAD_CANCEL_ENABLE;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        while (!h->taken)
            pthread_cond_wait(&h->changed, &h->mutex);
        pthread_setcancelstate(state, nullptr);
        h->caller_on = true;
        pthread_cond_broadcast(&h->changed);
    } else if (point == zt::HookPoint::kTakenByWorker && !h->taken) {
        h->taken = true;
        pthread_cond_broadcast(&h->changed);
        while (!h->caller_on)
            pthread_cond_wait(&h->changed, &h->mutex);
        pthread_mutex_unlock(&h->mutex);
        while (!asleep_or_ended(h->caller))
            sched_yield();
        return;
    }
    pthread_mutex_unlock(&h->mutex);
}

// Freed once the context is: when the request acts inside a wait after
// all, a worker may still be in the hook after the test has failed, and
// the hook is left to it.
std::unique_ptr<WorkerHeld> new_hold()
{
    return std::unique_ptr<WorkerHeld>(
        new WorkerHeld{PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, false, false});
}

// Runs body as runs_through_a_pending_cancel does; when it fails, leaves
// the hook to the workers.
bool held_through_a_pending_cancel(std::unique_ptr<WorkerHeld> *hold,
                                   const std::function<void()> &body)
{
    const bool through = runs_through_a_pending_cancel(body);
    if (!through)
        static_cast<void>(hold->release());
    return through;
}

Bytes slice(const Bytes &b, std::size_t from, std::size_t to)
{
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

} // namespace

TEST(ZtCancel, AnEncodingThreadEndsAfterTheCallsNotInside)
{
    // Each call waits for the block that the held worker codes, or joins
    // it: the caller ends cancelled after the last call, never inside one.
    const Bytes plain = text_data(3 * kBlock + 100);
    const Bytes expected = compress(plain, 6);
    // Each row: the mode the thread takes all of the input with, then its
    // calls after it, true when they answered as they must.  Its stream
    // must decode to plain unless the encoder was freed (the thread is to
    // meet no cancellation point of its own, so the check comes after).
    const struct {
        const char *what;
        int mode;
        bool freed;
        std::function<bool(zt_encoder *, zt_out *)> then;
    } rows[] = {
        {"zt_encode waits for a block", ZT_FINISH, false,
         [](zt_encoder *, zt_out *) { return true; }},
        {"zt_encoder_flush waits for a block", ZT_CONTINUE, false,
         [](zt_encoder *e, zt_out *o) {
             zt_in none{nullptr, 0, 0};
             return zt_encoder_flush(e, o) == ZT_OK && zt_encode(e, o, &none, ZT_FINISH) == ZT_OK;
         }},
        {"zt_encoder_reset waits for a block, zt_encoder_set_threads joins", ZT_CONTINUE, false,
         [&plain](zt_encoder *e, zt_out *o) {
             zt_in whole{plain.data(), plain.size(), 0};
             o->pos = 0;
             return zt_encoder_reset(e) == ZT_OK && zt_encoder_set_threads(e, 1) == ZT_OK &&
                    zt_encode(e, o, &whole, ZT_FINISH) == ZT_OK;
         }},
        {"zt_encoder_free joins a worker coding a block", ZT_CONTINUE, true,
         [](zt_encoder *e, zt_out *) {
             zt_encoder_free(e);
             return true;
         }},
    };
    for (const auto &row : rows) {
        zt_encoder *e = zt_encoder_new(6, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, 2), ZT_OK);
        std::unique_ptr<WorkerHeld> hold = new_hold();
        zt::encoder_set_hook(e, {hold_a_worker, hold.get()});
        bool done = false;
        Bytes file(zt_compress_bound(plain.size()) + 100);
        // When the request acts inside, the context is left as it is: its
        // lock may be held by the thread that ended.
        ASSERT_TRUE(held_through_a_pending_cancel(&hold, [&] {
            zt_out o{file.data(), file.size(), 0};
            zt_in in{plain.data(), plain.size(), 0};
            done = zt_encode(e, &o, &in, row.mode) == ZT_OK && row.then(e, &o);
            file.resize(o.pos);
        })) << row.what;
        EXPECT_TRUE(done) << row.what;
        EXPECT_TRUE(hold->taken) << row.what << ": no worker was held";
        if (row.freed)
            continue;
        EXPECT_TRUE(plain_decode_bytes(slice(file, 16, file.size())) == plain) << row.what;
        // Still usable from another thread, and freeable.
        EXPECT_EQ(zt_encoder_reset(e), ZT_OK);
        Bytes again(zt_compress_bound(plain.size()));
        zt_out o{again.data(), again.size(), 0};
        zt_in in{plain.data(), plain.size(), 0};
        EXPECT_EQ(zt_encode(e, &o, &in, ZT_FINISH), ZT_OK) << row.what;
        EXPECT_TRUE(slice(again, 0, o.pos) == expected) << row.what;
        zt_encoder_free(e);
    }
}

TEST(ZtCancel, ADecodingThreadEndsAfterTheCallsNotInside)
{
    // zt_decode waits for the chunk that the held worker decodes; then
    // zt_decoder_free joins the workers.
    const Bytes plain = text_data(900000);
    const Bytes file = compress(plain, 4);
    zt_decoder *d = zt_decoder_new(0);
    ASSERT_EQ(zt_decoder_set_threads(d, 3), ZT_OK);
    zt::decoder_set_chunk(d, std::size_t{64} << 10);
    std::unique_ptr<WorkerHeld> hold = new_hold();
    zt::decoder_set_hook(d, {hold_a_worker, hold.get()});
    Bytes out(plain.size());
    int rc = -1;
    ASSERT_TRUE(held_through_a_pending_cancel(&hold, [&] {
        zt_out o{out.data(), out.size(), 0};
        zt_in in{file.data(), file.size(), 0};
        rc = zt_decode(d, &o, &in);
        out.resize(o.pos);
    }));
    EXPECT_EQ(rc, ZT_OK);
    EXPECT_TRUE(out == plain);
    EXPECT_TRUE(hold->taken) << "no worker was held";
    ASSERT_TRUE(runs_through_a_pending_cancel([&] { zt_decoder_free(d); }));
}

TEST(ZtCancel, ACallerWithCancellationDisabledFindsItSoAfterEachCall)
{
    // The library turns cancellation off around its waits for its workers
    // and must give the caller back its own setting, not turn it on.
    const Bytes plain = text_data(900000);
    const Bytes file = compress(plain, 4);
    const struct {
        const char *what;
        std::function<bool()> calls;
    } rows[] = {
        {"an encoder with workers, freed",
         [&] {
             zt_encoder *e = zt_encoder_new(4, 0);
             Bytes out(zt_compress_bound(plain.size()));
             zt_out o{out.data(), out.size(), 0};
             zt_in in{plain.data(), plain.size(), 0};
             const bool done = zt_encoder_set_threads(e, 3) == ZT_OK &&
                               zt_encode(e, &o, &in, ZT_FINISH) == ZT_OK &&
                               slice(out, 0, o.pos) == file;
             zt_encoder_free(e);
             return done;
         }},
        {"a decoder with workers, freed",
         [&] {
             zt_decoder *d = zt_decoder_new(0);
             zt::decoder_set_chunk(d, std::size_t{64} << 10);
             Bytes out(plain.size());
             zt_out o{out.data(), out.size(), 0};
             zt_in in{file.data(), file.size(), 0};
             const bool done = zt_decoder_set_threads(d, 3) == ZT_OK &&
                               zt_decode(d, &o, &in) == ZT_OK && out == plain;
             zt_decoder_free(d);
             return done;
         }},
    };
    for (const auto &row : rows) {
        bool done = false;
        int after = PTHREAD_CANCEL_ENABLE;
        std::thread([&] {
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
            done = row.calls();
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &after);
        }).join();
        EXPECT_TRUE(done) << row.what;
        EXPECT_EQ(after, PTHREAD_CANCEL_DISABLE) << row.what;
    }
}
