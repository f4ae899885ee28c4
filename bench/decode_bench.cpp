// Decoder throughput on streams held in memory, beside the byte-at-a-time
// decoder.  Output goes to /dev/null so that only decoding is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

#include "plain_decode.h"
#include "ztdecompress.h"
#include "ztencode.h"

namespace
{

Bytes text_like(std::size_t size)
{
    static const char *const words[] = {"static ", "int ", "const ",   "char ",   "*",
                                        "(",       ");\n", "    ",     "return ", "struct ",
                                        "{\n",     "}\n",  "#define ", "size_t ", "unsigned ",
                                        "_t ",     "0x",   "/* ",      " */\n"};
    std::mt19937 rng(42);
    Bytes out;
    while (out.size() < size) {
        const char *w = words[rng() % (sizeof words / sizeof words[0])];
        out.insert(out.end(), w, w + std::char_traits<char>::length(w));
        if (rng() % 4 == 0)
            out.push_back(static_cast<unsigned char>('a' + rng() % 26));
    }
    out.resize(size);
    return out;
}

Bytes binary_like(std::size_t size)
{
    std::mt19937 rng(7);
    Bytes out(size);
    for (std::size_t k = 0; k < size; ++k)
        out[k] = (rng() % 3 == 0) ? static_cast<unsigned char>(rng())
                                  : static_cast<unsigned char>(k >> 6);
    return out;
}

Bytes stream_of_plain(const Bytes &plain)
{
    const Bytes file = ztencode(plain.data(), plain.size(), ZtParse::optimal);
    return Bytes(file.begin() + 16, file.end());
}

const Bytes &corpus(int which)
{
    static const Bytes text = stream_of_plain(text_like(8 << 20));
    static const Bytes binary = stream_of_plain(binary_like(8 << 20));
    return which == 0 ? text : binary;
}

template <typename Run> void run_decoder(benchmark::State &state, Run decode)
{
    const Bytes &stream = corpus(static_cast<int>(state.range(0)));
    std::FILE *sink = std::fopen("/dev/null", "wb");
    std::size_t produced = 0;
    for (auto _ : state) {
        std::FILE *in = fmemopen(const_cast<unsigned char *>(stream.data()), stream.size(), "rb");
        decode(in, sink);
        produced = static_cast<std::size_t>(std::ftell(sink));
        std::fclose(in);
    }
    std::fclose(sink);
    (void)produced;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (8 << 20));
    state.SetLabel(state.range(0) == 0 ? "text" : "binary");
}

void BM_Decode(benchmark::State &state)
{
    run_decoder(state, [](std::FILE *in, std::FILE *out) {
        infile = in;
        outfile = out;
        benchmark::DoNotOptimize(Decode());
    });
}

void BM_PlainDecode(benchmark::State &state)
{
    run_decoder(state, [](std::FILE *in, std::FILE *out) {
        benchmark::DoNotOptimize(plain_decode(in, out));
    });
}

} // namespace

BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
