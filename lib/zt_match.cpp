// The match finders.  Every structure reaches 4096 bytes back and no
// further; positions older than that are recognised by their stored value
// and never followed.
#include "zt_match.h"

#include <cstring>

namespace zt
{
namespace
{

// Stored positions carry this bias, so that 0 means none and a stored
// value's low bits are its link slot.
constexpr std::uint32_t kBias = kSlots;

// The lowest stored value still in reach of pos.
std::uint32_t reach_of(std::uint32_t pos)
{
    return pos + kBias - kHistory;
}

// Keys are read least significant byte first whatever the machine's byte
// order, so the search structures, and with them the output, are the same
// everywhere; compilers make one load of it where that is the native order.
std::uint32_t key3(const unsigned char *p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
}

std::uint32_t hash_of(std::uint32_t key)
{
    return (key * 2654435761u) >> (32 - kHashBits);
}

std::uint32_t hash3(const unsigned char *p)
{
    return hash_of(key3(p));
}

std::uint32_t hash4(const unsigned char *p)
{
    return hash_of(key3(p) | std::uint32_t{p[3]} << 24);
}

// How far a and b agree, from known bytes on, up to limit.  Compares eight
// bytes at a time and may read up to kReadSlack bytes past a + limit and
// b + limit.
unsigned extend(const unsigned char *a, const unsigned char *b, unsigned known, unsigned limit)
{
    while (known < limit) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + known, sizeof x);
        std::memcpy(&y, b + known, sizeof y);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            known += static_cast<unsigned>(__builtin_clzll(x ^ y)) / 8;
#else
            known += static_cast<unsigned>(__builtin_ctzll(x ^ y)) / 8;
#endif
            return known < limit ? known : limit;
        }
        known += 8;
    }
    return limit;
}

// The two links of the tree node in the slot of a position or stored value.
std::uint32_t *node_links(std::uint32_t *link, std::uint32_t value)
{
    return link + 2 * static_cast<std::size_t>(value & kSlotMask);
}

// Puts pos at the root of its tree and answers its longest match.  The old
// tree is split along the search path: older positions with smaller suffixes
// hang below *smaller, larger ones below *larger.  Each bound is closer to
// pos than the one before on its side, so agrees with it for at least as
// many bytes; everything between the bounds agrees with pos for the lesser
// of the two, so comparisons start there.  The path holds the nearest
// suffixes on either side, so the longer of the last two bounds is the
// longest match.
inline Match tree_step(MatchFinder *f, const unsigned char *buf, std::uint32_t pos, unsigned limit)
{
    if (limit < kMinMatch)
        return Match{0, 0};
    std::uint32_t *const head = &f->head[hash3(buf + pos)];
    std::uint32_t cand = *head;
    *head = pos + kBias;

    std::uint32_t *const link = f->link;
    const std::uint32_t reach = reach_of(pos);
    std::uint32_t *smaller = node_links(link, pos);
    std::uint32_t *larger = smaller + 1;
    unsigned smaller_len = 0;
    unsigned larger_len = 0;
    std::uint32_t smaller_cand = 0;
    std::uint32_t larger_cand = 0;
    const unsigned char *const cur = buf + pos;
    while (cand >= reach) {
        const unsigned char *const src = buf + (cand - kBias);
        std::uint32_t *const node = node_links(link, cand);
        const unsigned len =
            extend(src, cur, smaller_len < larger_len ? smaller_len : larger_len, limit);
        if (len == limit) {
            // Equal as far as can be compared: pos takes the older
            // position's place, and with it its subtrees.
            *smaller = node[0];
            *larger = node[1];
            return Match{len, cand - kBias};
        }
        if (src[len] < cur[len]) {
            *smaller = cand;
            smaller = node + 1;
            smaller_cand = cand;
            smaller_len = len;
            cand = *smaller;
        } else {
            *larger = cand;
            larger = node;
            larger_cand = cand;
            larger_len = len;
            cand = *larger;
        }
    }
    *smaller = 0;
    *larger = 0;
    if (smaller_len < larger_len) {
        smaller_len = larger_len;
        smaller_cand = larger_cand;
    }
    return smaller_len >= kMinMatch ? Match{smaller_len, smaller_cand - kBias} : Match{0, 0};
}

inline Match chain_search(MatchFinder *f, const unsigned char *buf, std::uint32_t pos,
                          unsigned limit, unsigned depth)
{
    Match best{0, 0};
    if (limit < kMinMatch)
        return best;
    std::uint32_t *const head = &f->head[hash3(buf + pos)];
    std::uint32_t cand = *head;
    f->link[pos & kSlotMask] = cand;
    *head = pos + kBias;

    const std::uint32_t reach = reach_of(pos);
    unsigned best_len = kMinMatch - 1;
    const unsigned char *const cur = buf + pos;
    for (unsigned left = depth; cand >= reach && left != 0; --left) {
        const unsigned char *const src = buf + (cand - kBias);
        const std::uint32_t source = cand - kBias;
        cand = f->link[cand & kSlotMask];
        // A candidate that differs at best_len cannot beat the best.
        if (src[best_len] != cur[best_len])
            continue;
        const unsigned len = extend(src, cur, 0, limit);
        if (len > best_len) {
            best_len = len;
            best = Match{len, source};
            if (len == limit)
                break;
        }
    }
    return best;
}

} // namespace

void finder_reset(MatchFinder *f)
{
    std::memset(f->head, 0, sizeof f->head);
}

void tree_matches(MatchFinder *f, const MatchRun &run, unsigned skip_from)
{
    if (run.lengths == nullptr) {
        for (std::uint32_t pos = run.from; pos < run.to; ++pos) {
            const std::uint32_t left = run.data_end - pos;
            tree_step(f, run.buf, pos, left < kMaxMatch ? left : kMaxMatch);
        }
        return;
    }
    unsigned carried = 0;
    std::uint32_t carried_source = 0;
    for (std::uint32_t pos = run.from; pos < run.to; ++pos) {
        if (carried < skip_from) {
            const std::uint32_t left = run.data_end - pos;
            const Match m = tree_step(f, run.buf, pos, left < kMaxMatch ? left : kMaxMatch);
            if (m.length > carried) {
                carried = m.length;
                carried_source = m.source;
            }
            const std::uint32_t room = run.to - pos;
            if (carried > room)
                carried = room < kMinMatch ? 0 : room;
        }
        run.lengths[pos - run.from] = static_cast<std::uint8_t>(carried);
        run.distances[pos - run.from] = static_cast<std::uint16_t>(pos - carried_source);
        // The same match, one byte on.
        carried = carried > kMinMatch ? carried - 1 : 0;
        ++carried_source;
    }
}

Match chain_step(MatchFinder *f, const unsigned char *buf, std::uint32_t pos, unsigned limit,
                 unsigned depth)
{
    return chain_search(f, buf, pos, limit, depth);
}

void chain_insert(MatchFinder *f, const unsigned char *buf, std::uint32_t pos)
{
    std::uint32_t *const head = &f->head[hash3(buf + pos)];
    f->link[pos & kSlotMask] = *head;
    *head = pos + kBias;
}

Match table_step(MatchFinder *f, const unsigned char *buf, std::uint32_t pos, unsigned limit)
{
    if (limit < 4)
        return Match{0, 0};
    std::uint32_t *const head = &f->head[hash4(buf + pos)];
    const std::uint32_t cand = *head;
    *head = pos + kBias;
    if (cand < reach_of(pos))
        return Match{0, 0};
    const std::uint32_t source = cand - kBias;
    const unsigned len = extend(buf + source, buf + pos, 0, limit);
    return len >= kMinMatch ? Match{len, source} : Match{0, 0};
}

} // namespace zt
