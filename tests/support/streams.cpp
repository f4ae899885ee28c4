/*
 * Makes compressed input for the decoder tests, through zt_compress or from a random generator,
 * and drives a zt_decoder over input cut into pieces. The overload that takes flags only creates
 * and frees a decoder around the other, which holds the loop. Failed expectations are recorded
 * without stopping a helper, so the caller still gets the bytes produced so far.
 */
#include "streams.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

constexpr std::size_t kGuard = 64;

bool is_guard(unsigned char byte)
{
    return byte == 0xA5;
}

} // namespace

Bytes compress(const Bytes &plain, int level)
{
    Bytes out(zt_compress_bound(plain.size()));
    std::size_t written = 0;
    EXPECT_EQ(zt_compress(out.data(), out.size(), &written, plain.data(), plain.size(), level),
              ZT_OK);
    out.resize(written);
    return out;
}

// With refs_bias 256 every written flag byte is 0, and eight two-byte references fill the 16 bytes
// up to the next one. Literals take one byte, so after one the decoder finds its next flag byte
// among the random bytes.
Bytes random_stream(std::mt19937 &rng, std::size_t size, unsigned refs_bias)
{
    Bytes stream(size);
    for (std::size_t k = 0; k < size; ++k)
        stream[k] = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < size; k += 17) {
        unsigned flags = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (rng() % 256 >= refs_bias)
                flags |= 1u << bit;
        stream[k] = static_cast<unsigned char>(flags);
    }
    return stream;
}

Bytes decode_in_pieces(const Bytes &input, unsigned flags, const std::string &name,
                       const std::function<std::size_t()> &next_in,
                       const std::function<std::size_t()> &next_out)
{
    zt_decoder *d = zt_decoder_new(flags);
    Bytes output = decode_in_pieces(d, input, name, next_in, next_out);
    zt_decoder_free(d);
    return output;
}

Bytes decode_in_pieces(zt_decoder *d, const Bytes &input, const std::string &name,
                       const std::function<std::size_t()> &next_in,
                       const std::function<std::size_t()> &next_out)
{
    Bytes output;
    std::size_t fed = 0;
    while (fed < input.size()) {
        // A piece of 0 leaves fed where it is, so next_in must sooner or later answer more than 0.
        const std::size_t piece = std::min(next_in(), input.size() - fed);
        // Declared outside the inner loop so that in.pos carries over while the same piece is
        // drained.
        zt_in in{input.data() + fed, piece, 0};
        int rc;
        do {
            // The buffer sits in a frame of guard bytes, which must stay
            // untouched and, when read by mistake, make the output wrong.
            const std::size_t size = next_out();
            Bytes frame(kGuard + size + kGuard, 0xA5);
            zt_out out{frame.data() + kGuard, size, 0};
            rc = zt_decode(d, &out, &in);
            output.insert(output.end(), frame.begin() + kGuard,
                          frame.begin() + static_cast<long>(kGuard + out.pos));
            EXPECT_TRUE(std::all_of(frame.begin(), frame.begin() + kGuard, is_guard)) << name;
            EXPECT_TRUE(std::all_of(frame.end() - kGuard, frame.end(), is_guard)) << name;
            if (rc == ZT_MORE_OUTPUT) {
                EXPECT_EQ(out.pos, out.size) << name;
            }
        } while (rc == ZT_MORE_OUTPUT);
        EXPECT_EQ(rc, ZT_OK) << name;
        EXPECT_EQ(in.pos, in.size) << name;
        // Expectations do not end the loop, so a failed decoder needs this to be fed no further.
        if (rc != ZT_OK)
            break;
        fed += piece;
    }
    return output;
}
