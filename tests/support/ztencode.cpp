// The encoder keeps its window exactly as the decoder does: a flat history of
// 18 zero bytes and 4078 spaces (the decoder's starting window, seen back from
// its first write position) followed by the input.  A match at history index s
// for the byte at index i (1 <= i - s <= 4096) is sent as the absolute window
// position (s - 18) mod 4096.
//
// Longest matches are exact: chains keyed on 18-, 12-, 8-, 5- and 3-byte
// grams are tried longest first, and the first gram length with a true match
// holds every candidate that can beat it.  Chains only reach 4096 bytes back,
// so each one lives in a ring.
#include "ztencode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kZeros = 18; // window positions 4078..4095 start as 0x00
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 18;
constexpr unsigned kGrams[] = {18, 12, 8, 5, 3};
constexpr int kLevels = sizeof kGrams / sizeof kGrams[0];
constexpr unsigned kHashBits = 16;
constexpr std::int64_t kNone = -1;

const unsigned char kHeader[16] = {0xFF, 'K',  'R',  'V',  0x10, 0x00, 0x00, 0x00,
                                   0x12, 0x10, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};

struct Chains {
    std::vector<std::int64_t> head[kLevels];
    std::vector<std::int64_t> prev[kLevels]; // ring over the window
};

std::uint32_t hash_gram(const unsigned char *p, unsigned len)
{
    std::uint32_t h = 2166136261u;
    for (unsigned k = 0; k < len; ++k)
        h = (h ^ p[k]) * 16777619u;
    return h >> (32 - kHashBits);
}

unsigned common_length(const unsigned char *a, const unsigned char *b, unsigned limit)
{
    unsigned n = 0;
    while (n < limit && a[n] == b[n])
        ++n;
    return n;
}

struct Match {
    unsigned length;
    unsigned distance;
};

// The longest match for history index i, reaching at most limit bytes.
Match longest_match(const Chains &chains, const unsigned char *hist, std::size_t i, unsigned limit)
{
    for (int level = 0; level < kLevels; ++level) {
        const unsigned gram = kGrams[level];
        if (gram > limit)
            continue;
        Match best{0, 0};
        std::int64_t cand = chains.head[level][hash_gram(hist + i, gram)];
        const std::int64_t oldest =
            static_cast<std::int64_t>(i) - static_cast<std::int64_t>(kWindow);
        while (cand != kNone && cand >= oldest) {
            const std::size_t s = static_cast<std::size_t>(cand);
            if (hist[s + best.length] == hist[i + best.length] || best.length == 0) {
                const unsigned len = common_length(hist + s, hist + i, limit);
                if (len > best.length)
                    best = Match{len, static_cast<unsigned>(i - s)};
                if (len == limit)
                    break;
            }
            cand = chains.prev[level][s % kWindow];
        }
        if (best.length >= gram)
            return best;
    }
    return Match{0, 0};
}

void insert(Chains &chains, const unsigned char *hist, std::size_t j, std::size_t total)
{
    for (int level = 0; level < kLevels; ++level) {
        const unsigned gram = kGrams[level];
        if (j + gram > total)
            continue;
        std::int64_t &head = chains.head[level][hash_gram(hist + j, gram)];
        chains.prev[level][j % kWindow] = head;
        head = static_cast<std::int64_t>(j);
    }
}

struct StreamWriter {
    std::vector<unsigned char> &out;
    std::size_t flag_at = 0;
    int items = 8;

    void begin_item(bool literal)
    {
        if (items == 8) {
            flag_at = out.size();
            out.push_back(0);
            items = 0;
        }
        if (literal)
            out[flag_at] = static_cast<unsigned char>(out[flag_at] | (1u << items));
        ++items;
    }
    void literal(unsigned char byte)
    {
        begin_item(true);
        out.push_back(byte);
    }
    void reference(std::size_t source, unsigned length)
    {
        begin_item(false);
        const unsigned position = static_cast<unsigned>((source + kWindow - kZeros) % kWindow);
        out.push_back(static_cast<unsigned char>(position & 0xFF));
        out.push_back(static_cast<unsigned char>(((position >> 4) & 0xF0) | (length - kMinMatch)));
    }
};

} // namespace

std::vector<unsigned char> ztencode(const unsigned char *data, std::size_t size, ZtParse parse)
{
    std::vector<unsigned char> hist(kWindow + size);
    std::memset(hist.data(), 0x00, kZeros);
    std::memset(hist.data() + kZeros, 0x20, kWindow - kZeros);
    if (size != 0)
        std::memcpy(hist.data() + kWindow, data, size);
    const std::size_t total = hist.size();

    Chains chains;
    for (int level = 0; level < kLevels; ++level) {
        chains.head[level].assign(std::size_t{1} << kHashBits, kNone);
        chains.prev[level].assign(kWindow, kNone);
    }
    for (std::size_t j = 0; j < kWindow; ++j)
        insert(chains, hist.data(), j, total);

    // Longest match at every input position.
    std::vector<std::uint8_t> length(size);
    std::vector<std::uint16_t> distance(size);
    for (std::size_t k = 0; k < size; ++k) {
        const std::size_t i = kWindow + k;
        const unsigned limit = static_cast<unsigned>(std::min<std::size_t>(kMaxMatch, size - k));
        const Match m =
            limit >= kMinMatch ? longest_match(chains, hist.data(), i, limit) : Match{0, 0};
        length[k] = static_cast<std::uint8_t>(m.length >= kMinMatch ? m.length : 0);
        distance[k] = static_cast<std::uint16_t>(m.distance);
        insert(chains, hist.data(), i, total);
    }

    // What to send at every position: 1 for a literal, else a reference length.
    std::vector<std::uint8_t> step(size, 1);
    if (parse == ZtParse::greedy) {
        for (std::size_t k = 0; k < size; k += step[k])
            if (length[k] != 0)
                step[k] = length[k];
    } else {
        // Shortest path in bits: a literal costs 9, a reference 17, whatever its length.
        std::vector<std::uint64_t> cost(size + 1, 0);
        for (std::size_t k = size; k-- > 0;) {
            cost[k] = 9 + cost[k + 1];
            for (unsigned len = kMinMatch; len <= length[k]; ++len) {
                if (17 + cost[k + len] < cost[k]) {
                    cost[k] = 17 + cost[k + len];
                    step[k] = static_cast<std::uint8_t>(len);
                }
            }
        }
    }

    std::vector<unsigned char> out(kHeader, kHeader + sizeof kHeader);
    out.reserve(sizeof kHeader + size + size / 8 + 1);
    StreamWriter writer{out};
    for (std::size_t k = 0; k < size; k += step[k]) {
        if (step[k] == 1)
            writer.literal(data[k]);
        else
            writer.reference(kWindow + k - distance[k], step[k]);
    }
    return out;
}
