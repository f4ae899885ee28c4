// Packing a coded block's items into flag groups: the fast path that takes
// eight items a step must give the bytes of the plain one item at a time,
// whatever the group the block starts in and however many items it has.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zt_parse.h"

namespace
{

struct Packed {
    std::vector<unsigned char> out;
    std::size_t len;
    std::size_t group_at;
    unsigned group_items;
};

// The groups the plain way: a flag byte before every eight items, its bit k
// set when item k is a literal.
Packed pack_one_at_a_time(const zt::Items &items, Packed p)
{
    const unsigned char *payload = items.payload;
    for (std::uint32_t k = 0; k < items.count; ++k) {
        if (p.group_items == zt::kItemsPerGroup) {
            p.group_at = p.len++;
            p.out[p.group_at] = 0;
            p.group_items = 0;
        }
        const bool literal = (items.kinds[k / 8] >> (k % 8) & 1) != 0;
        if (literal)
            p.out[p.group_at] = static_cast<unsigned char>(p.out[p.group_at] | 1u << p.group_items);
        for (int n = literal ? 1 : 2; n > 0; --n)
            p.out[p.len++] = *payload++;
        ++p.group_items;
    }
    return p;
}

} // namespace

TEST(ZtPack, EightAtATimeGivesTheBytesOfOneAtATime)
{
    std::mt19937 rng(31);
    auto items = std::make_unique<zt::Items>();
    std::vector<unsigned char> payload(std::size_t{2} * zt::kBlockSize + 16);
    for (unsigned char &b : payload)
        b = static_cast<unsigned char>(rng());
    items->payload = payload.data();
    for (const std::uint32_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 32u,
                                      33u, 64u, 100u, 1001u, zt::kBlockSize}) {
        // Kinds of every mix: no literals, a few, half, all.
        for (unsigned mix = 0; mix < 4; ++mix) {
            for (std::uint32_t byte = 0; byte < (count + 7) / 8; ++byte) {
                const auto r = static_cast<unsigned>(rng());
                const unsigned kinds[4] = {0, r & r >> 8 & r >> 16, r, 0xFF};
                items->kinds[byte] = static_cast<unsigned char>(kinds[mix]);
            }
            items->count = count;
            // Starting in a group that holds 1 to 7 items, or after a whole
            // one, behind a few bytes already packed.
            for (unsigned group_items = 1; group_items <= zt::kItemsPerGroup; ++group_items) {
                SCOPED_TRACE("count " + std::to_string(count) + ", mix " + std::to_string(mix) +
                             ", group items " + std::to_string(group_items));
                Packed start{std::vector<unsigned char>(std::size_t{3} * zt::kBlockSize, 0x5A), 9,
                             3, group_items};
                start.out[start.group_at] = 0x01;
                const Packed want = pack_one_at_a_time(*items, start);
                Packed got = start;
                got.len = zt::pack_items(*items, got.out.data(), got.len, &got.group_at,
                                         &got.group_items);
                ASSERT_EQ(got.len, want.len);
                EXPECT_EQ(got.group_at, want.group_at);
                EXPECT_EQ(got.group_items, want.group_items);
                EXPECT_EQ(0, std::memcmp(got.out.data(), want.out.data(), want.len));
            }
        }
    }
}
