// Encoder throughput in memory: every level on the two benchmark corpora,
// and level 9 on one and two threads, with the compressed sizes as
// counters.  The corpora are read from $ZT_CORPORA (default
// build-bench/corpora, which bench/compare.py makes): text.raw, binary.raw.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "memfile.h"
#include "zt.h"

namespace
{

const char *const kCorpora[] = {"text", "binary"};

Bytes read_corpus(const char *name)
{
    const char *dir = std::getenv("ZT_CORPORA");
    return read_whole_file(std::string(dir != nullptr ? dir : "build-bench/corpora") + "/" + name +
                           ".raw");
}

const Bytes &corpus(std::int64_t which)
{
    static const Bytes text = read_corpus(kCorpora[0]);
    static const Bytes binary = read_corpus(kCorpora[1]);
    return which == 0 ? text : binary;
}

// One whole file through a context with the given threads; its size.
std::size_t encode(const Bytes &plain, Bytes &out, int level, unsigned threads)
{
    zt_encoder *e = zt_encoder_new(level, 0);
    zt_encoder_set_threads(e, threads);
    zt_out o{out.data(), out.size(), 0};
    zt_in in{plain.data(), plain.size(), 0};
    const int rc = zt_encode(e, &o, &in, ZT_FINISH);
    zt_encoder_free(e);
    return rc == ZT_OK ? o.pos : 0;
}

void run(benchmark::State &state, int level, unsigned threads)
{
    const Bytes &plain = corpus(state.range(1));
    if (plain.empty()) {
        state.SkipWithError("corpus missing: run bench/compare.py or set ZT_CORPORA");
        return;
    }
    Bytes out(zt_compress_bound(plain.size()));
    std::size_t size = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(size = encode(plain, out, level, threads));
    if (size == 0)
        state.SkipWithError("encoding failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(plain.size()));
    state.counters["size"] = static_cast<double>(size);
    state.SetLabel(kCorpora[state.range(1)]);
}

void BM_EncodeLevel(benchmark::State &state)
{
    run(state, static_cast<int>(state.range(0)), 1);
}

void BM_EncodeThreads(benchmark::State &state)
{
    run(state, 9, static_cast<unsigned>(state.range(0)));
}

} // namespace

BENCHMARK(BM_EncodeLevel)
    ->ArgNames({"level", "corpus"})
    ->ArgsProduct({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EncodeThreads)
    ->ArgNames({"threads", "corpus"})
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
