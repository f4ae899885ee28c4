// The encoders in memory, one process and one thread: zt level 1 beside
// liblz4's LZ4_compress_default, and zt level 9 beside zlib's level 9
// (compress2), on the two benchmark corpora.  Each round codes every
// corpus once with each encoder, in turns that alternate from round to
// round; printed are the sizes, the median times and the ratios of the
// medians.  Every output is decoded once and compared with its input.
//
//   versus_memory [ROUNDS]
//
// The corpora are read from $ZT_CORPORA (default build-bench/corpora, which
// bench/compare.py and bench/versus.py make): text.raw, binary.raw.
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "memfile.h"
#include "zt.h"

namespace
{

// An encoder: codes plain into out, answers the size (0 on failure).
using Encode = std::size_t (*)(const Bytes &plain, Bytes &out);
// Its decoder, for the check: answers whether back holds plain again.
using Decode = bool (*)(const Bytes &packed, std::size_t size, const Bytes &plain);

std::size_t zt_level(const Bytes &plain, Bytes &out, int level)
{
    out.resize(zt_compress_bound(plain.size()));
    zt_encoder *e = zt_encoder_new(level, 0);
    if (e == nullptr || zt_encoder_set_threads(e, 1) != ZT_OK) {
        zt_encoder_free(e);
        return 0;
    }
    zt_out o{out.data(), out.size(), 0};
    zt_in in{plain.data(), plain.size(), 0};
    const int rc = zt_encode(e, &o, &in, ZT_FINISH);
    zt_encoder_free(e);
    return rc == ZT_OK ? o.pos : 0;
}

std::size_t zt_1(const Bytes &plain, Bytes &out)
{
    return zt_level(plain, out, 1);
}

std::size_t zt_9(const Bytes &plain, Bytes &out)
{
    return zt_level(plain, out, 9);
}

bool zt_back(const Bytes &packed, std::size_t size, const Bytes &plain)
{
    Bytes back(plain.size() + 1);
    std::size_t written = 0;
    return zt_decompress(back.data(), back.size(), &written, packed.data(), size) == ZT_OK &&
           written == plain.size() && std::equal(plain.begin(), plain.end(), back.begin());
}

std::size_t lz4_default(const Bytes &plain, Bytes &out)
{
    out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(plain.size()))));
    const int n = LZ4_compress_default(
        reinterpret_cast<const char *>(plain.data()), reinterpret_cast<char *>(out.data()),
        static_cast<int>(plain.size()), static_cast<int>(out.size()));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool lz4_back(const Bytes &packed, std::size_t size, const Bytes &plain)
{
    Bytes back(plain.size());
    const int n = LZ4_decompress_safe(reinterpret_cast<const char *>(packed.data()),
                                      reinterpret_cast<char *>(back.data()), static_cast<int>(size),
                                      static_cast<int>(back.size()));
    return n == static_cast<int>(plain.size()) && back == plain;
}

std::size_t zlib_9(const Bytes &plain, Bytes &out)
{
    uLongf size = compressBound(plain.size());
    out.resize(size);
    return compress2(out.data(), &size, plain.data(), plain.size(), 9) == Z_OK ? size : 0;
}

bool zlib_back(const Bytes &packed, std::size_t size, const Bytes &plain)
{
    Bytes back(plain.size());
    uLongf n = back.size();
    return uncompress(back.data(), &n, packed.data(), size) == Z_OK && n == plain.size() &&
           back == plain;
}

struct Coder {
    const char *name;
    Encode encode;
    Decode decode;
};

// Each pair: zt first, then what it is measured against.
const Coder kPairs[2][2] = {
    {{"zt -1", zt_1, zt_back}, {"LZ4_compress_default", lz4_default, lz4_back}},
    {{"zt -9", zt_9, zt_back}, {"zlib level 9", zlib_9, zlib_back}},
};

double seconds(const Coder &c, const Bytes &plain, Bytes &out, std::size_t *size)
{
    const auto start = std::chrono::steady_clock::now();
    *size = c.encode(plain, out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    const char *dir = std::getenv("ZT_CORPORA");
    const std::string corpora = dir != nullptr ? dir : "build-bench/corpora";
    std::printf("%-8s %-22s %12s %9s %8s %22s\n", "corpus", "encoder", "size", "median s", "MB/s",
                "zt / other (medians)");
    int failed = 0;
    for (const char *name : {"text", "binary"}) {
        const Bytes plain = read_whole_file(corpora + "/" + name + ".raw");
        if (plain.empty()) {
            std::fprintf(stderr, "%s/%s.raw is missing: run bench/versus first\n", corpora.c_str(),
                         name);
            return 1;
        }
        for (const auto &pair : kPairs) {
            std::vector<double> times[2];
            std::size_t sizes[2] = {0, 0};
            Bytes out[2];
            for (int k = 0; k < rounds; ++k)
                for (int turn = 0; turn < 2; ++turn) {
                    const int which = k % 2 != 0 ? 1 - turn : turn;
                    times[which].push_back(seconds(pair[which], plain, out[which], &sizes[which]));
                }
            double med[2];
            for (int which = 0; which < 2; ++which) {
                med[which] = median(times[which]);
                const bool ok =
                    sizes[which] != 0 && pair[which].decode(out[which], sizes[which], plain);
                failed += ok ? 0 : 1;
                std::printf("%-8s %-22s %12zu %9.4f %8.1f", name, pair[which].name, sizes[which],
                            med[which], static_cast<double>(plain.size()) / med[which] / 1e6);
                if (which == 1)
                    std::printf(" %22.3f", med[0] / med[1]);
                std::printf("%s\n", ok ? "" : "  (does not decode to its input)");
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
