// The header check and the decoder on arbitrary files, held to the
// byte-at-a-time decoder.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memstream.h"
#include "plain_decode.h"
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

} // namespace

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
    return 0;
}
