// The levels.  A literal costs 9 bits (its byte and its flag bit), a
// reference 17 whatever its length, so the smallest file is the shortest
// path through the block in bits: the upper levels find it over the matches
// their finder offers, level 9 over the longest match at every position.
// The lower levels take the first good match (greedy) or look one position
// ahead (lazy).
#include "zt_parse.h"

#include <cstdint>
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
    unsigned depth;     // chains: positions a search looks at
    unsigned skip_from; // trees: no search where the carried match is this long
    bool insert_all;    // put the positions inside a match into the finder
};

// Measured on text and on machine code: each level is slower than the one
// before and its output smaller.
const LevelParams kLevels[kMaxLevel + 1] = {
    {Finder::tree, Parse::optimal, 0, kMaxMatch, true}, // unused: level 0 means 9
    {Finder::table, Parse::greedy, 1, 0, false},
    {Finder::chain, Parse::greedy, 4, 0, true},
    {Finder::chain, Parse::lazy, 8, 0, true},
    {Finder::chain, Parse::lazy, 32, 0, true},
    {Finder::chain, Parse::lazy, 64, 0, true},
    {Finder::chain, Parse::lazy, 256, 0, true},
    {Finder::tree, Parse::optimal, 0, kMaxMatch - 2, true},
    {Finder::tree, Parse::optimal, 0, kMaxMatch - 1, true},
    {Finder::tree, Parse::optimal, 0, kMaxMatch, true},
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
    unsigned char *payload; // the items' bytes, over buf
};

// The absolute window position of the byte at buffer index: index kHistory
// is the block's first byte, which the decoder writes at kFirstWrite +
// offset, modulo the window.
unsigned window_position(const Coder &c, std::uint32_t index)
{
    return static_cast<unsigned>((c.offset + index + kFirstWrite - kHistory) & kWindowMask);
}

void put_literal(const Coder &c, unsigned char byte)
{
    Items *const items = c.items;
    items->kinds[items->count >> 3] |= static_cast<unsigned char>(1u << (items->count & 7));
    ++items->count;
    c.payload[items->payload_len++] = byte;
}

void put_reference(const Coder &c, unsigned position, unsigned length)
{
    Items *const items = c.items;
    ++items->count;
    c.payload[items->payload_len++] = static_cast<unsigned char>(position & 0xFF);
    c.payload[items->payload_len++] =
        static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - kMinMatch));
}

// Puts positions from..to-1 into the finder, without searching where the
// finder allows.
void insert(const Coder &c, std::uint32_t from, std::uint32_t to)
{
    switch (c.params.finder) {
    case Finder::table:
        for (std::uint32_t pos = from; pos < to; ++pos)
            table_insert(c.finder, c.buf, pos);
        break;
    case Finder::chain:
        for (std::uint32_t pos = from; pos < to && pos + kMinMatch <= c.data_end; ++pos)
            chain_insert(c.finder, c.buf, pos);
        break;
    case Finder::tree:
        tree_matches(c.finder, MatchRun{c.buf, from, to, c.data_end, nullptr, nullptr}, kMaxMatch);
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
    put_reference(c, window_position(c, m.source), m.length);
    if (c.params.insert_all)
        insert(c, known, pos + m.length);
    return pos + m.length;
}

void parse_greedy(const Coder &c, std::uint32_t pos)
{
    while (pos < c.end) {
        const Match m = find(c, pos);
        if (m.length == 0)
            put_literal(c, c.buf[pos++]);
        else
            pos = put_match(c, pos, m, pos + 1);
    }
}

// Level 1: the table's match taken as found, and no position inside a
// match put into the table, as parse_greedy does; made one tight loop
// where a whole match fits before the block's end, which is nearly all of
// it.
void parse_table(const Coder &c)
{
    Items *const items = c.items;
    unsigned char *const kinds = items->kinds;
    unsigned char *const payload = c.payload;
    const unsigned char *const buf = c.buf;
    std::uint32_t count = items->count;
    std::uint32_t len = items->payload_len;
    std::uint32_t pos = kHistory;
    const std::uint32_t whole = c.end - pos > kMaxMatch ? c.end - kMaxMatch + 1 : pos;
    while (pos < whole) {
        const Match m = table_step(c.finder, buf, pos, kMaxMatch);
        if (m.length == 0) {
            kinds[count >> 3] = static_cast<unsigned char>(kinds[count >> 3] | 1u << (count & 7));
            payload[len++] = buf[pos++];
        } else {
            const unsigned position = window_position(c, m.source);
            payload[len] = static_cast<unsigned char>(position & 0xFF);
            payload[len + 1] =
                static_cast<unsigned char>(((position >> 4) & 0xF0) | (m.length - kMinMatch));
            len += 2;
            pos += m.length;
        }
        ++count;
    }
    items->count = count;
    items->payload_len = len;
    parse_greedy(c, pos);
}

// A match is sent unless the next position has a longer one.
void parse_lazy(const Coder &c)
{
    std::uint32_t pos = kHistory;
    Match m = find(c, pos);
    while (pos < c.end) {
        if (m.length == 0) {
            put_literal(c, c.buf[pos++]);
            if (pos < c.end)
                m = find(c, pos);
            continue;
        }
        const Match next = pos + 1 < c.end ? find(c, pos + 1) : Match{0, 0};
        if (next.length > m.length) {
            put_literal(c, c.buf[pos++]);
            m = next;
            continue;
        }
        pos = put_match(c, pos, m, pos + 2);
        if (pos < c.end)
            m = find(c, pos);
    }
}

// Eight costs at a time: GCC and clang turn these vectors into SIMD
// instructions where the machine has them, and into plain code elsewhere.
using Costs8 = std::uint16_t __attribute__((vector_size(16)));
using Lanes8 = std::int16_t __attribute__((vector_size(16)));

// One row a match length: for the lanes of lengths 3 to 18, the most negative
// number where a match of that length reaches, the largest beyond.
struct LaneLimits {
    alignas(16) std::int16_t row[kMaxMatch + 1][16];
};

constexpr LaneLimits lane_limits()
{
    LaneLimits t{};
    for (unsigned length = 0; length <= kMaxMatch; ++length)
        for (unsigned lane = 0; lane < 16; ++lane)
            t.row[length][lane] = lane + kMinMatch <= length ? INT16_MIN : INT16_MAX;
    return t;
}

constexpr LaneLimits kLaneLimits = lane_limits();

Lanes8 lanes_min(Lanes8 a, Lanes8 b)
{
    return a < b ? a : b;
}

Lanes8 lanes_max(Lanes8 a, Lanes8 b)
{
    return a > b ? a : b;
}

// The least of the eight lanes, in the first.
Lanes8 least(Lanes8 m)
{
    m = lanes_min(m, __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3));
    m = lanes_min(m, __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5));
    return lanes_min(m, __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6));
}

// costs[i] for every position of the block, from its end back: the fewest
// bits that code the block from i to its end, a literal and costs[i + 1] or
// a reference and the cheapest of costs[i + 3] to costs[i + lengths[i]].
// Costs within a match's reach differ by a few hundred bits at most (from
// anywhere, literals reach any later position, and a match that passes over
// a position is one from it too), so they are kept modulo 2^16 and compared
// by their differences.  The costs a reference can reach, costs[i + 3] to
// costs[i + 18], stay in two vectors that move one lane a position; a cost
// joins them three positions after it is known, so that working out one
// position never waits for the one before.
void shortest_costs(const std::uint8_t *lengths, std::uint32_t n, std::uint16_t *costs)
{
    for (std::uint32_t k = n; k <= n + kMaxMatch; ++k)
        costs[k] = 0;
    Costs8 low{};            // costs[i + 3] to costs[i + 10]
    Costs8 high{};           // costs[i + 11] to costs[i + 18]
    std::uint16_t next1 = 0; // costs[i + 1]
    std::uint16_t next2 = 0; // costs[i + 2]
    std::uint16_t next3 = 0; // costs[i + 3]
    for (std::uint32_t i = n; i-- > 0;) {
        Lanes8 limits[2];
        std::memcpy(limits, kLaneLimits.row[lengths[i]], sizeof limits);
        // Differences wrap around in the unsigned lanes, and read as signed.
        const auto from_low = reinterpret_cast<Lanes8>(low - next3);
        const auto from_high = reinterpret_cast<Lanes8>(high - next3);
        const Lanes8 m =
            least(lanes_min(lanes_max(from_low, limits[0]), lanes_max(from_high, limits[1])));
        // m[0] is the cheapest reachable cost less costs[i + 3].
        const int reference = m[0] + static_cast<std::int16_t>(next3 - next1) + int{kReferenceBits};
        const int step = reference < int{kLiteralBits} ? reference : int{kLiteralBits};
        const auto cost = static_cast<std::uint16_t>(next1 + step);
        costs[i] = cost;
        // Lanes move up one, and costs[i + 2] joins as the new costs[(i -
        // 1) + 3].  (Shifts against zeros become byte shifts.)
        const Costs8 none{};
        high = __builtin_shufflevector(high, none, 8, 0, 1, 2, 3, 4, 5, 6) |
               __builtin_shufflevector(low, none, 7, 8, 8, 8, 8, 8, 8, 8);
        low = __builtin_shufflevector(low, none, 8, 0, 1, 2, 3, 4, 5, 6);
        low[0] = next2;
        next3 = next2;
        next2 = next1;
        next1 = cost;
    }
}

void parse_optimal(const Coder &c, Workspace *w)
{
    const std::uint32_t n = c.end - kHistory;
    std::uint8_t *const lengths = w->lengths;
    std::uint16_t *const distances = w->distances;
    tree_matches(c.finder, MatchRun{c.buf, kHistory, c.end, c.data_end, lengths, distances},
                 c.params.skip_from);
    std::uint16_t *const costs = w->costs;
    shortest_costs(lengths, n, costs);

    for (std::uint32_t i = 0; i < n;) {
        if (static_cast<std::uint16_t>(costs[i + 1] + kLiteralBits) == costs[i]) {
            put_literal(c, c.buf[kHistory + i]);
            ++i;
            continue;
        }
        unsigned len = kMinMatch;
        while (static_cast<std::uint16_t>(costs[i + len] + kReferenceBits) != costs[i])
            ++len;
        put_reference(c, window_position(c, kHistory + i - distances[i]), len);
        i += len;
    }
}

} // namespace

// The literals among eight items, by their byte of kinds.
struct LiteralCounts {
    std::uint8_t of[256];
};

constexpr LiteralCounts literal_counts()
{
    LiteralCounts t{};
    for (unsigned kinds = 0; kinds < 256; ++kinds)
        for (unsigned bit = 0; bit < 8; ++bit)
            t.of[kinds] = static_cast<std::uint8_t>(t.of[kinds] + (kinds >> bit & 1u));
    return t;
}

constexpr LiteralCounts kLiteralCounts = literal_counts();

std::size_t pack_items(const Items &items, unsigned char *out, std::size_t len,
                       std::size_t *group_at, unsigned *group_items)
{
    const unsigned char *payload = items.payload;
    std::size_t at = *group_at;
    unsigned in_group = *group_items;
    std::uint32_t k = 0;
    // Eight items a step, a byte of kinds: with the group's first g items
    // already in place, the first 8 - g of them end that group and the rest
    // begin the next, so g stays as it is.  A literal is one byte, a
    // reference two; sixteen bytes are copied at a time, and at least as
    // many follow, as the last two steps are left to the loop below.
    const std::uint32_t steps = items.count / 8 > 2 ? items.count / 8 - 2 : 0;
    const unsigned g = in_group % kItemsPerGroup;
    for (; k < 8 * steps; k += 8) {
        const unsigned kinds = items.kinds[k / 8];
        if (g == 0) {
            at = len;
            out[len++] = static_cast<unsigned char>(kinds);
            std::memcpy(out + len, payload, 16);
            const unsigned bytes = 16 - unsigned{kLiteralCounts.of[kinds]};
            len += bytes;
            payload += bytes;
            continue;
        }
        const unsigned first = kinds & ((1u << (8 - g)) - 1);
        const unsigned rest = kinds >> (8 - g);
        out[at] = static_cast<unsigned char>(out[at] | first << g);
        std::memcpy(out + len, payload, 16);
        const unsigned first_bytes = 2 * (8 - g) - unsigned{kLiteralCounts.of[first]};
        len += first_bytes;
        payload += first_bytes;
        at = len;
        out[len++] = static_cast<unsigned char>(rest);
        std::memcpy(out + len, payload, 16);
        const unsigned rest_bytes = 2 * g - unsigned{kLiteralCounts.of[rest]};
        len += rest_bytes;
        payload += rest_bytes;
    }
    if (steps != 0)
        in_group = g == 0 ? kItemsPerGroup : g;
    for (; k < items.count; ++k) {
        if (in_group == kItemsPerGroup) {
            at = len++;
            out[at] = 0;
            in_group = 0;
        }
        if ((unsigned{items.kinds[k >> 3]} >> (k & 7) & 1u) != 0) {
            out[at] = static_cast<unsigned char>(out[at] | 1u << in_group);
            out[len++] = *payload++;
        } else {
            out[len++] = payload[0];
            out[len++] = payload[1];
            payload += 2;
        }
        ++in_group;
    }
    *group_at = at;
    *group_items = in_group;
    return len;
}

void code_block(int level, Workspace *w, const Block &block, Items *items)
{
    const Coder c{kLevels[level],
                  &w->finder,
                  block.buf,
                  kHistory + block.length,
                  kHistory + block.length + block.lookahead,
                  block.offset,
                  items,
                  block.buf};
    items->payload = block.buf;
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
        if (c.params.finder == Finder::table)
            parse_table(c);
        else
            parse_greedy(c, kHistory);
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
