// The levels.  A literal costs 9 bits (its byte and its flag bit), a
// reference 17 whatever its length, so the smallest file is the shortest
// path through the block in bits: the upper levels find it over the matches
// their finder offers, level 9 over the longest match at every position.
// The lower levels take the first good match (greedy) or look one position
// ahead (lazy).
#include "zt_parse.h"

#include <cstring>

namespace zt
{
namespace
{

enum class Finder { table, chain, tree };
enum class Parse { greedy, lazy, optimal };

struct LevelParams {
    Finder finder;
    Parse parse;
    unsigned depth;  // positions a search looks at; 0 for all
    bool insert_all; // put the positions inside a match into the finder
};

const LevelParams kLevels[kMaxLevel + 1] = {
    {Finder::tree, Parse::optimal, 0, true}, // unused: level 0 means 9
    {Finder::table, Parse::greedy, 1, false},  {Finder::chain, Parse::greedy, 4, true},
    {Finder::chain, Parse::lazy, 8, true},     {Finder::chain, Parse::lazy, 32, true},
    {Finder::chain, Parse::optimal, 16, true}, {Finder::tree, Parse::optimal, 8, true},
    {Finder::tree, Parse::optimal, 16, true},  {Finder::tree, Parse::optimal, 48, true},
    {Finder::tree, Parse::optimal, 0, true},
};

constexpr unsigned kLiteralBits = 9;
constexpr unsigned kReferenceBits = 17;

struct Coder {
    const LevelParams &params;
    MatchFinder *finder;
    const unsigned char *buf;
    std::uint32_t end;      // index after the block
    std::uint32_t data_end; // index after the lookahead
    std::uint64_t offset;
    Items *items;
};

// The absolute window position of the byte at buffer index: index kHistory
// is the block's first byte, which the decoder writes at kFirstWrite +
// offset, modulo the window.
unsigned window_position(const Coder &c, std::uint32_t index)
{
    return static_cast<unsigned>((c.offset + index + kFirstWrite - kHistory) & kWindowMask);
}

void put_literal(Items *items, unsigned char byte)
{
    items->kinds[items->count >> 3] |= static_cast<unsigned char>(1u << (items->count & 7));
    ++items->count;
    items->payload[items->payload_len++] = byte;
}

void put_reference(Items *items, unsigned position, unsigned length)
{
    ++items->count;
    items->payload[items->payload_len++] = static_cast<unsigned char>(position & 0xFF);
    items->payload[items->payload_len++] =
        static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - kMinMatch));
}

// Puts positions from..to-1 into the finder, without searching where the
// finder allows.
void insert(const Coder &c, std::uint32_t from, std::uint32_t to)
{
    switch (c.params.finder) {
    case Finder::table:
        for (std::uint32_t pos = from; pos < to; ++pos)
            table_step(c.finder, c.buf, pos,
                       c.data_end - pos < kMaxMatch ? c.data_end - pos : kMaxMatch);
        break;
    case Finder::chain:
        for (std::uint32_t pos = from; pos < to && pos + kMinMatch <= c.data_end; ++pos)
            chain_insert(c.finder, c.buf, pos);
        break;
    case Finder::tree:
        tree_matches(c.finder, MatchRun{c.buf, from, to, c.data_end, nullptr, nullptr},
                     c.params.depth);
        break;
    }
}

// The match at pos, never reaching past the block's end.
Match find(const Coder &c, std::uint32_t pos)
{
    const std::uint32_t left = c.data_end - pos;
    const unsigned limit = left < kMaxMatch ? left : kMaxMatch;
    Match m = c.params.finder == Finder::table
                  ? table_step(c.finder, c.buf, pos, limit)
                  : chain_step(c.finder, c.buf, pos, limit, c.params.depth);
    if (m.length > c.end - pos)
        m.length = c.end - pos;
    if (m.length < kMinMatch)
        m.length = 0;
    return m;
}

// Sends the match at pos; the finder has seen positions before known.
std::uint32_t put_match(const Coder &c, std::uint32_t pos, const Match &m, std::uint32_t known)
{
    put_reference(c.items, window_position(c, m.source), m.length);
    if (c.params.insert_all)
        insert(c, known, pos + m.length);
    return pos + m.length;
}

void parse_greedy(const Coder &c)
{
    for (std::uint32_t pos = kHistory; pos < c.end;) {
        const Match m = find(c, pos);
        if (m.length == 0)
            put_literal(c.items, c.buf[pos++]);
        else
            pos = put_match(c, pos, m, pos + 1);
    }
}

// A match is sent unless the next position has a longer one.
void parse_lazy(const Coder &c)
{
    std::uint32_t pos = kHistory;
    Match m = find(c, pos);
    while (pos < c.end) {
        if (m.length == 0) {
            put_literal(c.items, c.buf[pos++]);
            if (pos < c.end)
                m = find(c, pos);
            continue;
        }
        const Match next = pos + 1 < c.end ? find(c, pos + 1) : Match{0, 0};
        if (next.length > m.length) {
            put_literal(c.items, c.buf[pos++]);
            m = next;
            continue;
        }
        pos = put_match(c, pos, m, pos + 2);
        if (pos < c.end)
            m = find(c, pos);
    }
}

void parse_optimal(const Coder &c, Workspace *w)
{
    const std::uint32_t n = c.end - kHistory;
    std::uint8_t *const lengths = w->lengths;
    std::uint16_t *const distances = w->distances;
    const MatchRun run{c.buf, kHistory, c.end, c.data_end, lengths, distances};
    if (c.params.finder == Finder::tree)
        tree_matches(c.finder, run, c.params.depth);
    else
        chain_matches(c.finder, run, c.params.depth);
    // A match at i is also one byte shorter at i + 1, from the next source:
    // this fills in what a bounded search missed (and changes nothing after
    // an exhaustive one).
    for (std::uint32_t i = 0; i + 1 < n; ++i) {
        if (lengths[i] > kMinMatch && lengths[i + 1] + 1u < lengths[i]) {
            lengths[i + 1] = static_cast<std::uint8_t>(lengths[i] - 1);
            distances[i + 1] = distances[i];
        }
    }

    // costs[i]: the fewest bits that code the block from i to its end.  A
    // reference from i lands on i + 3 to i + lengths[i], and as i falls both
    // ends of that range fall too (a match is at most one byte longer than
    // the one after it), so the cheapest landing place is the minimum of a
    // sliding window: a queue of candidates whose costs fall towards its
    // oldest end.
    std::uint32_t *const costs = w->costs;
    constexpr unsigned kQueueMask = 31;
    std::uint32_t queue[kQueueMask + 1];
    unsigned newest = 0; // one past the newest candidate, counting on
    unsigned oldest = 0;
    costs[n] = 0;
    for (std::uint32_t i = n; i-- > 0;) {
        if (i + kMinMatch <= n) {
            const std::uint32_t entering = i + kMinMatch;
            while (newest != oldest && costs[queue[(newest - 1) & kQueueMask]] >= costs[entering])
                --newest;
            queue[newest++ & kQueueMask] = entering;
        }
        const std::uint32_t reach = i + (lengths[i] != 0 ? lengths[i] : kMinMatch - 1);
        while (newest != oldest && queue[oldest & kQueueMask] > reach)
            ++oldest;
        std::uint32_t best = costs[i + 1] + kLiteralBits;
        if (newest != oldest && costs[queue[oldest & kQueueMask]] + kReferenceBits < best)
            best = costs[queue[oldest & kQueueMask]] + kReferenceBits;
        costs[i] = best;
    }

    for (std::uint32_t i = 0; i < n;) {
        if (costs[i] == costs[i + 1] + kLiteralBits) {
            put_literal(c.items, c.buf[kHistory + i]);
            ++i;
            continue;
        }
        unsigned len = kMinMatch;
        while (costs[i + len] + kReferenceBits != costs[i])
            ++len;
        put_reference(c.items, window_position(c, kHistory + i - distances[i]), len);
        i += len;
    }
}

} // namespace

void code_block(int level, Workspace *w, const Block &block, Items *items)
{
    const Coder c{kLevels[level],
                  &w->finder,
                  block.buf,
                  kHistory + block.length,
                  kHistory + block.length + block.lookahead,
                  block.offset,
                  items};
    items->payload_len = 0;
    items->count = 0;
    std::memset(items->kinds, 0, (block.length + 7) / 8);

    // The search structures start from the history alone, whoever coded
    // the block before: that keeps the output the same for any number of
    // threads.
    finder_reset(&w->finder);
    if (block.offset == 0) {
        // The starting window: 18 zero bytes, then spaces.  The positions
        // whose whole reach is spaces look alike and each would only take
        // the place of the one before, so the newest alone goes in.
        insert(c, 0, kHistory - kFirstWrite);
        insert(c, kHistory - kMaxMatch, kHistory);
    } else {
        insert(c, 0, kHistory);
    }

    switch (c.params.parse) {
    case Parse::greedy:
        parse_greedy(c);
        break;
    case Parse::lazy:
        parse_lazy(c);
        break;
    case Parse::optimal:
        parse_optimal(c, w);
        break;
    }
}

} // namespace zt
