// Decoder throughput on streams held in memory, beside the byte-at-a-time
// decoder.  Decode writes to /dev/null so that only decoding is measured.
// The corpus benchmarks read the files that bench/run makes from the
// directory named by ZT_CORPORA (text.zt, binary.zt with their .raw).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "memfile.h"
#include "plain_decode.h"
#include "zt.h"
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

struct Corpus {
    Bytes file; // header and stream
    std::size_t plain_size;
};

Corpus encoded(const Bytes &plain)
{
    return {ztencode(plain.data(), plain.size(), ZtParse::optimal), plain.size()};
}

Corpus from_files(const char *name)
{
    const char *dir = std::getenv("ZT_CORPORA");
    if (dir == nullptr)
        return {};
    const std::string base = std::string(dir) + "/" + name;
    return {read_whole_file(base + ".zt"), read_whole_file(base + ".raw").size()};
}

// 0 and 1: synthetic text and binary of 8 MiB; 2 and 3: the real corpora.
const Corpus &corpus(std::int64_t which)
{
    static const Corpus all[] = {encoded(text_like(8 << 20)), encoded(binary_like(8 << 20)),
                                 from_files("text"), from_files("binary")};
    return all[which];
}

const char *label(std::int64_t which)
{
    static const char *const labels[] = {"text", "binary", "text corpus", "binary corpus"};
    return labels[which];
}

// Runs decode(in, out) on the stream behind the header, from a memory
// stream to /dev/null.
template <typename Run> void run_on_files(benchmark::State &state, Run decode)
{
    const Corpus &c = corpus(state.range(0));
    if (c.file.size() < 16) {
        state.SkipWithError("no corpus: set ZT_CORPORA");
        return;
    }
    std::FILE *sink = std::fopen("/dev/null", "wb");
    for (auto _ : state) {
        std::FILE *in =
            fmemopen(const_cast<unsigned char *>(c.file.data() + 16), c.file.size() - 16, "rb");
        decode(in, sink);
        std::fclose(in);
    }
    std::fclose(sink);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.plain_size));
    state.SetLabel(label(state.range(0)));
}

void BM_Decode(benchmark::State &state)
{
    run_on_files(state, [](std::FILE *in, std::FILE *out) {
        infile = in;
        outfile = out;
        benchmark::DoNotOptimize(Decode());
    });
}

void BM_PlainDecode(benchmark::State &state)
{
    run_on_files(state, [](std::FILE *in, std::FILE *out) {
        benchmark::DoNotOptimize(plain_decode(in, out));
    });
}

// The library in one call, from memory to memory.
void BM_Decompress(benchmark::State &state)
{
    const Corpus &c = corpus(state.range(0));
    if (c.file.size() < 16) {
        state.SkipWithError("no corpus: set ZT_CORPORA");
        return;
    }
    Bytes out(c.plain_size);
    for (auto _ : state) {
        std::size_t written = 0;
        benchmark::DoNotOptimize(
            zt_decompress(out.data(), out.size(), &written, c.file.data(), c.file.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.plain_size));
    state.SetLabel(label(state.range(0)));
}

// zt_decode on 1 or more threads, memory to memory, in 4 MiB of output at a
// time as ztdecompress does; timed by the clock, as threads work side by side.
void BM_DecodeThreads(benchmark::State &state)
{
    const Corpus &c = corpus(state.range(0));
    if (c.file.size() < 16) {
        state.SkipWithError("no corpus: set ZT_CORPORA");
        return;
    }
    Bytes out(std::size_t{4} << 20);
    for (auto _ : state) {
        zt_decoder *d = zt_decoder_new(0);
        zt_decoder_set_threads(d, static_cast<unsigned>(state.range(1)));
        zt_in in{c.file.data(), c.file.size(), 0};
        int rc;
        do {
            zt_out o{out.data(), out.size(), 0};
            rc = zt_decode(d, &o, &in);
            benchmark::ClobberMemory();
        } while (rc == ZT_MORE_OUTPUT);
        zt_decoder_free(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(c.plain_size));
    state.SetLabel(std::string(label(state.range(0))) + ", " + std::to_string(state.range(1)) +
                   " threads");
}

} // namespace

BENCHMARK(BM_DecodeThreads)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainDecode)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
