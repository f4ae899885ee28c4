// The streaming encoder: input is gathered into block slots, blocks are
// coded by the caller and by worker threads, and the coded blocks are packed
// into flag groups in stream order.
//
// Block k always covers the stream from k * kBlockSize and is coded from its
// own bytes and the bytes before it, so neither the split of the input nor
// the number of threads changes the output.  Slots are used in turn: block k
// lives in slot k % slot_count from the moment it is filled until it has been
// packed.
//
// A flush ends the block at the input taken so far, as the end of the input
// would, and the blocks after it count from there.
#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include "zt.h"
#include "zt_format.h"
#include "zt_parse.h"
#include "zt_thread.h"

using namespace zt;

namespace
{

// Room for a partial flag group or the header, and one packed block.
constexpr std::size_t kOutCapacity = 2 * kHeaderSize + kBlockSize + kBlockSize / 8;

struct Slot {
    unsigned char buf[kBlockBuffer + kReadSlack];
    std::uint32_t data; // bytes after the history
    Block block;        // set when queued
    int coded;
    Items items;
};

struct Worker {
    zt_encoder *e;
    Workspace *space;
    pthread_t thread;
};

} // namespace

struct zt_encoder {
    int error; // ZT_ERROR_NO_MEMORY once a stream has failed, or 0
    int level;
    unsigned flags;
    int begun;
    int finishing;
    int done;
    // A flush has asked that the input up to flush_to end a block: no input
    // is taken until it has been queued.
    int flush_pending;
    std::uint64_t flush_to;
    unsigned threads; // coding threads, the caller's included

    // Packed output: out_pos bytes delivered, out_ready bytes final (the
    // flag byte of an unfinished group at group_at is not).
    unsigned char *out; // kOutCapacity bytes
    std::size_t out_len;
    std::size_t out_pos;
    std::size_t out_ready;
    std::size_t group_at;
    unsigned group_items;

    // The history and carried bytes for the next block to fill.
    unsigned char tail[kWindow + kLookahead];
    std::uint32_t tail_data;
    std::uint64_t next_offset;

    Slot *slots[2 * kMaxThreads];
    unsigned slot_count;
    int filling; // slot queued % slot_count is taking input
    // Blocks packed, queued, and taken by a coding thread; only the caller
    // changes the first two, taken and the slots' coded flags change under
    // the mutex.
    std::uint64_t packed;
    std::uint64_t queued;
    std::uint64_t taken;

    Workspace *own; // the caller's
    Worker workers[kMaxThreads];
    unsigned started;
    unsigned long workers_stamp; // the fork generation they started in, or 0
    CallStamp call_stamp;
    unsigned busy; // workers coding a block, under the mutex
    int stop;
    pthread_mutex_t mutex;
    pthread_cond_t work_ready;
    pthread_cond_t block_coded;
    TestHook hook;
};

namespace
{

// Moves final bytes to out; true when none are left.
bool deliver(zt_encoder *e, zt_out *out)
{
    std::size_t n = e->out_ready - e->out_pos;
    if (n > out->size - out->pos)
        n = out->size - out->pos;
    if (n != 0)
        std::memcpy(static_cast<unsigned char *>(out->dst) + out->pos, e->out + e->out_pos, n);
    out->pos += n;
    e->out_pos += n;
    return e->out_pos == e->out_ready;
}

// Appends a coded block to the output once all final bytes are delivered.
void pack(zt_encoder *e, const Items &items)
{
    std::memmove(e->out, e->out + e->out_ready, e->out_len - e->out_ready);
    e->out_len -= e->out_ready;
    e->group_at -= e->out_ready;
    e->out_pos = 0;
    e->out_ready = 0;

    e->out_len = pack_items(items, e->out, e->out_len, &e->group_at, &e->group_items);
    e->out_ready = e->group_items == kItemsPerGroup ? e->out_len : e->group_at;
}

void code_slot(zt_encoder *e, Workspace *space, Slot *slot)
{
    code_block(e->level, space, slot->block, &slot->items);
}

void *worker_main(void *arg)
{
    Worker *const w = static_cast<Worker *>(arg);
    zt_encoder *const e = w->e;
    pthread_mutex_lock(&e->mutex);
    while (!e->stop) {
        if (e->taken == e->queued) {
            pthread_cond_wait(&e->work_ready, &e->mutex);
            continue;
        }
        Slot *const slot = e->slots[e->taken++ % e->slot_count];
        ++e->busy;
        pthread_mutex_unlock(&e->mutex);
        call_hook(e->hook, HookPoint::kTakenByWorker);
        code_slot(e, w->space, slot);
        pthread_mutex_lock(&e->mutex);
        --e->busy;
        slot->coded = 1;
        pthread_cond_signal(&e->block_coded);
    }
    pthread_mutex_unlock(&e->mutex);
    return nullptr;
}

// Whether the context came from an ancestor process with its workers or
// inside a call: this process has neither the threads nor the call.
bool inherited(const zt_encoder *e)
{
    return forked(e->workers_stamp) || forked(e->call_stamp);
}

// Forgets the workers of the process that made the context, in a child of
// fork(): they are not in this process, and the lock may be held by one.
void forget_workers(zt_encoder *e)
{
    for (unsigned k = 0; k < e->started; ++k)
        std::free(e->workers[k].space);
    e->started = 0;
    e->workers_stamp = 0;
}

// Joins every worker; they finish the block they hold first.  Workers can
// be started again afterwards.
void stop_workers(zt_encoder *e)
{
    const int cancel = cancellation_off();
    pthread_mutex_lock(&e->mutex);
    e->stop = 1;
    pthread_cond_broadcast(&e->work_ready);
    pthread_mutex_unlock(&e->mutex);
    for (unsigned k = 0; k < e->started; ++k) {
        pthread_join(e->workers[k].thread, nullptr);
        std::free(e->workers[k].space);
    }
    e->started = 0;
    e->workers_stamp = 0;
    e->stop = 0;
    cancellation_back(cancel);
}

// Drops the blocks no thread has taken and waits for the taken ones; then
// no worker touches a slot any more, and the queue starts again from 0.
void settle_workers(zt_encoder *e)
{
    const int cancel = cancellation_off();
    pthread_mutex_lock(&e->mutex);
    e->queued = e->taken;
    for (std::uint64_t k = e->packed; k != e->taken; ++k)
        while (!e->slots[k % e->slot_count]->coded)
            pthread_cond_wait(&e->block_coded, &e->mutex);
    e->queued = 0;
    e->taken = 0;
    pthread_mutex_unlock(&e->mutex);
    cancellation_back(cancel);
}

// The state of a context before its first call, but for the queue; what it
// holds of earlier streams is reused.
void begin_stream(zt_encoder *e)
{
    e->error = 0;
    e->begun = 0;
    e->finishing = 0;
    e->done = 0;
    e->out_len = 0;
    if ((e->flags & ZT_RAW) == 0) {
        std::memcpy(e->out, kHeader, kHeaderSize);
        e->out_len = kHeaderSize;
    }
    e->out_pos = 0;
    e->out_ready = e->out_len;
    e->group_at = 0;
    e->group_items = kItemsPerGroup;
    // The decoder's starting window seen back from its first write.
    std::memset(e->tail, 0x00, kWindow - kFirstWrite);
    std::memset(e->tail + kWindow - kFirstWrite, 0x20, kFirstWrite);
    e->tail_data = 0;
    e->next_offset = 0;
    e->flush_pending = 0;
    e->filling = 0;
    e->packed = 0;
}

int fail(zt_encoder *e, int code)
{
    stop_workers(e);
    return e->error = code;
}

int start_worker(zt_encoder *e)
{
    Worker *const w = &e->workers[e->started];
    w->e = e;
    w->space = static_cast<Workspace *>(std::malloc(sizeof(Workspace)));
    if (w->space == nullptr)
        return ZT_ERROR_NO_MEMORY;
    if (start_thread(&w->thread, worker_main, w, "zt-encode") != 0) {
        std::free(w->space);
        return ZT_ERROR_NO_MEMORY;
    }
    if (e->started++ == 0)
        e->workers_stamp = fork_generation();
    return ZT_OK;
}

// Makes the next block's slot the one taking input, when it is free.
int start_filling(zt_encoder *e)
{
    if (e->queued - e->packed == e->slot_count)
        return ZT_OK;
    Slot *&slot = e->slots[e->queued % e->slot_count];
    if (slot == nullptr) {
        slot = static_cast<Slot *>(std::malloc(sizeof(Slot)));
        if (slot == nullptr)
            return ZT_ERROR_NO_MEMORY;
    }
    std::memcpy(slot->buf, e->tail, kWindow + e->tail_data);
    slot->data = e->tail_data;
    e->filling = 1;
    return ZT_OK;
}

// Hands the filling slot's block to the coding threads.  A worker starts
// when more blocks wait than there are workers free to take them, and the
// caller too when it is about to wait (no input left to take, and
// finishing or flushing): it codes one itself meanwhile.
int queue_block(zt_encoder *e, bool caller_waits)
{
    Slot *const slot = e->slots[e->queued % e->slot_count];
    const std::uint32_t length = slot->data < kBlockSize ? slot->data : kBlockSize;
    slot->block = Block{slot->buf, length, slot->data - length, e->next_offset};
    slot->coded = 0;
    // Comparisons may read a little past the data.
    std::memset(slot->buf + kHistory + slot->data, 0, kReadSlack);
    e->next_offset += length;
    if (e->flush_pending && e->next_offset == e->flush_to)
        e->flush_pending = 0;
    e->tail_data = slot->data - length;
    std::memcpy(e->tail, slot->buf + length, kWindow + e->tail_data);
    e->filling = 0;

    pthread_mutex_lock(&e->mutex);
    ++e->queued;
    const std::uint64_t free_hands = e->started - e->busy + (caller_waits ? 1 : 0);
    const bool more_workers = e->started + 1 < e->threads && e->queued - e->taken > free_hands;
    pthread_cond_signal(&e->work_ready);
    pthread_mutex_unlock(&e->mutex);
    const int rc = more_workers ? start_worker(e) : ZT_OK;
    call_hook(e->hook, HookPoint::kQueued);
    return rc;
}

// Waiting for the oldest block: code a queued one meanwhile, if any.
void help_or_wait(zt_encoder *e)
{
    Slot *const oldest = e->slots[e->packed % e->slot_count];
    pthread_mutex_lock(&e->mutex);
    if (e->taken != e->queued) {
        Slot *const slot = e->slots[e->taken++ % e->slot_count];
        pthread_mutex_unlock(&e->mutex);
        call_hook(e->hook, HookPoint::kTakenByCaller);
        code_slot(e, e->own, slot);
        pthread_mutex_lock(&e->mutex);
        slot->coded = 1;
    } else {
        const int cancel = cancellation_off();
        while (!oldest->coded)
            pthread_cond_wait(&e->block_coded, &e->mutex);
        cancellation_back(cancel);
    }
    pthread_mutex_unlock(&e->mutex);
}

bool oldest_coded(zt_encoder *e)
{
    if (e->packed == e->queued)
        return false;
    pthread_mutex_lock(&e->mutex);
    const int coded = e->slots[e->packed % e->slot_count]->coded;
    pthread_mutex_unlock(&e->mutex);
    return coded != 0;
}

void take_input(zt_encoder *e, zt_in *in)
{
    Slot *const slot = e->slots[e->queued % e->slot_count];
    std::size_t n = in->size - in->pos;
    if (n > kBlockSize + kLookahead - slot->data)
        n = kBlockSize + kLookahead - slot->data;
    if (n != 0)
        std::memcpy(slot->buf + kWindow + slot->data,
                    static_cast<const unsigned char *>(in->src) + in->pos, n);
    slot->data += static_cast<std::uint32_t>(n);
    in->pos += n;
}

// The input the context has taken: queued in blocks, or waiting in the
// filling slot or the tail.
std::uint64_t taken_so_far(const zt_encoder *e)
{
    return e->next_offset + (e->filling ? e->slots[e->queued % e->slot_count]->data : e->tail_data);
}

// The first call of a stream fixes its slots.
void begin(zt_encoder *e)
{
    if (e->begun)
        return;
    e->begun = 1;
    // One slot is enough for the caller alone; with workers, two a thread
    // leave one queued for each while the caller fills and packs (with one
    // more in all, workers waited 8% of the time).
    e->slot_count = e->threads == 1 ? 1 : 2 * e->threads;
}

// Takes input, queues, codes and packs blocks and delivers output until in
// is used up (and, for a flush, every block is packed and all final bytes
// delivered), out is full, or the stream is done.
int advance(zt_encoder *e, zt_out *out, zt_in *in, bool flush)
{
    for (;;) {
        if (!deliver(e, out))
            return ZT_MORE_OUTPUT;
        if (e->done)
            return ZT_OK;
        if (oldest_coded(e)) {
            pack(e, e->slots[e->packed % e->slot_count]->items);
            ++e->packed;
            continue;
        }
        const bool input_left = in->pos != in->size;
        if (!e->filling && (input_left || e->tail_data != 0 || !e->finishing)) {
            const int rc = start_filling(e);
            if (rc != ZT_OK)
                return fail(e, rc);
        }
        if (e->filling) {
            if (!e->flush_pending)
                take_input(e, in);
            const std::uint32_t data = e->slots[e->queued % e->slot_count]->data;
            if (data == kBlockSize + kLookahead ||
                (data != 0 && (e->flush_pending || (e->finishing && in->pos == in->size)))) {
                const bool waits = in->pos == in->size && (e->finishing || flush);
                const int rc = queue_block(e, waits);
                if (rc != ZT_OK)
                    return fail(e, rc);
                continue;
            }
        }
        if (in->pos == in->size && !e->finishing &&
            !(flush && (e->flush_pending || e->packed != e->queued)))
            return ZT_OK;
        if (e->packed == e->queued) {
            // Finishing, and every block is out: the last group is final.
            e->out_ready = e->out_len;
            e->done = 1;
            continue;
        }
        help_or_wait(e);
    }
}

// The answer to any call but free and reset before its arguments count: a
// NULL context, one inherited across fork(), a sticky error; else ZT_OK.
int first_answer(const zt_encoder *e)
{
    if (e == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (inherited(e))
        return ZT_ERROR_FORKED;
    return e->error;
}

// Takes input, codes and delivers as advance does, marked as a call in
// progress.
int advance_call(zt_encoder *e, zt_out *out, zt_in *in, bool flush)
{
    call_begins(&e->call_stamp);
    const int rc = advance(e, out, in, flush);
    call_ends(&e->call_stamp);
    return rc;
}

} // namespace

extern "C" {

zt_encoder *zt_encoder_new(int level, unsigned flags)
{
    if (level < 0 || level > kMaxLevel || (flags & ~ZT_RAW) != 0 || !watch_forks())
        return nullptr;
    auto *e = static_cast<zt_encoder *>(std::calloc(1, sizeof(zt_encoder)));
    if (e == nullptr)
        return nullptr;
    e->own = static_cast<Workspace *>(std::malloc(sizeof(Workspace)));
    e->out = static_cast<unsigned char *>(std::malloc(kOutCapacity));
    if (e->own == nullptr || e->out == nullptr) {
        std::free(e->own);
        std::free(e->out);
        std::free(e);
        return nullptr;
    }
    e->level = level == 0 ? kMaxLevel : level;
    e->flags = flags;
    e->threads = 1;
    begin_stream(e);
    pthread_mutex_init(&e->mutex, nullptr);
    pthread_cond_init(&e->work_ready, nullptr);
    pthread_cond_init(&e->block_coded, nullptr);
    return e;
}

void zt_encoder_free(zt_encoder *e)
{
    if (e == nullptr)
        return;
    // In a child of fork() the lock and conditions may be held or waited on
    // by threads that are not there: they are left as they are.
    if (inherited(e)) {
        forget_workers(e);
    } else {
        stop_workers(e);
        pthread_mutex_destroy(&e->mutex);
        pthread_cond_destroy(&e->work_ready);
        pthread_cond_destroy(&e->block_coded);
    }
    for (Slot *slot : e->slots)
        std::free(slot);
    std::free(e->own);
    std::free(e->out);
    std::free(e);
}

int zt_encoder_reset(zt_encoder *e)
{
    if (e == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (inherited(e)) {
        // The child's own from now on: nothing of the queue is coded here.
        forget_workers(e);
        call_ends(&e->call_stamp);
        pthread_mutex_init(&e->mutex, nullptr);
        pthread_cond_init(&e->work_ready, nullptr);
        pthread_cond_init(&e->block_coded, nullptr);
        e->busy = 0;
        e->stop = 0;
        e->queued = 0;
        e->taken = 0;
    } else if (e->begun) {
        settle_workers(e);
    }
    begin_stream(e);
    return ZT_OK;
}

int zt_encoder_set_threads(zt_encoder *e, unsigned threads)
{
    if (const int rc = first_answer(e); rc != ZT_OK)
        return rc;
    if (e->begun)
        return ZT_ERROR_ARGUMENT;
    e->threads = thread_count(threads, kEncoderPaysFrom);
    // After a reset: workers beyond the new count go.
    if (e->started >= e->threads)
        stop_workers(e);
    return ZT_OK;
}

int zt_encode(zt_encoder *e, zt_out *out, zt_in *in, int mode)
{
    if (const int rc = first_answer(e); rc != ZT_OK)
        return rc;
    // Refused calls change nothing, so the stream goes on with the next.
    if (!buffers_valid(out, in) || (mode != ZT_CONTINUE && mode != ZT_FINISH) ||
        (e->finishing && mode != ZT_FINISH) || (e->done && in->pos != in->size))
        return ZT_ERROR_ARGUMENT;
    begin(e);
    if (mode == ZT_FINISH)
        e->finishing = 1;
    return advance_call(e, out, in, false);
}

int zt_encoder_flush(zt_encoder *e, zt_out *out)
{
    if (const int rc = first_answer(e); rc != ZT_OK)
        return rc;
    zt_in none{nullptr, 0, 0};
    if (!buffers_valid(out, &none) || e->finishing)
        return ZT_ERROR_ARGUMENT;
    begin(e);
    const std::uint64_t taken = taken_so_far(e);
    if (taken != e->next_offset) {
        e->flush_to = taken;
        e->flush_pending = 1;
    }
    return advance_call(e, out, &none, true);
}

} // extern "C"

void zt::encoder_set_hook(zt_encoder *e, const TestHook &hook)
{
    e->hook = hook;
}
