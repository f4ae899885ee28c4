// The streaming encoder with fuzzer-chosen level, threads, flags and pieces
// of input and output, held to the one-shot call, and its output decoded
// back in fuzzer-chosen pieces.
//
// The first eight bytes choose: the level, the threads, the largest input
// and output pieces, the decoder's pieces, whether the data is coded without
// the header, and whether it is stretched over more than a block (tiled,
// each copy a little changed).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "decode_in_pieces.h"
#include "zt.h"
#include "zt_parse.h"

namespace
{

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kChoices = 8;

struct Pieces {
    std::uint32_t state;
    std::size_t most;
    std::size_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return 1 + state % most;
    }
};

Bytes stretch(const unsigned char *data, std::size_t size)
{
    Bytes out;
    const std::size_t want = zt::kBlockSize + 1 + size;
    for (unsigned copy = 0; out.size() < want; ++copy)
        for (std::size_t k = 0; k < size || (size == 0 && k < 64); ++k)
            out.push_back(static_cast<unsigned char>((size == 0 ? k : data[k]) ^
                                                     (k % 97 == copy % 97 ? copy : 0)));
    return out;
}

Bytes encode(const Bytes &plain, int level, unsigned threads, unsigned flags, Pieces in_pieces,
             Pieces out_pieces)
{
    zt_encoder *e = zt_encoder_new(level, flags);
    if (e == nullptr || zt_encoder_set_threads(e, threads) != ZT_OK)
        std::abort();
    Bytes out;
    Bytes piece(out_pieces.most);
    std::size_t pos = 0;
    for (bool last = false; !last;) {
        std::size_t n = in_pieces.next();
        if (n > plain.size() - pos)
            n = plain.size() - pos;
        last = pos + n == plain.size();
        zt_in in{plain.data() + pos, n, 0};
        int rc;
        do {
            zt_out o{piece.data(), out_pieces.next(), 0};
            rc = zt_encode(e, &o, &in, last ? ZT_FINISH : ZT_CONTINUE);
            if (rc < 0 || (rc == ZT_MORE_OUTPUT && o.pos != o.size))
                std::abort();
            out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(o.pos));
        } while (rc == ZT_MORE_OUTPUT);
        if (in.pos != in.size)
            std::abort();
        pos += n;
    }
    zt_encoder_free(e);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (size < kChoices)
        return 0;
    const int level = data[0] % 10;
    const unsigned threads = 1 + data[1] % 3;
    const Pieces in_pieces{data[2] | 1u << 8, 1 + (std::size_t{data[2]} << 8 | data[3])};
    const Pieces out_pieces{data[4] | 1u << 9, 1 + (std::size_t{data[4]} << 4 | data[5])};
    Pieces decode_in{data[6] | 1u << 10, 1 + std::size_t{data[6]} * 64};
    Pieces decode_out{data[6] | 1u << 11, 1 + (std::size_t{data[6]} ^ 0x5A) * 16};
    // Stretching is slow, so it is left to one choice in 32.
    const bool stretched = (data[7] & 0xF1) == 0xA1;
    const unsigned flags = (data[7] & 2) != 0 ? ZT_RAW : 0;
    const Bytes plain =
        stretched ? stretch(data + kChoices, size - kChoices) : Bytes(data + kChoices, data + size);

    const Bytes streamed = encode(plain, level, threads, flags, in_pieces, out_pieces);
    Bytes whole(zt_compress_bound(plain.size()));
    std::size_t written = 0;
    if (zt_compress(whole.data(), whole.size(), &written, plain.data(), plain.size(), level) !=
        ZT_OK)
        std::abort();
    const std::size_t header = flags == ZT_RAW ? zt::kHeaderSize : 0;
    if (streamed.size() + header != written ||
        !std::equal(streamed.begin(), streamed.end(), whole.begin() + static_cast<long>(header)))
        std::abort();
    int result = ZT_OK;
    const Bytes decoded = decode_in_pieces(
        streamed.data(), streamed.size(), flags, [&decode_in] { return decode_in.next(); },
        [&decode_out] { return decode_out.next(); }, &result);
    if (result != ZT_OK || decoded != plain)
        std::abort();
    return 0;
}
