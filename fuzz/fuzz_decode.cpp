// The header check and the decoders on arbitrary files, held to the
// byte-at-a-time decoder: ztdecompress's Decode, and the library's zt_decode
// fed in pieces whose sizes and thread count the input's last bytes choose,
// with and without the header, against the one-shot zt_decompress.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode_in_pieces.h"
#include "memstream.h"
#include "plain_decode.h"
#include "zt.h"
#include "ztdecompress.h"

namespace
{

Bytes decode_with(int (*decode)(std::FILE *, std::FILE *), const Bytes &stream, int *result)
{
    MemSource source{stream.data(), static_cast<long>(stream.size()), 0};
    std::FILE *in = open_memory(&source);
    char *out_data = nullptr;
    std::size_t out_size = 0;
    std::FILE *out = open_memstream(&out_data, &out_size);
    *result = decode(in, out);
    std::fclose(in);
    std::fclose(out);
    Bytes output(out_data, out_data + out_size);
    std::free(out_data);
    return output;
}

int fast(std::FILE *in, std::FILE *out)
{
    infile = in;
    outfile = out;
    return Decode();
}

// The compared header bytes that data holds are the format's.
bool header_so_far_right(const unsigned char *data, std::size_t size)
{
    static const unsigned char kHeader[10] = {0xFF, 'K', 'R', 'V', 0, 0, 0, 0, 0x12, 0x10};
    for (std::size_t k = 0; k < size && k < sizeof kHeader; ++k)
        if ((k < 4 || k >= 8) && data[k] != kHeader[k])
            return false;
    return true;
}

// Piece sizes from 1 (or 0 for outputs) up to a limit, drawn from a seed,
// and the decoder's thread count.
struct Pieces {
    std::uint32_t state;
    std::size_t in_limit;
    std::size_t out_limit;
    unsigned threads;

    std::size_t draw(std::size_t limit)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % limit;
    }
    std::size_t next_in() { return 1 + draw(in_limit); }
    std::size_t next_out() { return draw(out_limit + 1); }
};

Pieces pieces_for(const unsigned char *data, std::size_t size)
{
    std::uint32_t seed = 0;
    for (std::size_t k = size > 4 ? size - 4 : 0; k < size; ++k)
        seed = seed << 8 | data[k];
    return Pieces{seed, std::size_t{1} << (seed & 15), std::size_t{1} << ((seed >> 4) & 15),
                  1 + ((seed >> 8) & 3)};
}

// zt_decode over all of data in the pieces that pieces draws, and what
// zt_decode_end then says.
Bytes stream_decode(const unsigned char *data, std::size_t size, unsigned flags, Pieces pieces,
                    int *result, int *end)
{
    return decode_in_pieces(
        data, size, flags, [&pieces] { return pieces.next_in(); },
        [&pieces] { return pieces.next_out(); }, result, pieces.threads, end);
}

// What the end of a file of size bytes with the format's compared header
// bytes is: too short for them, cut, or possibly whole.
int file_end(const unsigned char *data, std::size_t size)
{
    if (size < 10)
        return ZT_ERROR_NOT_FORMAT;
    if (size < 16 || ends_visibly_cut(data + 16, size - 16))
        return ZT_ERROR_CUT;
    return ZT_OK;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    std::atexit(report_threads_reached);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    MemSource source{data, static_cast<long>(size), 0};
    std::FILE *in = open_memory(&source);
    infile = in;
    const int header = ckprefix();
    std::fclose(in);
    infile = nullptr;
    const bool looks_right = size >= 10 && data[0] == 0xFF &&
                             std::memcmp(data + 1, "KRV", 3) == 0 && data[8] == 0x12 &&
                             data[9] == 0x10;
    if (header != (size == 0 ? 1 : looks_right ? 0 : 2))
        std::abort();

    // Every byte sequence is a stream: decode all of it, whatever the header.
    const Bytes stream(data, data + size);
    int fast_result = -1;
    int plain_result = -1;
    const Bytes fast_out = decode_with(fast, stream, &fast_result);
    const Bytes plain_out = decode_with(plain_decode, stream, &plain_result);
    if (fast_result != 0 || plain_result != 0 || fast_out != plain_out)
        std::abort();

    const Pieces pieces = pieces_for(data, size);
    int raw_result = -1;
    int raw_end = -1;
    if (stream_decode(data, size, ZT_RAW, pieces, &raw_result, &raw_end) != plain_out ||
        raw_result != ZT_OK || raw_end != (ends_visibly_cut(data, size) ? ZT_ERROR_CUT : ZT_OK))
        std::abort();

    // As a file: the header is checked and the stream behind it decoded.
    Bytes file_plain;
    if (size > 16) {
        const Bytes behind(data + 16, data + size);
        file_plain = decode_with(plain_decode, behind, &plain_result);
    }
    int file_result = -1;
    int end = -1;
    const Bytes file_out = stream_decode(data, size, 0, pieces, &file_result, &end);
    const bool header_wrong = !header_so_far_right(data, size);
    if (file_result != (header_wrong ? ZT_ERROR_NOT_FORMAT : ZT_OK) ||
        (!header_wrong && (file_out != file_plain || end != file_end(data, size))) ||
        (header_wrong && !file_out.empty()))
        std::abort();

    Bytes one_shot(file_plain.size() + 1);
    std::size_t written = 0;
    const int one_shot_result =
        zt_decompress(one_shot.data(), file_plain.size(), &written, data, size);
    const int whole = header_wrong ? ZT_ERROR_NOT_FORMAT : file_end(data, size);
    if (one_shot_result != whole ||
        (whole == ZT_OK &&
         Bytes(one_shot.begin(), one_shot.begin() + static_cast<long>(written)) != file_plain))
        std::abort();
    if (looks_right && !file_plain.empty() &&
        zt_decompress(one_shot.data(), file_plain.size() - 1, &written, data, size) !=
            ZT_ERROR_DST_TOO_SMALL)
        std::abort();
    return 0;
}
