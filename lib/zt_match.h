// Match finding over one block buffer: the 4096 bytes of history in front of
// the block, the block, and up to 17 bytes that follow it.  Positions are
// indexes into that buffer; a source serves a position up to 4096 bytes back,
// the whole window, and may run on into the bytes the match itself produces.
#ifndef ZT_MATCH_H
#define ZT_MATCH_H

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ZT_NO_SIMD)
#include <emmintrin.h>
#endif

#include "zt_format.h"

namespace zt
{

// Bytes of history in front of every block: the whole window.
constexpr std::uint32_t kHistory = kWindow;
// Comparisons read up to this many bytes past the end of the data (15 in
// fact: sixteen from the last byte that may still agree).
constexpr std::uint32_t kReadSlack = 16;

constexpr std::uint32_t kHashBits = 14;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
// Links are kept for twice the window, so that the slot of a position never
// holds a source that is still in reach.
constexpr std::uint32_t kSlots = 2 * kHistory;
constexpr std::uint32_t kSlotMask = kSlots - 1;

// The state of one search structure: heads and links hold positions.
struct MatchFinder {
    std::uint32_t head[kHashSize];
    std::uint32_t link[2 * kSlots];
};

struct Match {
    unsigned length; // 0 when no match of at least kMinMatch bytes was found
    std::uint32_t source;
};

// Positions from..to-1 of buf, whose data ends at data_end.  With lengths
// set, the match found for position from + i is recorded as lengths[i] (0
// below kMinMatch, never reaching past to) and distances[i] (how far back
// its source lies); without, the positions are only put into the finder.
// A recorded match is never more than one byte shorter than the one before
// it: a match at i is also one at i + 1, from the next source.
struct MatchRun {
    const unsigned char *buf;
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t data_end;
    std::uint8_t *lengths;
    std::uint16_t *distances;
};

// Forgets every position: done at the start of every block.
void finder_reset(MatchFinder *f);

// Binary trees of the suffixes in the window, one per hash of their first
// three bytes, newest at the root.  Every match is the longest there is,
// except that positions where the match carried on from the one before is
// skip_from bytes or longer are neither searched nor put into the trees:
// they take the carried match.  kMaxMatch never skips.
void tree_matches(MatchFinder *f, const MatchRun &run, unsigned skip_from);

// Hash chains: chain_step answers the longest match, at most limit bytes,
// among the first depth positions of pos's chain and puts pos at its front;
// chain_insert only puts pos into the chain.
Match chain_step(MatchFinder *f, const unsigned char *buf, std::uint32_t pos, unsigned limit,
                 unsigned depth);
void chain_insert(MatchFinder *f, const unsigned char *buf, std::uint32_t pos);

// Stored positions carry this bias, so that 0 means none and a stored
// value's low bits are its link slot.
constexpr std::uint32_t kBias = kSlots;

// The lowest stored value still in reach of pos.
inline std::uint32_t reach_of(std::uint32_t pos)
{
    return pos + kBias - kHistory;
}

// Keys are read least significant byte first whatever the machine's byte
// order, so the search structures, and with them the output, are the same
// everywhere.
inline std::uint32_t load_le32(const unsigned char *p)
{
    std::uint32_t x;
    std::memcpy(&x, p, sizeof x);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    x = __builtin_bswap32(x);
#endif
    return x;
}

inline std::uint32_t hash_of(std::uint32_t key)
{
    return (key * 2654435761u) >> (32 - kHashBits);
}

// Where a and b first differ from known on: an index below limit, or
// limit or more when they agree that far.  Reads up to kReadSlack bytes past
// a + limit and b + limit.
inline unsigned first_difference(const unsigned char *a, const unsigned char *b, unsigned known,
                                 unsigned limit)
{
#if defined(__SSE2__) && !defined(ZT_NO_SIMD)
    // Sixteen bytes without a branch; the bit above them stands for
    // agreement to their end.
    const __m128i from_a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + known));
    const __m128i from_b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + known));
    const unsigned differ =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(from_a, from_b))) ^ 0x1FFFFu;
    known += static_cast<unsigned>(__builtin_ctz(differ));
    if ((differ & 0xFFFFu) != 0 || known >= limit)
        return known;
#endif
    for (;;) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + known, sizeof x);
        std::memcpy(&y, b + known, sizeof y);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return known + static_cast<unsigned>(__builtin_clzll(x ^ y)) / 8;
#else
            return known + static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
#endif
        }
        known += 8;
        if (known >= limit)
            return known;
    }
}

// Puts pos into the table without looking at what it held.  A position
// less than four bytes from the data's end hashes zero bytes past it, but
// then every later position is as close, and table_step looks none up.
inline void table_insert(MatchFinder *f, const unsigned char *buf, std::uint32_t pos)
{
    f->head[hash_of(load_le32(buf + pos))] = pos + kBias;
}

// One remembered position per hash of four bytes, replaced by pos: its
// match if it agrees with pos for kMinMatch bytes or more.  Inline, as level
// 1 calls it for every byte it does not cover with a match.
inline Match table_step(MatchFinder *f, const unsigned char *buf, std::uint32_t pos, unsigned limit)
{
    if (limit < 4)
        return Match{0, 0};
    const std::uint32_t key = load_le32(buf + pos);
    std::uint32_t *const head = &f->head[hash_of(key)];
    const std::uint32_t back = pos + kBias - *head;
    *head = pos + kBias;
    // Keys that share a hash and differ in their fourth byte alone do not
    // exist (the multiplier is odd), so a candidate agrees with pos for at
    // least kMinMatch bytes exactly when its key is pos's.  A candidate out
    // of reach is read as pos itself, and one branch decides: it goes
    // either way at random, and a second would miss as often.
    const std::uint32_t far = (kHistory - back) >> 31; // 1 when out of reach
    const std::uint32_t source = pos - (back & (far - 1));
    if (((load_le32(buf + source) ^ key) | far) != 0)
        return Match{0, 0};
    const unsigned len = first_difference(buf + source, buf + pos, 4, limit);
    return Match{len < limit ? len : limit, source};
}

} // namespace zt

#endif
