// Coding one block: the choice of literals and references, by level.
//
// The stream is cut into blocks at fixed offsets.  A block is coded from its
// own bytes and the 4096 bytes in front of it, and its items end exactly at
// its end, so blocks can be coded in any order and on any thread: only the
// packing of the items into flag groups is left to be done in order.
#ifndef ZT_PARSE_H
#define ZT_PARSE_H

#include <cstddef>
#include <cstdint>

#include "zt_match.h"

namespace zt
{

constexpr std::uint32_t kBlockSize = 1u << 17;
// Bytes after a block that its last matches are measured against, so that
// the search structures hold full-length keys right to the block's end.
constexpr std::uint32_t kLookahead = kMaxMatch - 1;
constexpr std::uint32_t kBlockBuffer = kWindow + kBlockSize + kLookahead;

// A block to code: buf holds kWindow bytes of history, then length bytes of
// the block, then lookahead bytes that follow it (fewer than kLookahead only
// at the end of the stream).  offset is the block's place in the stream.
// Coding overwrites buf with the items' bytes.
struct Block {
    unsigned char *buf;
    std::uint32_t length;
    std::uint32_t lookahead;
    std::uint64_t offset;
};

// A coded block: the items' bytes (a literal's byte, or a reference's two
// bytes with its absolute window position), written from the start of the
// block's buffer, and one bit per item, set for a literal, least significant
// bit first.  Up to any position the items take no more bytes than the
// input before it, and sources lie no further back than the window, so the
// items never overwrite a byte that is still to be read.
struct Items {
    const unsigned char *payload;
    unsigned char kinds[kBlockSize / 8];
    std::uint32_t payload_len;
    std::uint32_t count;
};

// Scratch memory of one coding thread.
struct Workspace {
    MatchFinder finder;
    std::uint8_t lengths[kBlockSize];
    std::uint16_t distances[kBlockSize];
    // Bits to code the block from each position on, modulo 2^16: costs that
    // are compared lie close together.  Room for a whole match past the end.
    std::uint16_t costs[kBlockSize + kMaxMatch + 1];
};

constexpr int kMaxLevel = 9;

// Appends items to out[len...] in flag groups of kItemsPerGroup; the group
// being filled has its flag byte at *group_at and holds *group_items items
// (kItemsPerGroup when a new one is due).  Answers the new length; the
// bytes past it may have changed.
std::size_t pack_items(const Items &items, unsigned char *out, std::size_t len,
                       std::size_t *group_at, unsigned *group_items);

// level is 1 to kMaxLevel.
void code_block(int level, Workspace *w, const Block &block, Items *items);

} // namespace zt

#endif
