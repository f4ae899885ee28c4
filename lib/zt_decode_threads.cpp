// The decoder's worker threads: one stream decoded on several cores.
//
// A round cuts the call's whole flag groups into chunks: a scan of the flag
// bytes and the references' length nibbles gives each group's input size and
// output length, so every chunk knows where its output goes and the window
// position there.  The caller decodes the first chunk as usual; the others
// are decoded at once, before the 4096 bytes ahead of them are known.
//
// Such a chunk is decoded into 16-bit symbols: a value below 256 is a byte,
// 256 + j stands for byte j of the unknown window before the chunk, and a
// reference copies symbols, so that chains of references keep their mark.
// Once the last 4096 symbols hold no mark, no later reference can reach one:
// the rest of the chunk runs on the serial decoder's fast path.  As soon as
// the last 4096 bytes of the chunk before are in place, the marks are looked
// up in them: the chunk's own last 4096 bytes first, which the next chunk
// waits for, then the others.
#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__) && !defined(ZT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_format.h"
#include "zt_thread.h"

using namespace zt;

namespace
{

constexpr std::size_t kMaxGroupOut = std::size_t{8} * kMaxMatch;
constexpr std::size_t kMaxGroupIn = 1 + 8 * 2;
// A group of eight literals, the least output for its input.
constexpr std::size_t kLeastGroupOut = 8;
constexpr std::size_t kLeastGroupIn = 1 + 8;

// Output bytes in a chunk: large enough that the thread hand-over and the
// marked start of a chunk are a small part of it, small enough that two
// chunks for each of two threads, their symbols and ztdecompress's buffers
// stay well under 16 MiB.
constexpr std::size_t kChunk = std::size_t{512} << 10;
// The scan cuts in steps of a 16th of a chunk, each at most a group longer
// than that; a round takes two steps at least.
constexpr std::size_t kSteps = 16;

// Where a step of the scan ends.
struct Cut {
    const unsigned char *in;
    std::size_t out; // from the round's start
};

struct Chunk {
    const unsigned char *in;
    const unsigned char *in_end;
    unsigned char *out;
    unsigned char *out_end;
    unsigned position;  // window position of out[0]
    std::uint16_t *sym; // the window's marks, then the chunk's symbols
    std::size_t marked; // out[0, marked) still to be looked up in sym
    // Under the mutex: the symbols are made, a thread looks the marks up,
    // the last 4096 bytes are in place, all of them are.
    int decoded;
    int claimed;
    int tail_final;
    int final;
};

struct Worker {
    DecodeThreads *t;
    zt_decoder *scratch;
    pthread_t thread;
};

} // namespace

struct zt::DecodeThreads {
    unsigned threads; // decoding threads, the caller's included
    std::size_t chunk;
    std::size_t capacity; // symbols in a chunk at most
    unsigned slots;       // chunks in a round
    bool simd;
    Chunk chunks[2 * kMaxThreads];
    Cut cuts[std::size_t{2} * kMaxThreads * kSteps + 1];
    // Chunks 1 to count - 1 of the round are handed out in turn; taken
    // changes under the mutex.
    unsigned count;
    unsigned taken;
    bool failed;            // a chunk of this round found no thread or memory
    std::size_t handed_out; // chunks handed to the threads, for the tests
    std::size_t scanned;    // output bytes the scans have walked, for the tests
    Worker workers[kMaxThreads];
    unsigned started;
    unsigned long workers_stamp; // the fork generation they started in, or 0
    TestHook hook;
    int stop;
    pthread_mutex_t mutex;
    pthread_cond_t work_ready;
    pthread_cond_t chunk_done;
};

namespace
{

// Decodes a chunk (see the top of the file); the bytes that need no mark
// go in place.
void decode_chunk(Chunk *c, zt_decoder *scratch)
{
    std::uint16_t *const sym = c->sym + kWindow;
    const unsigned char *ip = c->in;
    std::size_t n = 0;
    std::size_t check_at = kWindow;
    while (ip != c->in_end) {
        unsigned flags = *ip++;
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            if ((flags & 1u) != 0) {
                sym[n++] = *ip++;
                continue;
            }
            const unsigned position = ip[0] | ((ip[1] & 0xF0u) << 4);
            const unsigned length = (ip[1] & 0x0Fu) + kMinMatch;
            ip += 2;
            const std::size_t distance = ((c->position + n - position - 1) & kWindowMask) + 1;
            const std::uint16_t *src = sym + n - distance;
            if (distance >= kMaxMatch) {
                // A fixed-size copy; later items overwrite what it writes past this one.
                std::memcpy(sym + n, src, kMaxMatch * sizeof(std::uint16_t));
            } else {
                for (unsigned k = 0; k < length; ++k)
                    sym[n + k] = src[k];
            }
            n += length;
        }
        if (n >= check_at) {
            std::size_t k = n;
            while (k != n - kWindow && sym[k - 1] < 256)
                --k;
            if (k == n - kWindow)
                break;
            check_at = k + kWindow;
        }
    }
    std::size_t marked = n;
    while (marked != 0 && sym[marked - 1] < 256)
        --marked;
    for (std::size_t k = marked; k < n; ++k)
        c->out[k] = static_cast<unsigned char>(sym[k]);
    c->marked = marked;
    if (ip != c->in_end)
        decode_after_window(scratch, ip, c->in_end, c->out + n, c->out_end,
                            static_cast<unsigned>((c->position + n) & kWindowMask));
}

// Looks up the marks of out[from, to) in `bytes`: the symbols' values,
// bytes themselves and then the window before the chunk, so that a lookup
// needs no branch.
void look_up(const Chunk *c, const unsigned char *bytes, std::size_t from, std::size_t to)
{
    const std::uint16_t *const sym = c->sym + kWindow;
    unsigned char *const out = c->out;
    std::size_t k = from;
#if defined(__SSE2__) && !defined(ZT_NO_SIMD)
    // Most runs of 16 symbols hold no mark: they are narrowed in one step.
    const __m128i zero = _mm_setzero_si128();
    for (; to - k >= 16; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sym + k + 8));
        const __m128i high = _mm_srli_epi16(_mm_or_si128(a, b), 8);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, zero)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(a, b));
            continue;
        }
        for (std::size_t j = k; j < k + 16; ++j)
            out[j] = bytes[sym[j]];
    }
#endif
    for (; k < to; ++k)
        out[k] = bytes[sym[k]];
}

// Puts in place, in order from chunk k on, every decoded chunk whose window
// is; with the mutex held, which it lets go while it works.
void settle(DecodeThreads *t, unsigned k)
{
    for (; k < t->count; ++k) {
        Chunk *const c = &t->chunks[k];
        if (!c->decoded || c->claimed || !t->chunks[k - 1].tail_final)
            return;
        c->claimed = 1;
        const std::size_t size = static_cast<std::size_t>(c->out_end - c->out);
        const std::size_t tail = size > kWindow ? size - kWindow : 0;
        pthread_mutex_unlock(&t->mutex);
        unsigned char bytes[256 + kWindow];
        for (unsigned v = 0; v < 256; ++v)
            bytes[v] = static_cast<unsigned char>(v);
        std::memcpy(bytes + 256, c->out - kWindow, kWindow);
        if (c->marked > tail)
            look_up(c, bytes, tail, c->marked);
        pthread_mutex_lock(&t->mutex);
        c->tail_final = 1;
        pthread_mutex_unlock(&t->mutex);
        look_up(c, bytes, 0, c->marked < tail ? c->marked : tail);
        pthread_mutex_lock(&t->mutex);
        c->final = 1;
        pthread_cond_broadcast(&t->chunk_done);
    }
}

// Takes the next chunk of the round, if any, decodes it and puts in place
// what it can; with the mutex held.  Answers false when none was left.
bool take_chunk(DecodeThreads *t, zt_decoder *scratch, HookPoint taker)
{
    if (t->taken == t->count)
        return false;
    const unsigned k = t->taken++;
    Chunk *const c = &t->chunks[k];
    pthread_mutex_unlock(&t->mutex);
    call_hook(t->hook, taker);
    decode_chunk(c, scratch);
    pthread_mutex_lock(&t->mutex);
    c->decoded = 1;
    settle(t, k);
    return true;
}

void *worker_main(void *arg)
{
    Worker *const w = static_cast<Worker *>(arg);
    DecodeThreads *const t = w->t;
    pthread_mutex_lock(&t->mutex);
    while (!t->stop) {
        if (!take_chunk(t, w->scratch, HookPoint::kTakenByWorker))
            pthread_cond_wait(&t->work_ready, &t->mutex);
    }
    pthread_mutex_unlock(&t->mutex);
    return nullptr;
}

// Joins the workers and frees their scratch decoders; where they are not
// in this process (a child of fork(), whose lock one of them may hold),
// only frees.
void stop_workers(DecodeThreads *t, bool here)
{
    const int cancel = cancellation_off();
    if (here) {
        pthread_mutex_lock(&t->mutex);
        t->stop = 1;
        pthread_cond_broadcast(&t->work_ready);
        pthread_mutex_unlock(&t->mutex);
    }
    for (unsigned k = 0; k < t->started; ++k) {
        if (here)
            pthread_join(t->workers[k].thread, nullptr);
        zt_decoder_free(t->workers[k].scratch);
    }
    cancellation_back(cancel);
}

int start_worker(DecodeThreads *t)
{
    Worker *const w = &t->workers[t->started];
    w->t = t;
    w->scratch = zt_decoder_new(ZT_RAW);
    if (w->scratch == nullptr)
        return ZT_ERROR_NO_MEMORY;
    if (start_thread(&w->thread, worker_main, w, "zt-decode") != 0) {
        zt_decoder_free(w->scratch);
        return ZT_ERROR_NO_MEMORY;
    }
    if (t->started++ == 0)
        t->workers_stamp = fork_generation();
    return ZT_OK;
}

// Chunk k's symbols, and a thread for it: no more than the rounds have
// needed so far, so that a large count costs nothing on a small input.
int equip(DecodeThreads *t, unsigned k)
{
    if (t->chunks[k].sym == nullptr) {
        // The last copy may write a reference's largest length past the end.
        auto *sym = static_cast<std::uint16_t *>(
            std::malloc((kWindow + t->capacity + kMaxMatch) * sizeof(std::uint16_t)));
        if (sym == nullptr)
            return ZT_ERROR_NO_MEMORY;
        for (unsigned j = 0; j < kWindow; ++j)
            sym[j] = static_cast<std::uint16_t>(256 + j);
        t->chunks[k].sym = sym;
    }
    return t->started < k && t->started + 1 < t->threads ? start_worker(t) : ZT_OK;
}

} // namespace

namespace zt
{

bool round_fits(const DecodeThreads *t, std::size_t chunk, std::uint64_t decoded,
                std::size_t likely, std::size_t room)
{
    // A round is two steps of the scan at least, and one that would start
    // the first worker a whole chunk while the stream has made less (see
    // decode_round_begin).  The scan takes a group only while the room
    // holds the largest, so a room of exactly that (64 KiB of two steps, as
    // ztcat's) would almost never make one.
    const std::size_t size = chunk != 0 ? chunk : kChunk;
    const bool first_worker = t == nullptr || t->started == 0;
    const std::size_t least = first_worker && decoded < size ? size : 2 * (size / kSteps);
    return room >= least + kMaxGroupOut && likely >= least;
}

std::size_t likely_output(std::size_t in_size, std::size_t last_in, std::size_t last_out)
{
    const std::size_t most = (in_size / kMaxGroupIn + 1) * kMaxGroupOut;
    if (last_in == 0)
        return most;
    const std::size_t least = in_size / kLeastGroupIn * kLeastGroupOut;
    // In floating point, where no product of sizes overflows.
    const double at_ratio =
        static_cast<double>(in_size) * static_cast<double>(last_out) / static_cast<double>(last_in);
    if (at_ratio < static_cast<double>(least))
        return least;
    return at_ratio > static_cast<double>(most) ? most : static_cast<std::size_t>(at_ratio);
}

DecodeThreads *decode_threads_new(unsigned threads, bool simd, std::size_t chunk,
                                  const TestHook &hook)
{
    auto *t = static_cast<DecodeThreads *>(std::calloc(1, sizeof(DecodeThreads)));
    if (t == nullptr)
        return nullptr;
    t->threads = threads;
    t->slots = 2 * threads;
    t->simd = simd;
    t->chunk = chunk != 0 ? chunk : kChunk;
    t->capacity = t->chunk + t->chunk / 8;
    t->count = 1;
    t->taken = 1;
    t->hook = hook;
    pthread_mutex_init(&t->mutex, nullptr);
    pthread_cond_init(&t->work_ready, nullptr);
    pthread_cond_init(&t->chunk_done, nullptr);
    return t;
}

std::size_t decode_threads_handed_out(const DecodeThreads *t)
{
    return t != nullptr ? t->handed_out : 0;
}

std::size_t decode_threads_scanned(const DecodeThreads *t)
{
    return t != nullptr ? t->scanned : 0;
}

bool decode_threads_inherited(const DecodeThreads *t)
{
    return t != nullptr && forked(t->workers_stamp);
}

void decode_threads_free(DecodeThreads *t, bool inherited)
{
    if (t == nullptr)
        return;
    // In a child of fork() the lock and conditions are left as they are.
    const bool here = !inherited;
    stop_workers(t, here);
    for (Chunk &c : t->chunks)
        std::free(c.sym);
    if (here) {
        pthread_mutex_destroy(&t->mutex);
        pthread_cond_destroy(&t->work_ready);
        pthread_cond_destroy(&t->chunk_done);
    }
    std::free(t);
}

int decode_round_begin(DecodeThreads *t, const unsigned char *ip, const unsigned char *in_end,
                       unsigned char *op, unsigned char *out_end, unsigned position,
                       std::uint64_t decoded, std::size_t likely, const unsigned char **first_in,
                       unsigned char **first_out)
{
    const std::size_t room = static_cast<std::size_t>(out_end - op);
    if (!round_fits(t, t->chunk, decoded, likely, room))
        return 0;
    const std::size_t step = t->chunk / kSteps;
    unsigned steps = 0;
    std::size_t total = 0;
    t->cuts[0] = Cut{ip, 0};
    // Scans up to kSteps more steps; false when the input or the room ended.
    const auto scan_chunk = [&]() {
        for (unsigned k = 0; k < kSteps; ++k) {
            std::size_t made = 0;
            ip = scan_groups(t->simd, ip, in_end, room - total, step, &made);
            t->scanned += made;
            if (made == 0)
                return false;
            total += made;
            t->cuts[++steps] = Cut{ip, total};
            if (made < step)
                return false;
        }
        return true;
    };
    const bool whole_first = scan_chunk();
    if (total < 2 * step)
        return 0;
    // No thread looks at the round's chunks before the first is handed
    // out, under the mutex.
    t->chunks[0].tail_final = 0;
    // Hands out chunk k, steps [from, to) of the scan.
    const auto hand_out = [&](unsigned k, unsigned from_step, unsigned to_step) {
        const Cut from = t->cuts[from_step];
        const Cut to = t->cuts[to_step];
        Chunk *const c = &t->chunks[k];
        c->in = from.in;
        c->in_end = to.in;
        c->out = op + from.out;
        c->out_end = op + to.out;
        c->position = static_cast<unsigned>((position + from.out) & kWindowMask);
        c->decoded = 0;
        c->claimed = 0;
        c->tail_final = 0;
        c->final = 0;
        pthread_mutex_lock(&t->mutex);
        t->count = k + 1;
        ++t->handed_out;
        pthread_cond_signal(&t->work_ready);
        pthread_mutex_unlock(&t->mutex);
        call_hook(t->hook, HookPoint::kQueued);
    };
    if (!whole_first) {
        // Less than a chunk: two even halves, but a first worker starts
        // only for a stream that has made a chunk already: on a small
        // input, starting it costs more than it saves.
        if (t->started == 0 && decoded < t->chunk)
            return 0;
        const int rc = equip(t, 1);
        if (rc != ZT_OK)
            return rc;
        hand_out(1, steps / 2, steps);
        *first_in = t->cuts[steps / 2].in;
        *first_out = op + t->cuts[steps / 2].out;
        return 1;
    }
    // Each further chunk is handed out as soon as it is scanned, so that
    // the scan runs beside the threads' decoding.
    *first_in = ip;
    *first_out = op + total;
    unsigned count = 1;
    for (bool more = true; count < t->slots && more; ++count) {
        const unsigned from = steps;
        more = scan_chunk();
        if (steps == from)
            break;
        // Without its thread or memory the round ends with the chunks
        // handed out so far, and the call with ZT_ERROR_NO_MEMORY.
        if (equip(t, count) != ZT_OK) {
            if (count == 1)
                return ZT_ERROR_NO_MEMORY;
            t->failed = true;
            break;
        }
        hand_out(count, from, steps);
    }
    // The input ended with the first chunk: it goes the serial way.
    if (count == 1)
        return 0;
    return 1;
}

bool decode_round_end(DecodeThreads *t, zt_decoder *own, const unsigned char **ip,
                      unsigned char **op)
{
    pthread_mutex_lock(&t->mutex);
    t->chunks[0].tail_final = 1;
    settle(t, 1);
    while (take_chunk(t, own, HookPoint::kTakenByCaller)) {
    }
    const unsigned count = t->count;
    const int cancel = cancellation_off();
    for (unsigned k = 1; k < count; ++k)
        while (!t->chunks[k].final)
            pthread_cond_wait(&t->chunk_done, &t->mutex);
    cancellation_back(cancel);
    t->count = 1;
    t->taken = 1;
    pthread_mutex_unlock(&t->mutex);
    *ip = t->chunks[count - 1].in_end;
    *op = t->chunks[count - 1].out_end;
    const bool failed = t->failed;
    t->failed = false;
    return !failed;
}

} // namespace zt
