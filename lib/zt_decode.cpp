// The streaming decoder.
//
// Output is decoded straight into the caller's buffer.  The context keeps the
// window as a ring indexed by window position, as it stood when the call
// began; a reference that reaches back before this call's first output byte
// reads the ring, every other one reads the bytes already in the caller's
// buffer.  At the end of the call the new output goes into the ring.
//
// Whole groups of eight items are decoded without per-byte bounds checks and
// with fixed-size copies that may write past an item into room the caller's
// buffer still has; later items overwrite those bytes.  Near the end of the
// input or of the output, and inside a group begun by an earlier call, items
// go one at a time through a careful path that can stop anywhere.  Decoded
// bytes that find no room wait in the ring, "pending", for the next call.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zt.h"
#include "zt_format.h"

using namespace zt;

namespace
{

// The ring's first bytes are repeated behind its end so that a copy of up
// to 32 bytes from any position reads on without wrapping.
constexpr unsigned kRingMirror = 32;

} // namespace

struct zt_decoder {
    int error;            // sticky negative code, or 0
    unsigned header_left; // header bytes still to take
    unsigned flags;       // the group's flag byte, shifted; bit 8 set while items remain
    unsigned have_a;      // the first byte of a reference has been taken
    unsigned a;
    unsigned r;       // window position of the next decoded byte
    unsigned pending; // decoded bytes before r that are not yet delivered
    unsigned char ring[kWindow + kRingMirror];
};

namespace
{

// A group needs at most 17 input bytes and makes at most 8 * 18 output
// bytes.  The fast path reads up to 32 bytes from an item's first input
// byte and writes up to 32 bytes from its first output byte.
constexpr std::size_t kFastIn = 17 + 32;
constexpr std::size_t kFastOut = 7 * kMaxMatch + 32;
// Copies of 16 bytes need their source 16 bytes back; the fast path starts
// once this call has made that much output.
constexpr std::size_t kMinBehind = 16;

bool buffers_valid(const zt_out *out, const zt_in *in)
{
    return out != nullptr && in != nullptr && out->pos <= out->size && in->pos <= in->size &&
           (out->dst != nullptr || out->size == 0) && (in->src != nullptr || in->size == 0);
}

inline void copy16(unsigned char *to, const unsigned char *from)
{
    std::memcpy(to, from, 16);
}

inline void copy8(unsigned char *to, const unsigned char *from)
{
    std::memcpy(to, from, 8);
}

void ring_put(zt_decoder *d, unsigned position, unsigned char byte)
{
    d->ring[position] = byte;
    if (position < kRingMirror)
        d->ring[kWindow + position] = byte;
}

// Puts the bytes decoded in this call, [begin, end), into the ring behind d->r.
void commit(zt_decoder *d, const unsigned char *begin, const unsigned char *end)
{
    std::size_t n = static_cast<std::size_t>(end - begin);
    if (n == 0)
        return;
    const unsigned r_end = static_cast<unsigned>((d->r + n) & kWindowMask);
    if (n > kWindow) {
        begin = end - kWindow;
        n = kWindow;
    }
    unsigned at = static_cast<unsigned>((r_end - n) & kWindowMask);
    const std::size_t first = n < kWindow - at ? n : kWindow - at;
    std::memcpy(d->ring + at, begin, first);
    std::memcpy(d->ring, begin + first, n - first);
    if (at < kRingMirror || n > first)
        std::memcpy(d->ring + kWindow, d->ring, kRingMirror);
    d->r = r_end;
}

// Where one call decodes: the caller's buffers and the ring as the call
// found it.  Output at out_start has window position ring_start.
struct Span {
    const unsigned char *ip;
    const unsigned char *in_end;
    unsigned char *op;
    unsigned char *out_end;
    unsigned char *out_start;
    unsigned ring_start;
};

inline unsigned window_position(const Span &s, const unsigned char *op)
{
    return static_cast<unsigned>((s.ring_start + static_cast<std::size_t>(op - s.out_start)) &
                                 kWindowMask);
}

inline std::size_t distance_back(unsigned write_position, unsigned position)
{
    return ((write_position - position - 1) & kWindowMask) + 1;
}

// A reference that the fast copy cannot take: its source overlaps the bytes
// it writes closer than 16 bytes, or begins before this call's output.
// Writes at least `length` and at most 32 bytes at op.
[[gnu::noinline]] void copy_reference_slow(const zt_decoder *d, const unsigned char *out_start,
                                           unsigned char *op, std::size_t distance,
                                           unsigned position, unsigned length)
{
    const std::size_t behind = static_cast<std::size_t>(op - out_start);
    if (distance <= behind) {
        const unsigned char *src = op - distance;
        if (distance == 1) {
            std::memset(op, *src, kMaxMatch);
        } else if (distance >= 8) {
            // Each 8-byte step reads only bytes already in place.
            copy8(op, src);
            copy8(op + 8, src + 8);
            copy8(op + 16, src + 16);
        } else {
            for (unsigned k = 0; k < length; ++k)
                op[k] = src[k];
        }
    } else if (distance - behind >= length) {
        // All of it is in the ring, which this call does not change.
        copy16(op, d->ring + position);
        copy16(op + 16, d->ring + position + 16);
    } else {
        const std::size_t from_ring = distance - behind;
        for (unsigned k = 0; k < length; ++k)
            op[k] =
                k < from_ring ? d->ring[(position + k) & kWindowMask] : out_start[k - from_ring];
    }
}

// Decodes whole groups while the input and the output have room for one
// with its fixed-size copies.
void decode_groups(const zt_decoder *d, Span &s)
{
    const unsigned char *ip = s.ip;
    unsigned char *op = s.op;
    const unsigned char *const out_start = s.out_start;
    // (address + bias) mod 4096 is one less than the window position there.
    const std::uintptr_t bias = s.ring_start - 1 - reinterpret_cast<std::uintptr_t>(out_start);
    while (static_cast<std::size_t>(s.in_end - ip) >= kFastIn &&
           static_cast<std::size_t>(s.out_end - op) >= kFastOut &&
           static_cast<std::size_t>(op - out_start) >= kMinBehind) {
        // A reference takes the slow path when its source lies closer than
        // 16 bytes, or further back than this group's start in the caller's
        // buffer: when distance - 16 >= limit, counted modulo 2^64.
        const std::size_t limit = static_cast<std::size_t>(op - out_start) - (kMinBehind - 1);
        unsigned flags = *ip++;
        if (flags == 0xFF) {
            copy8(op, ip);
            ip += 8;
            op += 8;
            continue;
        }
#pragma GCC unroll 8
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            // The flag bit is data, not a branch: a literal and a reference
            // are both worked out and the bit selects between them.
            const std::size_t literal = flags & 1u;
            const std::size_t reference_mask = literal - 1;
            const std::size_t a = ip[0];
            const std::size_t b = ip[1];
            const std::size_t position = a | ((b & 0xF0u) << 4);
            const std::size_t length = (((b & 0x0Fu) + kMinMatch - 1) & reference_mask) + 1;
            const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(op);
            const std::size_t back = (at + bias - position) & kWindowMask; // distance - 1
            const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(ip);
            const auto *src = reinterpret_cast<const unsigned char *>(
                from + ((at - back - 1 - from) & reference_mask));
            if (__builtin_expect(((back - (kMinBehind - 1)) & reference_mask) >= limit, 0)) {
                copy_reference_slow(d, out_start, op, back + 1, static_cast<unsigned>(position),
                                    static_cast<unsigned>(length));
            } else {
                copy16(op, src);
                copy16(op + 16, src + 16);
            }
            ip += 2 - literal;
            op += length;
        }
    }
    s.ip = ip;
    s.op = op;
}

enum Step { kStepDone, kStepFull };

// Decodes items one at a time until the input ends (kStepDone) or a
// decoded byte finds no room (kStepFull, with the rest of it pending).
Step decode_items(zt_decoder *d, Span &s)
{
    for (;;) {
        if ((d->flags & 0x100u) == 0 && !d->have_a) {
            decode_groups(d, s);
            if (s.ip == s.in_end)
                return kStepDone;
            d->flags = *s.ip++ | 0xFF00u;
            continue;
        }
        if ((d->flags & 1u) != 0) {
            if (s.ip == s.in_end)
                return kStepDone;
            if (s.op == s.out_end)
                return kStepFull;
            *s.op++ = *s.ip++;
            d->flags >>= 1;
            continue;
        }
        if (!d->have_a) {
            if (s.ip == s.in_end)
                return kStepDone;
            d->a = *s.ip++;
            d->have_a = 1;
        }
        if (s.ip == s.in_end)
            return kStepDone;
        const unsigned b = *s.ip++;
        d->have_a = 0;
        d->flags >>= 1;
        const unsigned position = d->a | ((b & 0xF0u) << 4);
        const unsigned length = (b & 0x0Fu) + kMinMatch;
        const std::size_t distance = distance_back(window_position(s, s.op), position);
        unsigned k = 0;
        for (; k < length && s.op != s.out_end; ++k, ++s.op) {
            const std::size_t behind = static_cast<std::size_t>(s.op - s.out_start);
            *s.op = distance <= behind ? s.op[-static_cast<std::ptrdiff_t>(distance)]
                                       : d->ring[(position + k) & kWindowMask];
        }
        if (k < length) {
            // No room for the rest: it waits in the ring, behind the output
            // decoded so far.
            commit(d, s.out_start, s.op);
            s.out_start = s.op;
            s.ring_start = d->r;
            for (; k < length; ++k) {
                ring_put(d, d->r, d->ring[(position + k) & kWindowMask]);
                d->r = (d->r + 1) & kWindowMask;
                ++d->pending;
            }
            return kStepFull;
        }
    }
}

// Hands out bytes still pending from an earlier call; true when none are left.
bool deliver_pending(zt_decoder *d, zt_out *out)
{
    auto *dst = static_cast<unsigned char *>(out->dst);
    while (d->pending != 0 && out->pos != out->size) {
        dst[out->pos++] = d->ring[(d->r - d->pending) & kWindowMask];
        --d->pending;
    }
    return d->pending == 0;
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
    d->header_left = (flags & ZT_RAW) != 0 ? 0 : kHeaderSize;
    std::memset(d->ring, 0x20, kFirstWrite);
    std::memcpy(d->ring + kWindow, d->ring, kRingMirror);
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
    while (d->header_left != 0 && in->pos != in->size) {
        const std::size_t index = kHeaderSize - d->header_left;
        if (header_byte_compared(index) && src[in->pos] != kHeader[index])
            return d->error = ZT_ERROR_NOT_FORMAT;
        ++in->pos;
        --d->header_left;
    }
    if (!deliver_pending(d, out))
        return ZT_MORE_OUTPUT;

    auto *dst = static_cast<unsigned char *>(out->dst);
    Span s{src + in->pos, src + in->size, dst + out->pos, dst + out->size, dst + out->pos, d->r};
    const Step step = decode_items(d, s);
    commit(d, s.out_start, s.op);
    in->pos = static_cast<std::size_t>(s.ip - src);
    out->pos = static_cast<std::size_t>(s.op - dst);
    return step == kStepFull ? ZT_MORE_OUTPUT : ZT_OK;
}

} // extern "C"
