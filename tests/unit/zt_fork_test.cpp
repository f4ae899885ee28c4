// Contexts inherited by a child of fork(): one whose workers started in the
// parent, or that another thread of the parent was inside a call on,
// answers ZT_ERROR_FORKED at once, is freed without waiting for threads
// that are not there, and becomes the child's own through a reset; any
// other works in the child as anywhere.  A failure shows as the child's
// exit status, a bit for each check; a hang as the test's time running out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "memfile.h"
#include "plain_decode.h"
#include "samples.h"
#include "streams.h"
#include "tasks.h"
#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_parse.h"
#include "zt_thread.h"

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

TEST(ZtFork, ContextsBetweenCallsWithNoWorkerWorkInAChild)
{
    // An encoder whose workers are gone (a count of 1 set after a reset),
    // and a decoder that zt_decode_end has left with bytes held back: no
    // call of theirs is in progress and no worker of theirs runs, so a
    // child goes on with them.
    const Bytes plain = text_data(4 * kBlock);
    const Bytes expected = compress(plain, 3);
    zt_encoder *e = zt_encoder_new(3, 0);
    ASSERT_EQ(zt_encoder_set_threads(e, 3), ZT_OK);
    int rc = ZT_ERROR_ARGUMENT;
    ASSERT_TRUE(finish(e, plain, 0, &rc) == expected);
    ASSERT_GE(encode_workers(), 1u);
    ASSERT_EQ(zt_encoder_reset(e), ZT_OK);
    ASSERT_EQ(zt_encoder_set_threads(e, 1), ZT_OK);
    // Eight literals, then a reference of 18 bytes.
    const Bytes stream = {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x00, 0xEE, 0x0F};
    const Bytes decoded = plain_decode_bytes(stream);
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    Bytes out(decoded.size());
    zt_out o{out.data(), 8, 0};
    zt_in in{stream.data(), stream.size(), 0};
    ASSERT_EQ(zt_decode(d, &o, &in), ZT_MORE_OUTPUT);
    ASSERT_EQ(in.pos, in.size);
    o.size = 9;
    ASSERT_EQ(zt_decode_end(d, &o), ZT_MORE_OUTPUT);
    const int status = in_child([&] {
        int own = ZT_ERROR_ARGUMENT;
        int failed = finish(e, plain, 0, &own) != expected || own != ZT_OK ? 1 : 0;
        zt_out rest{out.data(), out.size(), o.pos};
        failed |= zt_decode_end(d, &rest) != ZT_OK || out != decoded ? 2 : 0;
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

namespace
{

// Runs body in a child of fork() that is the first process of a new PID
// namespace: process IDs there are handed out in turn and taken by no other
// process on the machine.  Answers as in_child does; 30 when the namespace
// cannot be made.
int in_pid_namespace(const std::function<int()> &body)
{
    return in_child([&body] { return unshare(CLONE_NEWPID) != 0 ? 30 : in_child(body); });
}

// Makes `pid` the next process ID of this process's namespace, which must
// be free: the kernel hands out the one after the last it gave.
bool next_pid_is(pid_t pid)
{
    const int fd = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
    const std::string last = std::to_string(pid - 1);
    const bool written =
        fd >= 0 && write(fd, last.data(), last.size()) == static_cast<ssize_t>(last.size());
    if (fd >= 0)
        close(fd);
    return written;
}

} // namespace

TEST(ZtFork, ADescendantWithTheProcessIdOfTheWorkersIsNotTheirProcess)
{
    // P starts an encoder's and a decoder's workers and forks C, then ends;
    // C forks G, which is given P's process ID.  G is not P: the contexts
    // answer ZT_ERROR_FORKED, are freed without waiting for P's threads,
    // and a reset makes them G's own.  As root, in a PID namespace of its
    // own, whose first process takes in C when P ends.
    if (geteuid() != 0)
        GTEST_SKIP() << "making a PID namespace and its next process ID takes root";
    const Bytes plain = text_data(5 * kBlock + 77);
    const Bytes expected = compress(plain, 6);
    const Bytes stream(expected.begin() + 16, expected.end());
    const int status = in_pid_namespace([&] {
        int ended[2];
        if (pipe(ended) != 0)
            return 31;
        const pid_t p = fork();
        if (p == 0) {
            const pid_t workers_pid = getpid();
            zt_encoder *e = zt_encoder_new(6, 0);
            zt_decoder *d = zt_decoder_new(ZT_RAW);
            if (zt_encoder_set_threads(e, 2) != ZT_OK || zt_decoder_set_threads(d, 2) != ZT_OK)
                _exit(1);
            zt::decoder_set_chunk(d, kSmallChunk);
            int rc = ZT_ERROR_ARGUMENT;
            Bytes out(plain.size());
            zt_out o{out.data(), out.size(), 0};
            zt_in in{stream.data(), stream.size(), 0};
            // The workers cannot name themselves where /proc is not this
            // namespace's: they are counted among all threads.
            if (finish(e, plain, 0, &rc).empty() || zt_encoder_reset(e) != ZT_OK ||
                zt_decode(d, &o, &in) != ZT_OK || tasks().size() < 3)
                _exit(2);
            if (fork() == 0) {
                char byte = 0;
                if (read(ended[0], &byte, 1) != 1 || !next_pid_is(workers_pid))
                    _exit(32);
                _exit(in_child([&] {
                    if (getpid() != workers_pid)
                        return 33;
                    unsigned char dst[64];
                    zt_out small{dst, sizeof dst, 0};
                    zt_in again{stream.data(), stream.size(), 0};
                    int failed = encoder_calls_answer_forked(e, plain);
                    failed |= zt_decode(d, &small, &again) != ZT_ERROR_FORKED ? 64 : 0;
                    failed |= zt_decoder_set_threads(d, 1) != ZT_ERROR_FORKED ? 64 : 0;
                    // Its own streams on one thread: G descends from a
                    // process with threads, where qemu-user starts none.
                    failed |= zt_decoder_reset(d) != ZT_OK ? 128 : 0;
                    failed |= zt_decoder_set_threads(d, 1) != ZT_OK ? 128 : 0;
                    failed |= whole_decode(d, stream) != plain ? 128 : 0;
                    zt_decoder_free(d);
                    failed |= zt_encoder_reset(e) != ZT_OK ? 32 : 0;
                    failed |= zt_encoder_set_threads(e, 1) != ZT_OK ? 32 : 0;
                    failed |= finish(e, plain, 0, &rc) != expected || rc != ZT_OK ? 32 : 0;
                    zt_encoder_free(e);
                    return failed;
                }));
            }
            _exit(0);
        }
        int p_status = 0;
        if (waitpid(p, &p_status, 0) != p || write(ended[1], "x", 1) != 1)
            return 34;
        // C, whose parent has ended, is this process's child now.
        int c_status = 0;
        if (wait(&c_status) < 0 || !WIFEXITED(c_status) || !WIFEXITED(p_status))
            return 35;
        return WEXITSTATUS(p_status) != 0 ? 36 : WEXITSTATUS(c_status);
    });
    EXPECT_EQ(status, 0);
}

namespace
{

// Holds the thread that reaches `point` first inside its call, until
// released; later arrivals, in the child too, pass.
struct Held {
    zt::HookPoint point;
    pthread_mutex_t mutex;
    pthread_cond_t changed;
    bool inside;
    bool released;
};

void hold_first(void *arg, zt::HookPoint point)
{
    auto *h = static_cast<Held *>(arg);
    if (point != h->point)
        return;
    pthread_mutex_lock(&h->mutex);
    if (!h->inside) {
        h->inside = true;
        pthread_cond_broadcast(&h->changed);
        while (!h->released)
            pthread_cond_wait(&h->changed, &h->mutex);
    }
    pthread_mutex_unlock(&h->mutex);
}

// Runs call on another thread until it is held inside, then body in a
// child of fork(); then lets the call go on and waits for it.  Answers the
// child's status.
int fork_while_inside(Held *h, const std::function<void()> &call, const std::function<int()> &body)
{
    std::thread caller(call);
    pthread_mutex_lock(&h->mutex);
    while (!h->inside)
        pthread_cond_wait(&h->changed, &h->mutex);
    pthread_mutex_unlock(&h->mutex);
    const int status = in_child(body);
    pthread_mutex_lock(&h->mutex);
    h->released = true;
    pthread_cond_broadcast(&h->changed);
    pthread_mutex_unlock(&h->mutex);
    caller.join();
    return status;
}

} // namespace

TEST(ZtFork, AnEncoderAParentsThreadWasInsideIsTheParentsAlone)
{
    // Another thread of the parent is inside a call at the fork, held by
    // the test's hook: with one thread, coding a block itself, which the
    // child would wait for in vain; with three, having queued one.  In the
    // child the encoder answers ZT_ERROR_FORKED, and a reset makes it the
    // child's own without waiting.  The parent's call goes on.
    const Bytes plain = text_data(3 * kBlock + 5);
    const Bytes expected = compress(plain, 4);
    const struct {
        const char *what;
        unsigned threads;
        zt::HookPoint point;
        bool flush;
    } rows[] = {{"one thread, encoding", 1, zt::HookPoint::kTakenByCaller, false},
                {"one thread, flushing", 1, zt::HookPoint::kTakenByCaller, true},
                {"three threads, encoding", 3, zt::HookPoint::kQueued, false}};
    for (const auto &row : rows) {
        zt_encoder *e = zt_encoder_new(4, 0);
        ASSERT_EQ(zt_encoder_set_threads(e, row.threads), ZT_OK);
        Held h{row.point, PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false, false};
        zt::encoder_set_hook(e, {hold_first, &h});
        Bytes out(zt_compress_bound(plain.size()));
        int rc = ZT_ERROR_ARGUMENT;
        zt_out o{out.data(), out.size(), 0};
        const auto call = [&] {
            // A flush codes what the encoder holds: less than a block.
            zt_in in{plain.data(), row.flush ? kBlock / 2 : plain.size(), 0};
            rc = row.flush ? (zt_encode(e, &o, &in, ZT_CONTINUE), zt_encoder_flush(e, &o))
                           : zt_encode(e, &o, &in, ZT_FINISH);
        };
        const int status = fork_while_inside(&h, call, [&] {
            int failed = encoder_calls_answer_forked(e, plain);
            // Its own stream on one thread: the child of a process with
            // threads, where qemu-user starts none.
            failed |=
                zt_encoder_reset(e) != ZT_OK || zt_encoder_set_threads(e, 1) != ZT_OK ? 32 : 0;
            int own = ZT_ERROR_ARGUMENT;
            failed |= finish(e, plain, 0, &own) != expected || own != ZT_OK ? 64 : 0;
            zt_encoder_free(e);
            return failed;
        });
        EXPECT_EQ(status, 0) << row.what;
        EXPECT_EQ(rc, ZT_OK) << row.what;
        if (!row.flush) {
            out.resize(o.pos);
            EXPECT_TRUE(out == expected) << row.what;
        }
        zt_encoder_free(e);
    }
}

namespace
{

// A page that stops the first thread to touch it, in a signal handler,
// until released; then it can be read and written.
struct Tripwire {
    unsigned char *page;
    std::size_t size;
    int touched[2]; // the handler writes a byte when a thread is held
    int release[2]; // and reads one to let it go
};

Tripwire *armed = nullptr; // a handler takes no argument

void hold_the_toucher(int, siginfo_t *info, void *)
{
    const int saved = errno;
    auto *at = static_cast<unsigned char *>(info->si_addr);
    if (armed == nullptr || at < armed->page || at >= armed->page + armed->size)
        abort();
    char byte = 'x';
    if (write(armed->touched[1], &byte, 1) != 1 || read(armed->release[0], &byte, 1) != 1 ||
        mprotect(armed->page, armed->size, PROT_READ | PROT_WRITE) != 0)
        abort();
    errno = saved;
}

// Runs call on another thread until it touches the page, then body in a
// child of fork(); then lets the call go on and waits for it.  Answers the
// child's status.
int fork_at_the_tripwire(Tripwire *wire, const std::function<void()> &call,
                         const std::function<int()> &body)
{
    struct sigaction action {
    };
    struct sigaction saved {
    };
    action.sa_sigaction = hold_the_toucher;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, &saved);
    armed = wire;
    std::thread caller(call);
    char byte = 0;
    int status = -1;
    if (read(wire->touched[0], &byte, 1) == 1)
        status = in_child(body);
    const bool released = write(wire->release[1], &byte, 1) == 1;
    caller.join();
    armed = nullptr;
    sigaction(SIGSEGV, &saved, nullptr);
    return released ? status : -1;
}

} // namespace

TEST(ZtFork, ADecoderAParentsThreadWasInsideIsTheParentsAlone)
{
    // Another thread of the parent is inside zt_decode, its input crossing
    // into a page it cannot read yet, or inside zt_decode_end, delivering
    // held-back bytes into one it cannot write: a decoder on one thread,
    // the items half taken.  In the child it answers ZT_ERROR_FORKED, and a
    // reset makes it the child's own.
    const Bytes plain = text_data(200000);
    const Bytes file = compress(plain, 5);
    const Bytes stream(file.begin() + 16, file.end());
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (const bool ending : {false, true}) {
        const std::size_t size = ending ? page : (stream.size() / page + 1) * page;
        auto *memory = static_cast<unsigned char *>(
            mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(memory, MAP_FAILED);
        Tripwire wire{memory + size, size, {-1, -1}, {-1, -1}};
        ASSERT_EQ(pipe(wire.touched), 0);
        ASSERT_EQ(pipe(wire.release), 0);
        zt_decoder *d = zt_decoder_new(ZT_RAW);
        Bytes out(plain.size());
        int rc = ZT_ERROR_ARGUMENT;
        std::size_t delivered = 0;
        std::function<void()> call;
        if (!ending) {
            // The input runs into the second half of the mapping.
            unsigned char *in_at = wire.page - stream.size() / 2;
            std::copy(stream.begin(), stream.end(), in_at);
            ASSERT_EQ(mprotect(wire.page, size, PROT_NONE), 0);
            call = [&, in_at] {
                zt_out o{out.data(), out.size(), 0};
                zt_in in{in_at, stream.size(), 0};
                rc = zt_decode(d, &o, &in);
                delivered = o.pos;
            };
        } else {
            // Room for all but the last byte: it waits in the decoder.
            zt_out o{out.data(), out.size() - 1, 0};
            zt_in in{stream.data(), stream.size(), 0};
            ASSERT_EQ(zt_decode(d, &o, &in), ZT_MORE_OUTPUT);
            ASSERT_EQ(in.pos, in.size);
            ASSERT_EQ(mprotect(wire.page, size, PROT_NONE), 0);
            call = [&] {
                zt_out last{wire.page, 1, 0};
                rc = zt_decode_end(d, &last);
                out.back() = wire.page[0];
                delivered = out.size() - 1 + last.pos;
            };
        }
        const int status = fork_at_the_tripwire(&wire, call, [&] {
            unsigned char dst[64];
            zt_out small{dst, sizeof dst, 0};
            zt_in again{stream.data(), stream.size(), 0};
            int failed = zt_decode(d, &small, &again) != ZT_ERROR_FORKED ? 1 : 0;
            failed |= zt_decode_end(d, &small) != ZT_ERROR_FORKED ? 2 : 0;
            failed |= zt_decoder_set_threads(d, 2) != ZT_ERROR_FORKED ? 4 : 0;
            failed |= small.pos != 0 || again.pos != 0 ? 8 : 0;
            failed |= zt_decoder_reset(d) != ZT_OK ? 16 : 0;
            failed |= whole_decode(d, stream) != plain ? 32 : 0;
            zt_decoder_free(d);
            return failed;
        });
        EXPECT_EQ(status, 0) << (ending ? "ending" : "decoding");
        EXPECT_EQ(rc, ZT_OK);
        EXPECT_EQ(delivered, plain.size());
        EXPECT_TRUE(out == plain);
        zt_decoder_free(d);
        for (const int fd : {wire.touched[0], wire.touched[1], wire.release[0], wire.release[1]})
            close(fd);
        munmap(memory, 2 * size);
    }
}
