// The decoder: infile, its header already checked, pumped through the
// library's streaming decoder into outfile.  Both streams are used strictly
// in order through fixed buffers, so pipes work and memory stays flat.
//
// Writing costs about as much as decoding, so a second thread writes one
// output buffer while the next is decoded.  Where no thread can be started
// the buffers are written in turn.
#include <pthread.h>

#include "zt.h"
#include "ztdecompress.h"

namespace
{

constexpr std::size_t kInSize = std::size_t{64} * 1024;
constexpr std::size_t kOutSize = std::size_t{64} * 1024;
constexpr std::size_t kWriterStack = std::size_t{64} * 1024;

unsigned char in_buf[kInSize];
unsigned char out_bufs[2][kOutSize];

// The hand-over between the decoding thread and the writing one.
struct Writer {
    pthread_mutex_t lock;
    pthread_cond_t changed;
    std::size_t waiting[2]; // bytes of each buffer still to be written
    bool threaded;          // a writing thread runs
    bool closing;           // no more buffers will come
    bool failed;            // a write failed
};

Writer writer = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, {0, 0}, false, false, false};

bool write_buffer(int k, std::size_t n)
{
    return std::fwrite(out_bufs[k], 1, n, outfile) == n;
}

extern "C" void *write_buffers(void *)
{
    pthread_mutex_lock(&writer.lock);
    for (int k = 0;; k ^= 1) {
        while (writer.waiting[k] == 0 && !writer.closing)
            pthread_cond_wait(&writer.changed, &writer.lock);
        const std::size_t n = writer.waiting[k];
        if (n == 0)
            break;
        pthread_mutex_unlock(&writer.lock);
        const bool written = write_buffer(k, n);
        pthread_mutex_lock(&writer.lock);
        writer.waiting[k] = 0;
        writer.failed = !written;
        pthread_cond_broadcast(&writer.changed);
        if (!written)
            break;
    }
    pthread_mutex_unlock(&writer.lock);
    return nullptr;
}

bool start_writer(pthread_t *thread)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return false;
    const bool started = pthread_attr_setstacksize(&attr, kWriterStack) == 0 &&
                         pthread_create(thread, &attr, write_buffers, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

// Passes n bytes of buffer k on to be written; false once a write failed.
bool hand_over(int k, std::size_t n)
{
    if (!writer.threaded) {
        writer.failed = writer.failed || !write_buffer(k, n);
        return !writer.failed;
    }
    pthread_mutex_lock(&writer.lock);
    writer.waiting[k] = n;
    pthread_cond_broadcast(&writer.changed);
    const bool ok = !writer.failed;
    pthread_mutex_unlock(&writer.lock);
    return ok;
}

// Waits until buffer k may be filled again; false once a write failed.
bool take_back(int k)
{
    pthread_mutex_lock(&writer.lock);
    while (writer.waiting[k] != 0 && !writer.failed)
        pthread_cond_wait(&writer.changed, &writer.lock);
    const bool ok = !writer.failed;
    pthread_mutex_unlock(&writer.lock);
    return ok;
}

// Decodes all of in into the buffers, passing each on as it fills; false
// when a write failed.
bool decode_block(zt_decoder *d, zt_in *in, int *k, std::size_t *used)
{
    int rc;
    do {
        zt_out out{out_bufs[*k], kOutSize, *used};
        rc = zt_decode(d, &out, in);
        *used = out.pos;
        if (*used == kOutSize) {
            if (!hand_over(*k, kOutSize))
                return false;
            *k ^= 1;
            *used = 0;
            if (!take_back(*k))
                return false;
        }
    } while (rc == ZT_MORE_OUTPUT);
    return rc == ZT_OK;
}

} // namespace

int Decode()
{
    zt_decoder *d = zt_decoder_new(ZT_RAW);
    if (d == nullptr)
        return 1;
    writer.waiting[0] = writer.waiting[1] = 0;
    writer.closing = writer.failed = false;
    pthread_t thread{};
    writer.threaded = start_writer(&thread);

    int k = 0;
    std::size_t used = 0;
    bool ok = true;
    bool read_failed = false;
    for (;;) {
        const std::size_t got = std::fread(in_buf, 1, kInSize, infile);
        zt_in in{in_buf, got, 0};
        ok = decode_block(d, &in, &k, &used);
        if (!ok || got < kInSize) {
            read_failed = std::ferror(infile) != 0;
            break;
        }
    }
    if (ok && used != 0)
        ok = hand_over(k, used);

    if (writer.threaded) {
        pthread_mutex_lock(&writer.lock);
        writer.closing = true;
        pthread_cond_broadcast(&writer.changed);
        pthread_mutex_unlock(&writer.lock);
        pthread_join(thread, nullptr);
        ok = ok && !writer.failed;
    }
    zt_decoder_free(d);
    return ok && !read_failed ? 0 : 1;
}
