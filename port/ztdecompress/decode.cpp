// The decoder: infile, its header already checked, pumped through the
// library's streaming decoder into outfile.  Both streams are used strictly
// in order through fixed buffers, so pipes work and memory stays flat.
//
// With more than one thread and more than one block of input, a second
// thread decodes while this one reads and writes: blocks of input go to it
// and blocks of output come back through rings of fixed slots, handed over
// by semaphores.  This thread does every read and write, so the streams,
// their errors and the fatal signals stay where they were.
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <initializer_list>

#include "zt.h"
#include "ztdecompress.h"

namespace
{

// Blocks of 64 KiB in and 128 KiB out with one thread or two.  From three
// on, the decoding thread hands each call to the library's threads, which
// work side by side on two chunks of 512 KiB of output each: the blocks then
// grow with the count, up to 8 MiB out and half that in.
constexpr std::size_t kInSize = std::size_t{64} * 1024;
constexpr std::size_t kOutSize = std::size_t{128} * 1024;
constexpr std::size_t kOutPerDecoder = std::size_t{1} << 20;
constexpr std::size_t kMaxOutSize = std::size_t{8} << 20;
constexpr unsigned kInSlots = 3;
constexpr unsigned kOutSlots = 3;

struct InSlot {
    unsigned char *bytes;
    std::size_t size;
    bool last; // the input ends with this slot
};

struct OutSlot {
    unsigned char *bytes;
    std::size_t size;
};

unsigned char small_in[kInSlots][kInSize];
unsigned char small_out[kOutSlots][kOutSize];
std::size_t in_size;
std::size_t out_size;
InSlot in_slots[kInSlots];
OutSlot out_slots[kOutSlots];

// Points the slots into memory of in_size and out_size bytes each.
void place_slots(unsigned char *in, unsigned char *out)
{
    for (unsigned k = 0; k < kInSlots; ++k)
        in_slots[k].bytes = in + k * in_size;
    for (unsigned k = 0; k < kOutSlots; ++k)
        out_slots[k].bytes = out + k * out_size;
}

// The slots for the library's decoders; their memory, or nullptr with the
// small blocks in place when there is none.
unsigned char *make_large_slots(unsigned decoders)
{
    out_size = decoders < kMaxOutSize / kOutPerDecoder ? decoders * kOutPerDecoder : kMaxOutSize;
    in_size = out_size / 2;
    auto *memory =
        static_cast<unsigned char *>(std::malloc(kInSlots * in_size + kOutSlots * out_size));
    if (memory != nullptr) {
        place_slots(memory, memory + kInSlots * in_size);
        return memory;
    }
    in_size = kInSize;
    out_size = kOutSize;
    place_slots(small_in[0], small_out[0]);
    return nullptr;
}

// Decodes all of in into *out, handing each full block to put; false when
// the decoder refused the input or put failed.
template <typename Put> bool decode_block(zt_decoder *d, zt_in *in, OutSlot **out, Put put)
{
    int rc;
    do {
        zt_out o{(*out)->bytes, out_size, (*out)->size};
        rc = zt_decode(d, &o, in);
        (*out)->size = o.pos;
        if (o.pos == out_size && !put(out))
            return false;
    } while (rc == ZT_MORE_OUTPUT);
    return rc == ZT_OK;
}

bool write_slot(const OutSlot &slot)
{
    return std::fwrite(slot.bytes, 1, slot.size, outfile) == slot.size;
}

// Fills slot from infile; false at the input's end or on a read error.
bool read_slot(InSlot *slot, bool *read_failed)
{
    slot->size = std::fread(slot->bytes, 1, in_size, infile);
    slot->last = slot->size < in_size;
    if (slot->last)
        *read_failed = std::ferror(infile) != 0;
    return !slot->last;
}

// The hand-over between this thread and the decoding one.  Slots go round
// in order on both sides; wake is posted whenever the decoding thread makes
// an output slot ready or an input slot free, so that this thread can wait
// for either.
sem_t in_ready;  // input slots filled, for the decoding thread
sem_t in_free;   // input slots used up, for this thread
sem_t out_ready; // output slots filled, for this thread
sem_t out_free;  // output slots written, for the decoding thread
sem_t wake;

enum : int { kIdle, kRunning, kFinished };
// Only lock-free atomics, as the fatal-signal handler reads and sets them.
std::atomic<int> worker_state{kIdle};
std::atomic<bool> stop_requested{false};
std::atomic<bool> decode_failed{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void destroy_semaphores()
{
    for (sem_t *sem : {&in_ready, &in_free, &out_ready, &out_free, &wake})
        sem_destroy(sem);
}

void wait_for(sem_t *sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

// Hands the full slot over and takes the next free one; false when told to
// stop meanwhile.
bool pass_out_slot(OutSlot **out)
{
    sem_post(&out_ready);
    sem_post(&wake);
    wait_for(&out_free);
    if (stop_requested.load())
        return false;
    *out = &out_slots[(*out - out_slots + 1) % kOutSlots];
    (*out)->size = 0;
    return true;
}

void *decoding_thread(void *arg)
{
    auto *d = static_cast<zt_decoder *>(arg);
    OutSlot *out = &out_slots[0];
    out->size = 0;
    bool ok = true;
    for (unsigned next = 0;; next = (next + 1) % kInSlots) {
        wait_for(&in_ready);
        if (stop_requested.load())
            break;
        InSlot &slot = in_slots[next];
        zt_in in{slot.bytes, slot.size, 0};
        ok = decode_block(d, &in, &out, pass_out_slot) && !stop_requested.load();
        if (!ok || slot.last)
            break;
        sem_post(&in_free);
        sem_post(&wake);
    }
    // The last, partly filled block goes out only after a complete run, as
    // it does when one thread decodes.
    if (ok && !stop_requested.load() && out->size != 0)
        sem_post(&out_ready);
    decode_failed.store(!ok && !stop_requested.load());
    worker_state.store(kFinished);
    sem_post(&wake);
    return nullptr;
}

// Starts the decoding thread with every signal blocked in it; the state is
// in place before a pending signal can reach this thread's handler.
bool start_decoding_thread(pthread_t *thread, zt_decoder *d)
{
    sem_init(&in_ready, 0, 0);
    sem_init(&in_free, 0, kInSlots - 1); // the first slot is filled already
    sem_init(&out_ready, 0, 0);
    sem_init(&out_free, 0, kOutSlots - 1); // the thread starts on the first slot
    sem_init(&wake, 0, 0);
    stop_requested.store(false);
    decode_failed.store(false);
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    worker_state.store(kRunning);
    const bool started = pthread_create(thread, nullptr, decoding_thread, d) == 0;
    if (!started)
        worker_state.store(kIdle);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!started)
        destroy_semaphores();
    return started;
}

// Ends the decoding thread at its next step and waits for it; it never
// waits on this thread for long, as every wait of its own is posted here.
void end_decoding_thread()
{
    if (worker_state.load() != kRunning)
        return;
    stop_requested.store(true);
    sem_post(&in_ready);
    sem_post(&out_free);
    while (worker_state.load() != kFinished) {
    }
}

// This thread's side: reads ahead while input slots are free, writes each
// output slot as it comes back; false when a write failed or the decoder
// refused the input.
bool pump(bool *read_failed)
{
    unsigned to_fill = 1;
    unsigned to_write = 0;
    bool input_left = true;
    for (;;) {
        // Once finished, the thread has posted every slot it made ready.
        const bool finished = worker_state.load() == kFinished;
        if (sem_trywait(&out_ready) == 0) {
            if (!write_slot(out_slots[to_write]))
                return false;
            to_write = (to_write + 1) % kOutSlots;
            sem_post(&out_free);
            continue;
        }
        if (finished)
            return !decode_failed.load() && !stop_requested.load();
        if (input_left && sem_trywait(&in_free) == 0) {
            input_left = read_slot(&in_slots[to_fill], read_failed);
            to_fill = (to_fill + 1) % kInSlots;
            sem_post(&in_ready);
            continue;
        }
        wait_for(&wake);
    }
}

// On two threads, the first input slot already filled.
bool decode_beside(zt_decoder *d, bool *read_failed, bool *started)
{
    pthread_t thread;
    *started = start_decoding_thread(&thread, d);
    if (!*started)
        return false;
    sem_post(&in_ready);
    const bool ok = pump(read_failed);
    end_decoding_thread();
    pthread_join(thread, nullptr);
    worker_state.store(kIdle);
    destroy_semaphores();
    return ok;
}

// On this thread alone, the first input slot already filled.
bool decode_here(zt_decoder *d, bool *read_failed)
{
    OutSlot *out = &out_slots[0];
    out->size = 0;
    const auto put = [](OutSlot **full) {
        const bool written = write_slot(**full);
        (*full)->size = 0;
        return written;
    };
    InSlot &slot = in_slots[0];
    for (;;) {
        zt_in in{slot.bytes, slot.size, 0};
        if (!decode_block(d, &in, &out, put))
            return false;
        if (slot.last)
            break;
        read_slot(&slot, read_failed);
    }
    return out->size == 0 || write_slot(*out);
}

} // namespace

void stop_decoding()
{
    end_decoding_thread();
}

int Decode()
{
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    if (d == nullptr)
        return 1;
    in_size = kInSize;
    out_size = kOutSize;
    place_slots(small_in[0], small_out[0]);
    unsigned char *large = nullptr;
    // Without the larger blocks, the library's threads would have too little
    // room to work side by side, and might not get their own memory either.
    if (decode_threads >= 3 && (large = make_large_slots(decode_threads - 1)) != nullptr)
        zt_decoder_set_threads(d, decode_threads - 1);
    bool read_failed = false;
    const bool more = read_slot(&in_slots[0], &read_failed);
    bool ok = false;
    bool started = false;
    if (more && decode_threads != 1)
        ok = decode_beside(d, &read_failed, &started);
    if (!started)
        ok = decode_here(d, &read_failed);
    zt_decoder_free(d);
    std::free(large);
    return ok && !read_failed ? 0 : 1;
}
