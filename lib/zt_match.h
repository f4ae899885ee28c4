// Match finding over one block buffer: the 4096 bytes of history in front of
// the block, the block, and up to 17 bytes that follow it.  Positions are
// indexes into that buffer; a source serves a position up to 4096 bytes back,
// the whole window, and may run on into the bytes the match itself produces.
#ifndef ZT_MATCH_H
#define ZT_MATCH_H

#include <cstdint>

#include "zt_format.h"

namespace zt
{

// Bytes of history in front of every block: the whole window.
constexpr std::uint32_t kHistory = kWindow;
// Comparisons read up to this many bytes past the end of the data.
constexpr std::uint32_t kReadSlack = 8;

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

// One remembered position per hash of four bytes, replaced by pos.
Match table_step(MatchFinder *f, const unsigned char *buf, std::uint32_t pos, unsigned limit);

} // namespace zt

#endif
