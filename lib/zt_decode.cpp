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

// ZT_NO_SIMD leaves out the vector path, so that tests can hold the portable
// one to the same results.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(ZT_NO_SIMD)
#define ZT_SIMD 1
#include <cpuid.h>
#include <tmmintrin.h>
#endif

#include "zt.h"
#include "zt_decode_threads.h"
#include "zt_format.h"
#include "zt_thread.h"

using namespace zt;

namespace
{

// The ring's first bytes are repeated behind its end so that a copy of up
// to 32 bytes from any position reads on without wrapping.
constexpr unsigned kRingMirror = 32;

// A group makes at most 8 * 18 bytes; the fast paths write up to 32 bytes
// from an item's first output byte, the last of which starts at most 7 * 18
// bytes into the group.
constexpr std::size_t kMaxGroupOut = std::size_t{8} * kMaxMatch;
constexpr std::size_t kFastOut = std::size_t{7} * kMaxMatch + 32;
constexpr std::size_t kStageSize = 2 * kWindow + kFastOut;

} // namespace

struct zt_decoder {
    int error;            // ZT_ERROR_NOT_FORMAT once the header was wrong, or 0
    unsigned raw;         // ZT_RAW: no header to take
    unsigned header_left; // header bytes still to take
    unsigned flags;       // the group's flag byte, shifted; bit 8 set while items remain
    unsigned have_a;      // the first byte of a reference has been taken
    unsigned a;
    unsigned r;             // window position of the next decoded byte
    unsigned pending;       // decoded bytes before r that are not yet delivered
    std::uint64_t decoded;  // output of the stream before this call
    unsigned simd;          // the processor can shuffle bytes (SSSE3)
    int begun;              // zt_decode has taken a call since the last reset
    int ended;              // zt_decode_end has judged the stream whole
    unsigned threads;       // decoding threads, the caller's included
    std::size_t chunk;      // output bytes in a round's chunks; 0: the usual
    DecodeThreads *workers; // made at the first call that can use them
    // Input taken and output made by the stream's last call that took
    // input: what a call's input is likely to make.
    std::size_t last_in;
    std::size_t last_out;
    CallStamp call_stamp;
    TestHook hook;
    unsigned char ring[kWindow + kRingMirror];
    unsigned char stage[kStageSize]; // a window, then output of the vector path
};

namespace
{

// A group needs at most 17 input bytes; the fast paths read up to 32 bytes
// from an item's first input byte.
constexpr std::size_t kFastIn = 17 + 32;
// The scan of whole groups reads up to 18 bytes from a group's flag byte.
constexpr std::size_t kScanIn = 18;
// Copies of 16 bytes need their source 16 bytes back; the fast path starts
// once this call has made that much output.
constexpr std::size_t kMinBehind = 16;

// Fixed-size copies that may overlap: everything is read before anything
// is written.
inline void copy16(unsigned char *to, const unsigned char *from)
{
    std::memmove(to, from, 16);
}

inline void copy8(unsigned char *to, const unsigned char *from)
{
    std::memmove(to, from, 8);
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

// The fast paths' view: output at op has window position
// (op + bias) mod 4096 + 1, and the whole window lies behind op.
struct Cursor {
    const unsigned char *ip;
    const unsigned char *in_end;
    unsigned char *op;
    unsigned char *out_end;
    std::uintptr_t bias;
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

// A reference whose source overlaps the bytes it writes closer than 16
// bytes.  Writes at least `length` and at most 32 bytes at op.
void copy_overlapping(unsigned char *op, std::size_t distance, unsigned length)
{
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
        copy_overlapping(op, distance, length);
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

#ifdef ZT_SIMD
// For each flag byte: where each item's bytes lie among the group's input
// bytes, as byte pairs for a shuffle, and how many input bytes follow the
// flag byte.
struct GroupTables {
    alignas(16) unsigned char gather[256][16];
    unsigned char in_size[256];
};

constexpr GroupTables make_group_tables()
{
    GroupTables t{};
    for (unsigned flags = 0; flags < 256; ++flags) {
        unsigned offset = 0;
        for (std::size_t item = 0; item < 8; ++item) {
            t.gather[flags][2 * item] = static_cast<unsigned char>(offset);
            // A literal's second byte is not used; 16 would wrap to 0.
            t.gather[flags][2 * item + 1] = static_cast<unsigned char>((offset + 1) & 15);
            offset += (flags >> item & 1u) != 0 ? 1u : 2u;
        }
        t.in_size[flags] = static_cast<unsigned char>(offset);
    }
    return t;
}

constexpr GroupTables kGroupTables = make_group_tables();

bool have_ssse3()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_SSSE3) != 0;
}

// For each distance d below 16: the byte indices 0, 1, .., d - 1, 0, 1, ..
// that repeat the d bytes behind the output over 32 bytes.
struct RepeatTables {
    alignas(16) unsigned char index[16][32];
};

constexpr RepeatTables make_repeat_tables()
{
    RepeatTables t{};
    for (unsigned d = 1; d < 16; ++d)
        for (unsigned k = 0; k < 32; ++k)
            t.index[d][k] = static_cast<unsigned char>(k % d);
    return t;
}

constexpr RepeatTables kRepeatTables = make_repeat_tables();

// A reference whose source overlaps the bytes it writes: 32 bytes at op
// that repeat the distance bytes behind it.
[[gnu::target("ssse3")]] inline void repeat_ssse3(unsigned char *op, unsigned distance)
{
    const unsigned char *src = op - distance;
    if (distance >= 16) {
        // The second copy reads bytes that the first has put in place.
        copy16(op, src);
        copy16(op + 16, src + 16);
        return;
    }
    const __m128i pattern = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src));
    const auto *index = reinterpret_cast<const __m128i *>(kRepeatTables.index[distance]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(op),
                     _mm_shuffle_epi8(pattern, _mm_load_si128(index)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(op + 16),
                     _mm_shuffle_epi8(pattern, _mm_load_si128(index + 1)));
}

// A group's eight items in 16-bit lanes: where their bytes lie, their two
// input bytes, all ones for a literal, and their output lengths.
struct GroupLanes {
    __m128i gather;
    __m128i w;
    __m128i literal;
    __m128i len;
};

[[gnu::target("ssse3")]] inline GroupLanes group_lanes(unsigned flags, const unsigned char *items)
{
    const __m128i bits = _mm_setr_epi8(1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 32, 32, 64, 64, -128, -128);
    GroupLanes g;
    g.gather = _mm_load_si128(reinterpret_cast<const __m128i *>(kGroupTables.gather[flags]));
    g.w = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(items)), g.gather);
    g.literal =
        _mm_cmpeq_epi8(_mm_and_si128(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(flags)),
                                                      _mm_setzero_si128()),
                                     bits),
                       bits);
    // A literal's lane is all ones: its length comes out as 0 - (-1).
    const __m128i reference_length = _mm_add_epi16(
        _mm_and_si128(_mm_srli_epi16(g.w, 8), _mm_set1_epi16(15)), _mm_set1_epi16(kMinMatch));
    g.len = _mm_sub_epi16(_mm_andnot_si128(g.literal, reference_length), g.literal);
    return g;
}

// The scan for the decoder's threads, a group at a time.
[[gnu::target("ssse3")]] const unsigned char *scan_groups_ssse3(const unsigned char *ip,
                                                                const unsigned char *in_end,
                                                                std::size_t room, std::size_t want,
                                                                std::size_t *made)
{
    std::size_t n = 0;
    while (static_cast<std::size_t>(in_end - ip) >= kScanIn && n < want &&
           room - n >= kMaxGroupOut) {
        const unsigned flags = ip[0];
        const __m128i sums = _mm_sad_epu8(group_lanes(flags, ip + 1).len, _mm_setzero_si128());
        n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) +
                                      _mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        ip += 1 + kGroupTables.in_size[flags];
    }
    *made = n;
    return ip;
}

// Whole groups with the window entirely in the caller's buffer (a window's
// worth of output behind op).  The eight items' lengths, output offsets,
// distances and sources are worked out side by side in 16-bit lanes; then
// each item is one pair of fixed-size copies.
[[gnu::target("ssse3")]] void decode_groups_ssse3(Cursor &c)
{
    const unsigned char *ip = c.ip;
    unsigned char *op = c.op;
    const unsigned char *const in_end = c.in_end;
    unsigned char *const out_end = c.out_end;
    const std::uintptr_t bias = c.bias;
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i low_byte = _mm_set1_epi16(0x00FF);
    const __m128i high_nibble = _mm_set1_epi16(0x0F00);
    const __m128i window_mask = _mm_set1_epi16(static_cast<short>(kWindowMask));
    alignas(16) std::int16_t from[8];
    alignas(16) std::uint16_t start[8];
    alignas(16) std::uint16_t distance[8];
    while (static_cast<std::size_t>(in_end - ip) >= kFastIn &&
           static_cast<std::size_t>(out_end - op) >= kFastOut) {
        const unsigned flags = ip[0];
        const unsigned char *items = ip + 1;
        if (flags == 0xFF) {
            copy8(op, items);
            ip = items + 8;
            op += 8;
            continue;
        }
        const GroupLanes g = group_lanes(flags, items);
        const __m128i gather = g.gather;
        const __m128i w = g.w;
        const __m128i literal = g.literal;
        const __m128i len = g.len;
        __m128i sum = _mm_add_epi16(len, _mm_slli_si128(len, 2));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 4));
        sum = _mm_add_epi16(sum, _mm_slli_si128(sum, 8));
        const __m128i item_start = _mm_sub_epi16(sum, len);
        const __m128i position = _mm_or_si128(_mm_and_si128(w, low_byte),
                                              _mm_and_si128(_mm_srli_epi16(w, 4), high_nibble));
        const auto r_minus_1 =
            static_cast<short>((reinterpret_cast<std::uintptr_t>(op) + bias) & kWindowMask);
        const __m128i item_distance = _mm_add_epi16(
            _mm_and_si128(
                _mm_sub_epi16(_mm_add_epi16(_mm_set1_epi16(r_minus_1), item_start), position),
                window_mask),
            one);
        // A reference reads from op + start - distance, a literal from its
        // own input byte.
        const __m128i item_from =
            _mm_or_si128(_mm_and_si128(literal, _mm_and_si128(gather, low_byte)),
                         _mm_andnot_si128(literal, _mm_sub_epi16(item_start, item_distance)));
        // A reference longer than its distance copies bytes it writes.
        const auto overlapping = static_cast<unsigned>(_mm_movemask_epi8(
            _mm_packs_epi16(_mm_andnot_si128(literal, _mm_cmpgt_epi16(len, item_distance)), zero)));
        _mm_store_si128(reinterpret_cast<__m128i *>(from), item_from);
        _mm_store_si128(reinterpret_cast<__m128i *>(start), item_start);
        _mm_store_si128(reinterpret_cast<__m128i *>(distance), item_distance);
#pragma GCC unroll 8
        for (unsigned item = 0; item < 8; ++item) {
            unsigned char *dst = op + start[item];
            const unsigned char *base = (flags >> item & 1u) != 0 ? items : op;
            const unsigned char *src = base + from[item];
            if (__builtin_expect((overlapping >> item & 1u) != 0, 0)) {
                repeat_ssse3(dst, distance[item]);
            } else {
                copy16(dst, src);
                copy16(dst + 16, src + 16);
            }
        }
        op += _mm_extract_epi16(sum, 7);
        ip = items + kGroupTables.in_size[flags];
    }
    c.ip = ip;
    c.op = op;
}

// Where the caller's buffer does not yet hold a window's worth of this
// call's output, the vector path decodes into the context's stage behind a
// copy of the window, and the result is copied out; no more than the
// caller has room for, and just past a window's worth.
void decode_groups_staged(zt_decoder *d, Span &s)
{
    const std::size_t behind = static_cast<std::size_t>(s.op - s.out_start);
    const std::size_t room = static_cast<std::size_t>(s.out_end - s.op);
    if (room < kMaxGroupOut)
        return;
    const std::size_t from_ring = kWindow - behind;
    const unsigned first = (s.ring_start - static_cast<unsigned>(from_ring)) & kWindowMask;
    const std::size_t head = from_ring < kWindow - first ? from_ring : kWindow - first;
    std::memcpy(d->stage, d->ring + first, head);
    std::memcpy(d->stage + head, d->ring, from_ring - head);
    std::memcpy(d->stage + from_ring, s.out_start, behind);
    unsigned char *const begin = d->stage + kWindow;
    const std::size_t most =
        from_ring - 1 < room - kMaxGroupOut ? from_ring - 1 : room - kMaxGroupOut;
    const unsigned r = (s.ring_start + static_cast<unsigned>(behind)) & kWindowMask;
    Cursor c{s.ip, s.in_end, begin, begin + most + kFastOut,
             r - 1 - reinterpret_cast<std::uintptr_t>(begin)};
    decode_groups_ssse3(c);
    const std::size_t made = static_cast<std::size_t>(c.op - begin);
    std::memcpy(s.op, begin, made);
    s.op += made;
    s.ip = c.ip;
}
#endif

// Decodes whole groups while the input and the output have room for one
// with its fixed-size copies.
void decode_groups(zt_decoder *d, Span &s)
{
#ifdef ZT_SIMD
    if (d->simd != 0) {
        if (static_cast<std::size_t>(s.op - s.out_start) < kWindow)
            decode_groups_staged(d, s);
        if (static_cast<std::size_t>(s.op - s.out_start) >= kWindow) {
            Cursor c{s.ip, s.in_end, s.op, s.out_end,
                     s.ring_start - 1 - reinterpret_cast<std::uintptr_t>(s.out_start)};
            decode_groups_ssse3(c);
            s.ip = c.ip;
            s.op = c.op;
        }
    }
#endif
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
            // A select between two buffers without a branch, so by address.
            // NOLINTNEXTLINE(performance-no-int-to-ptr)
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

enum Step { kStepDone, kStepFull, kStepNoMemory };

Step decode_items(zt_decoder *d, Span &s, bool in_rounds);

// Whole groups on several threads, a round at a time, while the input and
// the room allow one (zt_decode_threads.cpp).
int decode_rounds(zt_decoder *d, Span &s)
{
    for (;;) {
        const unsigned char *first_in = nullptr;
        unsigned char *first_out = nullptr;
        const std::uint64_t so_far = d->decoded + static_cast<std::size_t>(s.op - s.out_start);
        const std::size_t likely =
            likely_output(static_cast<std::size_t>(s.in_end - s.ip), d->last_in, d->last_out);
        const int rc =
            decode_round_begin(d->workers, s.ip, s.in_end, s.op, s.out_end,
                               window_position(s, s.op), so_far, likely, &first_in, &first_out);
        if (rc <= 0)
            return rc;
        Span first{s.ip, first_in, s.op, first_out, s.out_start, s.ring_start};
        decode_items(d, first, false);
        if (!decode_round_end(d->workers, d, &s.ip, &s.op))
            return ZT_ERROR_NO_MEMORY;
    }
}

// Decodes items one at a time until the input ends (kStepDone) or a
// decoded byte finds no room (kStepFull, with the rest of it pending).
// Whole groups go faster, and in rounds on several threads when in_rounds.
Step decode_items(zt_decoder *d, Span &s, bool in_rounds)
{
    for (;;) {
        if ((d->flags & 0x100u) == 0 && !d->have_a) {
            if (in_rounds && decode_rounds(d, s) != 0)
                return kStepNoMemory;
            // The input and the room that refused a round only shrink: the
            // rest of the call is not scanned again at each group.
            in_rounds = false;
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

// Whether a stream that stops here shows that it was cut: the encoders write
// a flag byte only with an item behind it and leave the flag bits past the
// last item at 0, so a group with no item yet, or with a 1 among its unused
// bits, was cut.  flags holds a group's unused bits in its low byte and a 1
// for each of them from bit 8 up: none between groups.
bool ends_cut(const zt_decoder *d)
{
    if (d->header_left != 0 || d->have_a)
        return true;
    const unsigned unused = (d->flags >> 8) & 0xFFu;
    return unused == 0xFFu || (d->flags & unused) != 0;
}

// Whether the context came from an ancestor process with its workers or
// inside a call: this process has neither the threads nor the call.
bool inherited(const zt_decoder *d)
{
    return decode_threads_inherited(d->workers) || forked(d->call_stamp);
}

// The answer to any call but free and reset before its arguments count: a
// NULL context, one inherited across fork(), a sticky error; else ZT_OK.
int first_answer(const zt_decoder *d)
{
    if (d == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (inherited(d))
        return ZT_ERROR_FORKED;
    return d->error;
}

int decode_call(zt_decoder *d, zt_out *out, zt_in *in)
{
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
    // Rounds only where there is input to cut and room for it.
    const std::size_t in_size = in->size - in->pos;
    const std::size_t room = out->size - out->pos;
    const bool rounds = d->threads > 1 && in_size != 0 && room != 0 &&
                        round_fits(d->workers, d->chunk, d->decoded,
                                   likely_output(in_size, d->last_in, d->last_out), room);
    if (rounds && d->workers == nullptr &&
        (d->workers = decode_threads_new(d->threads, d->simd != 0, d->chunk, d->hook)) == nullptr)
        return d->error = ZT_ERROR_NO_MEMORY;
    const Step step = decode_items(d, s, rounds);
    commit(d, s.out_start, s.op);
    const std::size_t made = static_cast<std::size_t>(s.op - dst) - out->pos;
    const std::size_t taken = static_cast<std::size_t>(s.ip - src) - in->pos;
    // A call that only hands out what was held back says nothing of the
    // input.
    if (taken != 0) {
        d->last_in = taken;
        d->last_out = made;
    }
    in->pos += taken;
    d->decoded += made;
    out->pos += made;
    if (step == kStepNoMemory)
        return d->error = ZT_ERROR_NO_MEMORY;
    return step == kStepFull ? ZT_MORE_OUTPUT : ZT_OK;
}

int decode_end_call(zt_decoder *d, zt_out *out)
{
    if (!deliver_pending(d, out))
        return ZT_MORE_OUTPUT;
    if (d->header_left > kHeaderSize - kHeaderCompared)
        return d->error = ZT_ERROR_NOT_FORMAT;
    if (ends_cut(d))
        return d->error = ZT_ERROR_CUT;
    d->ended = 1;
    return ZT_OK;
}

} // namespace

const unsigned char *zt::scan_groups(bool simd, const unsigned char *ip,
                                     const unsigned char *in_end, std::size_t room,
                                     std::size_t want, std::size_t *made)
{
    std::size_t n = 0;
#ifdef ZT_SIMD
    if (simd)
        return scan_groups_ssse3(ip, in_end, room, want, made);
#endif
    (void)simd;
    while (static_cast<std::size_t>(in_end - ip) >= kScanIn && n < want &&
           room - n >= kMaxGroupOut) {
        unsigned flags = *ip++;
        for (int item = 0; item < 8; ++item, flags >>= 1) {
            const std::size_t literal = flags & 1u;
            n += (((ip[1] & 0x0Fu) + kMinMatch - 1) & (literal - 1)) + 1;
            ip += 2 - literal;
        }
    }
    *made = n;
    return ip;
}

void zt::decode_after_window(zt_decoder *scratch, const unsigned char *ip,
                             const unsigned char *in_end, unsigned char *op, unsigned char *out_end,
                             unsigned position)
{
    // Seen from the window's first byte, no reference reaches the ring.
    Span s{ip, in_end, op, out_end, op - kWindow, position};
    decode_items(scratch, s, false);
}

void zt::decoder_set_chunk(zt_decoder *d, std::size_t chunk)
{
    d->chunk = chunk;
}

std::size_t zt::decoder_chunks_handed_out(const zt_decoder *d)
{
    return decode_threads_handed_out(d->workers);
}

std::size_t zt::decoder_bytes_scanned(const zt_decoder *d)
{
    return decode_threads_scanned(d->workers);
}

void zt::decoder_set_hook(zt_decoder *d, const TestHook &hook)
{
    d->hook = hook;
}

extern "C" {

zt_decoder *zt_decoder_new(unsigned flags)
{
    if ((flags & ~ZT_RAW) != 0 || !watch_forks())
        return nullptr;
    auto *d = static_cast<zt_decoder *>(std::calloc(1, sizeof(zt_decoder)));
    if (d == nullptr)
        return nullptr;
    d->raw = flags & ZT_RAW;
    d->threads = 1;
#ifdef ZT_SIMD
    d->simd = have_ssse3() ? 1 : 0;
#endif
    zt_decoder_reset(d);
    return d;
}

int zt_decoder_reset(zt_decoder *d)
{
    if (d == nullptr)
        return ZT_ERROR_ARGUMENT;
    if (inherited(d)) {
        // The child's own from now on: workers start again on demand.
        decode_threads_free(d->workers, true);
        d->workers = nullptr;
        call_ends(&d->call_stamp);
    }
    d->error = 0;
    d->begun = 0;
    d->ended = 0;
    d->header_left = d->raw != 0 ? 0 : kHeaderSize;
    d->flags = 0;
    d->have_a = 0;
    d->pending = 0;
    d->decoded = 0;
    d->last_in = 0;
    // The starting window: spaces, then zero bytes from the first write on.
    std::memset(d->ring, 0x20, kFirstWrite);
    std::memset(d->ring + kFirstWrite, 0, kWindow - kFirstWrite);
    std::memcpy(d->ring + kWindow, d->ring, kRingMirror);
    d->r = kFirstWrite;
    return ZT_OK;
}

void zt_decoder_free(zt_decoder *d)
{
    if (d != nullptr)
        decode_threads_free(d->workers, inherited(d));
    std::free(d);
}

int zt_decoder_set_threads(zt_decoder *d, unsigned threads)
{
    if (const int rc = first_answer(d); rc != ZT_OK)
        return rc;
    if (d->begun)
        return ZT_ERROR_ARGUMENT;
    threads = thread_count(threads, kDecoderPaysFrom);
    // After a reset: threads for another count go, and come back on demand.
    if (threads != d->threads) {
        decode_threads_free(d->workers, false);
        d->workers = nullptr;
        d->threads = threads;
    }
    return ZT_OK;
}

int zt_decode(zt_decoder *d, zt_out *out, zt_in *in)
{
    if (const int rc = first_answer(d); rc != ZT_OK)
        return rc;
    // Refused calls change nothing, so the stream goes on with the next.
    if (!buffers_valid(out, in) || (d->ended && in->pos != in->size))
        return ZT_ERROR_ARGUMENT;
    d->begun = 1;
    call_begins(&d->call_stamp);
    const int rc = decode_call(d, out, in);
    call_ends(&d->call_stamp);
    return rc;
}

int zt_decode_end(zt_decoder *d, zt_out *out)
{
    if (const int rc = first_answer(d); rc != ZT_OK)
        return rc;
    zt_in none{nullptr, 0, 0};
    if (!buffers_valid(out, &none))
        return ZT_ERROR_ARGUMENT;
    d->begun = 1;
    call_begins(&d->call_stamp);
    const int rc = decode_end_call(d, out);
    call_ends(&d->call_stamp);
    return rc;
}

} // extern "C"
