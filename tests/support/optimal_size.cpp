#include "optimal_size.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{

// How many bytes of plain from k on a reference to window position p would
// produce, copied as the decoder copies: one byte at a time, each read from
// the window and then written at the write position r onwards, so that a
// copy may read bytes it has itself written.
unsigned reference_length(const unsigned char *ring, unsigned r, unsigned p, const Bytes &plain,
                          std::size_t k)
{
    const std::size_t most = std::min<std::size_t>(18, plain.size() - k);
    unsigned char written[18];
    unsigned len = 0;
    while (len < most) {
        const unsigned from = (p + len) & 0xFFF;
        unsigned char x = ring[from];
        for (unsigned u = 0; u < len; ++u)
            if (((r + u) & 0xFFF) == from)
                x = written[u];
        if (x != plain[k + len])
            break;
        written[len++] = x;
    }
    return len;
}

} // namespace

std::size_t optimal_stream_size(const Bytes &plain)
{
    const std::size_t n = plain.size();
    // The decoder's window before output byte k, and its write position.
    unsigned char ring[4096];
    std::memset(ring, 0x20, 4078);
    std::memset(ring + 4078, 0x00, 18);
    std::vector<unsigned> longest(n, 0);
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned r = static_cast<unsigned>((4078 + k) & 0xFFF);
        const std::size_t most = std::min<std::size_t>(18, n - k);
        for (unsigned p = 0; p < 4096 && longest[k] < most; ++p)
            if (ring[p] == plain[k])
                longest[k] = std::max(longest[k], reference_length(ring, r, p, plain, k));
        ring[r] = plain[k];
    }
    // bits[k]: the fewest bits that code plain from k on; a literal is a
    // flag bit and a byte, a reference a flag bit and two bytes.
    std::vector<std::size_t> bits(n + 1, 0);
    for (std::size_t k = n; k-- > 0;) {
        bits[k] = 9 + bits[k + 1];
        for (unsigned len = 3; len <= longest[k]; ++len)
            bits[k] = std::min(bits[k], 17 + bits[k + len]);
    }
    // Every eight items share one flag byte, so the bytes are the bits
    // rounded up.
    return (bits[0] + 7) / 8;
}
