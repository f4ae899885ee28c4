// The streaming decoder, one item at a time.  It keeps the window as a ring
// and can stop in the middle of any item: inside the header, between the
// two bytes of a reference, or part way through a reference's copy.
#include <cstdlib>
#include <cstring>

#include "zt.h"
#include "zt_format.h"

using namespace zt;

struct zt_decoder {
    int error;            // sticky negative code, or 0
    std::size_t header;   // header bytes still to take
    unsigned char window[kWindow];
    unsigned r;           // write position
    unsigned flags;       // shifted flag byte with its item counter above it
    int have_a;           // the first byte of a reference has been taken
    unsigned a;
    unsigned copy_from;   // a reference's next source position
    unsigned copy_left;   // bytes of it still to produce
};

namespace
{

bool buffers_valid(const zt_out *out, const zt_in *in)
{
    return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
           (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

} // namespace

extern "C" {

zt_decoder *zt_decoder_new(unsigned flags)
{
    if ((flags & ~ZT_RAW) != 0)
        return nullptr;
    auto *d = static_cast<zt_decoder *>(std::calloc(1, sizeof(zt_decoder)));
    if (d == nullptr)
        return nullptr;
    d->header = (flags & ZT_RAW) != 0 ? 0 : kHeaderSize;
    std::memset(d->window, 0x20, kFirstWrite);
    d->r = kFirstWrite;
    return d;
}

void zt_decoder_free(zt_decoder *d)
{
    std::free(d);
}

int zt_decode(zt_decoder *d, zt_out *out, zt_in *in)
{
    if (d == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (d->error != 0)
        return d->error;
    if (!buffers_valid(out, in))
        return d->error = ZT_ERROR_ARGUMENT;

    const auto *src = static_cast<const unsigned char *>(in->src);
    auto *dst = static_cast<unsigned char *>(out->dst);
    for (;;) {
        if (d->copy_left != 0) {
            if (out->pos == out->size)
                return ZT_MORE_OUTPUT;
            const unsigned char x = d->window[d->copy_from];
            d->copy_from = (d->copy_from + 1) & kWindowMask;
            --d->copy_left;
            dst[out->pos++] = x;
            d->window[d->r] = x;
            d->r = (d->r + 1) & kWindowMask;
            continue;
        }
        if (in->pos == in->size)
            return ZT_OK;
        if (d->header != 0) {
            const std::size_t index = kHeaderSize - d->header;
            if (header_byte_compared(index) && src[in->pos] != kHeader[index])
                return d->error = ZT_ERROR_NOT_FORMAT;
            ++in->pos;
            --d->header;
            continue;
        }
        if (!d->have_a && (d->flags & 0x100u) == 0) {
            d->flags = src[in->pos++] | 0xFF00u;
            continue;
        }
        if ((d->flags & 1u) != 0) {
            if (out->pos == out->size)
                return ZT_MORE_OUTPUT;
            const unsigned char x = src[in->pos++];
            dst[out->pos++] = x;
            d->window[d->r] = x;
            d->r = (d->r + 1) & kWindowMask;
            d->flags >>= 1;
        } else if (!d->have_a) {
            d->a = src[in->pos++];
            d->have_a = 1;
        } else {
            const unsigned b = src[in->pos++];
            d->have_a = 0;
            d->copy_from = d->a | ((b & 0xF0u) << 4);
            d->copy_left = (b & 0x0Fu) + kMinMatch;
            d->flags >>= 1;
        }
    }
}

} // extern "C"
