// The match finders.  Every structure reaches 4096 bytes back and no
// further; positions older than that are recognised by their stored value
// and never followed.
#include "zt_match.h"

#include <cstring>

namespace zt
{
namespace
{

// Reads the byte after the three as well.
std::uint32_t hash3(const unsigned char *p)
{
    return hash_of(load_le32(p) & 0xFFFFFF);
}

// Puts pos at the root of its tree and answers its longest match, of at
// least kMinMatch bytes and at most limit, or a length of 0.  The old tree
// is split along the search path: older positions with smaller suffixes
// hang below *smaller, larger ones below *larger.  Each bound is closer to
// pos than the one before on its side, so agrees with it for at least as
// many bytes; everything between the bounds agrees with pos for the lesser
// of the two, so comparisons start there.  The path holds the nearest
// suffixes on either side, so the longer of the last two bounds is the
// longest match (the smaller one when they agree).  head is pos's entry in
// the heads, and cand what it held.
inline __attribute__((always_inline)) Match tree_step_from(MatchFinder *f, const unsigned char *buf,
                                                           std::uint32_t pos, unsigned limit,
                                                           std::uint32_t *head, std::uint32_t cand)
{
    *head = pos + kBias;

    // The links the next bounds go into, as indexes into link.
    std::uint32_t *const link = f->link;
    const std::uint32_t reach = reach_of(pos);
    std::uint32_t smaller = 2 * (pos & kSlotMask);
    std::uint32_t larger = smaller + 1;
    unsigned smaller_len = 0;
    unsigned larger_len = 0;
    const unsigned char *const cur = buf + pos;
    while (cand >= reach) {
        const std::uint32_t node = 2 * (cand & kSlotMask);
        const unsigned char *const src = buf + (cand - kBias);
        const unsigned len =
            first_difference(src, cur, smaller_len < larger_len ? smaller_len : larger_len, limit);
        if (len >= limit) {
            // Equal as far as can be compared: pos takes the older
            // position's place, and with it its subtrees.
            link[smaller] = link[node];
            link[larger] = link[node + 1];
            return Match{limit, cand - kBias};
        }
        if (src[len] < cur[len]) {
            link[smaller] = cand;
            smaller = node + 1;
            smaller_len = len;
            cand = link[smaller];
        } else {
            link[larger] = cand;
            larger = node;
            larger_len = len;
            cand = link[larger];
        }
    }
    link[smaller] = 0;
    link[larger] = 0;
    // The last bound on a side is the node whose link that is; its slot and
    // pos give its position, less than a window back.
    const bool take_larger = smaller_len < larger_len;
    const unsigned len = take_larger ? larger_len : smaller_len;
    if (len < kMinMatch)
        return Match{0, 0};
    const std::uint32_t slot = (take_larger ? larger : smaller) / 2;
    return Match{len, pos - ((pos - slot) & kSlotMask)};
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
        unsigned len = first_difference(src, cur, 0, limit);
        len = len < limit ? len : limit;
        if (len > best_len) {
            best_len = len;
            best = Match{len, source};
            if (len == limit)
                break;
        }
    }
    return best;
}

inline __attribute__((always_inline)) Match tree_step(MatchFinder *f, const unsigned char *buf,
                                                      std::uint32_t pos, unsigned limit)
{
    std::uint32_t *const head = &f->head[hash3(buf + pos)];
    return tree_step_from(f, buf, pos, limit, head, *head);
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
            if (left >= kMinMatch)
                tree_step(f, run.buf, pos, left < kMaxMatch ? left : kMaxMatch);
        }
        return;
    }
    unsigned carried = 0;
    std::uint32_t carried_source = 0;
    // Up to here a whole match fits before run.to, and the search is never
    // cut short.
    const std::uint32_t whole = run.to - run.from > kMaxMatch ? run.to - kMaxMatch + 1 : run.from;
    std::uint32_t pos = run.from;
    // The next position's root is read while this one's tree is walked.
    std::uint32_t *head = &f->head[hash3(run.buf + pos)];
    std::uint32_t root = *head;
    for (; pos < whole; ++pos) {
        std::uint32_t *const next_head = &f->head[hash3(run.buf + pos + 1)];
        const std::uint32_t next_root = *next_head;
        if (carried < skip_from) {
            const Match m = tree_step_from(f, run.buf, pos, kMaxMatch, head, root);
            if (m.length > carried) {
                carried = m.length;
                carried_source = m.source;
            }
            root = next_head == head ? pos + kBias : next_root;
        } else {
            root = next_root;
        }
        head = next_head;
        run.lengths[pos - run.from] = static_cast<std::uint8_t>(carried);
        run.distances[pos - run.from] = static_cast<std::uint16_t>(pos - carried_source);
        // The same match, one byte on.
        carried = carried > kMinMatch ? carried - 1 : 0;
        ++carried_source;
    }
    for (; pos < run.to; ++pos) {
        if (carried < skip_from) {
            const std::uint32_t left = run.data_end - pos;
            const Match m = left < kMinMatch
                                ? Match{0, 0}
                                : tree_step(f, run.buf, pos, left < kMaxMatch ? left : kMaxMatch);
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

} // namespace zt
