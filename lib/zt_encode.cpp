// The streaming encoder.  For now every byte is sent as a literal: eight
// literals under one flag byte.
#include <cstdlib>
#include <cstring>

#include "zt.h"
#include "zt_format.h"

using namespace zt;

struct zt_encoder {
    int error;  // sticky negative code, or 0
    int level;
    int begun;  // zt_encode has been called
    int finishing; // ZT_FINISH has been given
    int done;   // the whole file has been delivered
    unsigned char pending[kHeaderSize + 1 + kItemsPerGroup]; // coded, not yet delivered
    std::size_t pending_pos;
    std::size_t pending_len;
    unsigned char group[kItemsPerGroup]; // taken, not yet coded
    std::size_t group_len;
};

namespace
{

bool buffers_valid(const zt_out *out, const zt_in *in)
{
    return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
           (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

// Moves coded bytes to out; true when none are left.
bool deliver(zt_encoder *e, zt_out *out)
{
    std::size_t n = e->pending_len - e->pending_pos;
    if (n > out->size - out->pos)
        n = out->size - out->pos;
    if (n != 0)
        std::memcpy(static_cast<unsigned char *>(out->dst) + out->pos, e->pending + e->pending_pos,
                    n);
    out->pos += n;
    e->pending_pos += n;
    return e->pending_pos == e->pending_len;
}

void code_group(zt_encoder *e)
{
    e->pending_pos = 0;
    e->pending[0] = static_cast<unsigned char>((1u << e->group_len) - 1);
    std::memcpy(e->pending + 1, e->group, e->group_len);
    e->pending_len = 1 + e->group_len;
    e->group_len = 0;
}

} // namespace

extern "C" {

zt_encoder *zt_encoder_new(int level, unsigned flags)
{
    if (level < 0 || level > 9 || (flags & ~ZT_RAW) != 0)
        return nullptr;
    auto *e = static_cast<zt_encoder *>(std::calloc(1, sizeof(zt_encoder)));
    if (e == nullptr)
        return nullptr;
    e->level = level == 0 ? 9 : level;
    if ((flags & ZT_RAW) == 0) {
        std::memcpy(e->pending, kHeader, kHeaderSize);
        e->pending_len = kHeaderSize;
    }
    return e;
}

void zt_encoder_free(zt_encoder *e)
{
    std::free(e);
}

int zt_encoder_set_threads(zt_encoder *e, unsigned threads)
{
    (void)threads;
    if (e == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (e->error != 0)
        return e->error;
    if (e->begun)
        return e->error = ZT_ERROR_ARGUMENT;
    return ZT_OK;
}

int zt_encode(zt_encoder *e, zt_out *out, zt_in *in, int mode)
{
    if (e == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (e->error != 0)
        return e->error;
    if (!buffers_valid(out, in) || (mode != ZT_CONTINUE && mode != ZT_FINISH) ||
        (e->finishing && mode != ZT_FINISH) || (e->done && in->pos != in->size))
        return e->error = ZT_ERROR_ARGUMENT;
    e->begun = 1;
    if (mode == ZT_FINISH)
        e->finishing = 1;

    const auto *src = static_cast<const unsigned char *>(in->src);
    for (;;) {
        if (!deliver(e, out))
            return ZT_MORE_OUTPUT;
        while (e->group_len < kItemsPerGroup && in->pos < in->size)
            e->group[e->group_len++] = src[in->pos++];
        if (e->group_len == kItemsPerGroup || (mode == ZT_FINISH && e->group_len != 0)) {
            code_group(e);
            continue;
        }
        if (mode == ZT_FINISH)
            e->done = 1;
        return ZT_OK;
    }
}

} // extern "C"
