// The streaming encoder with fuzzer-chosen level, threads, flags, flushes
// and pieces of input and output, held to the one-shot call (or, with
// flushes, to one thread fed a piece between flushes), and its output
// decoded back in fuzzer-chosen pieces on one thread or several.
//
// The first eight bytes choose: the level, the threads of the encoder and
// of the decoder, the largest input and output pieces, the decoder's
// pieces, whether the data is coded without the header, whether it is
// stretched over more than a block (tiled, each copy a little changed),
// and whether a flush follows every input piece, and if so whether a flush
// is left unfinished when out fills up.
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

enum class Flushes { none, each, unfinished };

struct Encoded {
    Bytes out;
    std::vector<std::size_t> at; // the input offset of each flush
};

// Calls f(out) until it answers ZT_OK, each time with out_pieces.next()
// bytes of room (or, when `once`, one call), appending what it delivers.
template <class Call>
int call_with_room(Call f, Pieces &out_pieces, Bytes &piece, Bytes &out, bool once)
{
    int rc;
    do {
        zt_out o{piece.data(), out_pieces.next(), 0};
        rc = f(&o);
        if (rc < 0 || (rc == ZT_MORE_OUTPUT && o.pos != o.size))
            std::abort();
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<long>(o.pos));
    } while (rc == ZT_MORE_OUTPUT && !once);
    return rc;
}

// Each flush codes a block of its own: a few dozen keep a run quick.
constexpr std::size_t kMostFlushes = 32;

// What a reader of the stream so far decodes: after a flush, all of the
// input but fewer than 8 items of 18 bytes at most.
struct Reader {
    zt_decoder *d;
    std::size_t read; // bytes of the stream taken
    Bytes plain;
};

void check_flushed(Reader &r, const Bytes &out, const Bytes &plain, std::size_t pos)
{
    zt_in in{out.data() + r.read, out.size() - r.read, 0};
    Bytes piece((out.size() - r.read) * 9 + 8 * zt::kMaxMatch);
    zt_out o{piece.data(), piece.size(), 0};
    if (zt_decode(r.d, &o, &in) != ZT_OK)
        std::abort();
    r.read = out.size();
    r.plain.insert(r.plain.end(), piece.begin(), piece.begin() + static_cast<long>(o.pos));
    if (r.plain.size() > pos || r.plain.size() + 7 * zt::kMaxMatch < pos ||
        !std::equal(r.plain.begin(), r.plain.end(), plain.begin()))
        std::abort();
}

Encoded encode(const Bytes &plain, int level, unsigned threads, unsigned flags, Flushes flushes,
               Pieces in_pieces, Pieces out_pieces)
{
    zt_encoder *e = zt_encoder_new(level, flags);
    if (e == nullptr || zt_encoder_set_threads(e, threads) != ZT_OK)
        std::abort();
    Encoded result;
    Reader reader{zt_decoder_new(flags), 0, {}};
    Bytes piece(out_pieces.most);
    std::size_t pos = 0;
    for (bool last = false; !last;) {
        std::size_t n = in_pieces.next();
        if (n > plain.size() - pos)
            n = plain.size() - pos;
        last = pos + n == plain.size();
        zt_in in{plain.data() + pos, n, 0};
        call_with_room(
            [&](zt_out *o) { return zt_encode(e, o, &in, last ? ZT_FINISH : ZT_CONTINUE); },
            out_pieces, piece, result.out, false);
        if (in.pos != in.size)
            std::abort();
        pos += n;
        if (last || flushes == Flushes::none || result.at.size() == kMostFlushes)
            continue;
        const int rc = call_with_room([&](zt_out *o) { return zt_encoder_flush(e, o); }, out_pieces,
                                      piece, result.out, flushes == Flushes::unfinished);
        result.at.push_back(pos);
        if (rc == ZT_OK)
            check_flushed(reader, result.out, plain, pos);
    }
    zt_encoder_free(e);
    zt_decoder_free(reader.d);
    return result;
}

// One thread, each stretch between flushes in one call with room for all.
Bytes encode_between_flushes(const Bytes &plain, int level, unsigned flags,
                             const std::vector<std::size_t> &at)
{
    zt_encoder *e = zt_encoder_new(level, flags);
    Bytes out(zt_compress_bound(plain.size()) + zt::kHeaderSize * (at.size() + 1));
    zt_out o{out.data(), out.size(), 0};
    std::size_t pos = 0;
    for (const std::size_t end : at) {
        zt_in in{plain.data() + pos, end - pos, 0};
        if (zt_encode(e, &o, &in, ZT_CONTINUE) != ZT_OK || zt_encoder_flush(e, &o) != ZT_OK)
            std::abort();
        pos = end;
    }
    zt_in rest{plain.data() + pos, plain.size() - pos, 0};
    if (zt_encode(e, &o, &rest, ZT_FINISH) != ZT_OK)
        std::abort();
    zt_encoder_free(e);
    out.resize(o.pos);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit(report_threads_reached);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    if (size < kChoices)
        return 0;
    const int level = data[0] % 10;
    const unsigned threads = 1 + data[1] % 3;
    const unsigned decoding_threads = 1 + data[1] / 3 % 3;
    const Pieces in_pieces{data[2] | 1u << 8, 1 + (std::size_t{data[2]} << 8 | data[3])};
    const Pieces out_pieces{data[4] | 1u << 9, 1 + (std::size_t{data[4]} << 4 | data[5])};
    // Up to 64 KiB of input and room a call, so that a stretched stream
    // holds rounds for the decoder's threads.
    Pieces decode_in{data[6] | 1u << 10, 1 + std::size_t{data[6]} * 256};
    Pieces decode_out{data[6] | 1u << 11, 1 + (std::size_t{data[6]} ^ 0x5A) * 256};
    // Stretching is slow, so it is left to one choice in 32.
    const bool stretched = (data[7] & 0xF1) == 0xA1;
    const unsigned flags = (data[7] & 2) != 0 ? ZT_RAW : 0;
    const Flushes flushes = (data[7] & 4) == 0   ? Flushes::none
                            : (data[7] & 8) == 0 ? Flushes::each
                                                 : Flushes::unfinished;
    const Bytes plain =
        stretched ? stretch(data + kChoices, size - kChoices) : Bytes(data + kChoices, data + size);

    const Encoded streamed = encode(plain, level, threads, flags, flushes, in_pieces, out_pieces);
    if (flushes == Flushes::none) {
        Bytes whole(zt_compress_bound(plain.size()));
        std::size_t written = 0;
        if (zt_compress(whole.data(), whole.size(), &written, plain.data(), plain.size(), level) !=
            ZT_OK)
            std::abort();
        const std::size_t header = flags == ZT_RAW ? zt::kHeaderSize : 0;
        if (streamed.out.size() + header != written ||
            !std::equal(streamed.out.begin(), streamed.out.end(),
                        whole.begin() + static_cast<long>(header)))
            std::abort();
    } else if (streamed.out != encode_between_flushes(plain, level, flags, streamed.at)) {
        // Where the flushes fall decides the bytes; not the threads, the
        // pieces, nor a flush left unfinished.
        std::abort();
    }
    int result = ZT_OK;
    const Bytes decoded = decode_in_pieces(
        streamed.out.data(), streamed.out.size(), flags, [&decode_in] { return decode_in.next(); },
        [&decode_out] { return decode_out.next(); }, &result, decoding_threads);
    if (result != ZT_OK || decoded != plain)
        std::abort();
    return 0;
}
