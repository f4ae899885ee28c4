// Thread counts 0 and 1 (and 2) side by side, for the call sizes that
// programs use: 64 KiB a call as examples/ztcat.c, larger streaming
// buffers, and whole files in memory.  Each row runs its counts in turn,
// round after round (the order alternating), and prints the medians of the
// wall-clock and of the CPU time; the ratio 0/1 is what a user who asks for
// "all cores" gets against one thread.  The load average before and after
// shows how quiet the machine was.
//
//   threads_bench [ROUNDS]    (ZT_CORPORA: text.raw, text.zt, binary.raw, binary.zt;
//                              default build-bench/corpora, which bench/compare.py makes)
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "memfile.h"
#include "zt.h"

namespace
{

struct Times {
    double wall; // ms
    double cpu;  // ms, every thread of the process
};

double now_ms(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

template <class Run> Times timed(Run run)
{
    const double wall = now_ms(CLOCK_MONOTONIC);
    const double cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID);
    run();
    return {now_ms(CLOCK_MONOTONIC) - wall, now_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Decodes a whole file in calls of `in_piece` bytes of input and `room`
// bytes of output.
void decode(const Bytes &file, unsigned threads, std::size_t in_piece, std::size_t room, Bytes &out)
{
    zt_decoder *d = zt_decoder_new(0);
    zt_decoder_set_threads(d, threads);
    for (std::size_t fed = 0; fed < file.size();) {
        const std::size_t n = std::min(in_piece, file.size() - fed);
        zt_in in{file.data() + fed, n, 0};
        int rc;
        do {
            zt_out o{out.data(), room, 0};
            rc = zt_decode(d, &o, &in);
        } while (rc == ZT_MORE_OUTPUT);
        if (rc != ZT_OK)
            std::exit(1);
        fed += n;
    }
    zt_decoder_free(d);
}

// Encodes plain in calls of `in_piece` bytes of input and `room` bytes of
// output, finishing with the last.
void encode(const Bytes &plain, int level, unsigned threads, std::size_t in_piece, std::size_t room,
            Bytes &out)
{
    zt_encoder *e = zt_encoder_new(level, 0);
    zt_encoder_set_threads(e, threads);
    for (std::size_t fed = 0;;) {
        const std::size_t n = std::min(in_piece, plain.size() - fed);
        const bool last = fed + n == plain.size();
        zt_in in{plain.data() + fed, n, 0};
        int rc;
        do {
            zt_out o{out.data(), room, 0};
            rc = zt_encode(e, &o, &in, last ? ZT_FINISH : ZT_CONTINUE);
        } while (rc == ZT_MORE_OUTPUT);
        if (rc != ZT_OK)
            std::exit(1);
        fed += n;
        if (last)
            break;
    }
    zt_encoder_free(e);
}

const unsigned kCounts[] = {1, 0, 2};

// One row: every count in turn, `rounds` times, the order alternating.
template <class Run> void row(const std::string &name, unsigned rounds, Run run)
{
    std::vector<double> wall[3];
    std::vector<double> cpu[3];
    for (unsigned r = 0; r < rounds; ++r)
        for (unsigned k = 0; k < 3; ++k) {
            const unsigned which = r % 2 == 0 ? k : 2 - k;
            const Times t = timed([&] { run(kCounts[which]); });
            wall[which].push_back(t.wall);
            cpu[which].push_back(t.cpu);
        }
    const double one = median(wall[0]);
    std::printf("%-30s %9.1f %9.1f %6.2f %9.1f %6.2f %8.2f %8.2f\n", name.c_str(), one,
                median(wall[1]), median(wall[1]) / one, median(wall[2]), median(wall[2]) / one,
                median(cpu[1]) / median(cpu[0]), median(cpu[2]) / median(cpu[0]));
    std::fflush(stdout);
}

std::string kib(std::size_t n)
{
    return n >= (std::size_t{1} << 20) ? std::to_string(n >> 20) + " MiB"
                                       : std::to_string(n >> 10) + " KiB";
}

void load_average(const char *when)
{
    double one = 0;
    double five = 0;
    if (std::FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf", &one, &five) != 2)
            one = five = -1;
        std::fclose(f);
    }
    std::printf("load average %s: %.2f (1 min), %.2f (5 min)\n", when, one, five);
}

} // namespace

int main(int argc, char **argv)
{
    const unsigned rounds = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1])) : 7;
    const char *dir = std::getenv("ZT_CORPORA");
    const std::string corpora = dir != nullptr ? dir : "build-bench/corpora";
    cpu_set_t set;
    sched_getaffinity(0, sizeof set, &set);
    std::printf("libzt %s, %d processors in the affinity, %u rounds, medians\n", zt_version(),
                CPU_COUNT(&set), rounds);
    load_average("before");
    std::printf("%-30s %9s %9s %6s %9s %6s %8s %8s\n", "", "1 (ms)", "0 (ms)", "0/1", "2 (ms)",
                "2/1", "cpu 0/1", "cpu 2/1");

    const std::size_t whole = ~std::size_t{0} >> 1;
    const std::size_t sizes[] = {std::size_t{64} << 10, std::size_t{256} << 10,
                                 std::size_t{1} << 20, std::size_t{4} << 20, whole};
    for (const char *name : {"text", "binary"}) {
        const Bytes file = read_whole_file(corpora + "/" + name + ".zt");
        const Bytes raw = read_whole_file(corpora + "/" + name + ".raw");
        if (file.empty() || raw.empty()) {
            std::fprintf(stderr, "threads_bench: no %s corpus in %s (run bench/compare.py)\n", name,
                         corpora.c_str());
            return 1;
        }
        Bytes out(raw.size() + 64);
        for (const std::size_t size : sizes) {
            const std::size_t in = std::min(size, file.size());
            const std::size_t room = std::min(size, out.size());
            row(std::string("decode ") + name + ", " + (size == whole ? "whole" : kib(size)),
                rounds, [&](unsigned threads) { decode(file, threads, in, room, out); });
        }
        // The upper levels take long: a part of the corpus is enough.
        for (const int level : {1, 6, 9}) {
            const Bytes part(raw.begin(),
                             raw.begin() +
                                 static_cast<long>(std::min(
                                     raw.size(), level == 1 ? raw.size() : std::size_t{8} << 20)));
            Bytes packed(zt_compress_bound(part.size()));
            for (const std::size_t size : {std::size_t{64} << 10, std::size_t{1} << 20, whole}) {
                const std::size_t in = std::min(size, part.size());
                const std::size_t room = std::min(size, packed.size());
                row(std::string("encode ") + name + " -" + std::to_string(level) + " " +
                        kib(part.size()) + ", " + (size == whole ? "whole" : kib(size)),
                    rounds,
                    [&](unsigned threads) { encode(part, level, threads, in, room, packed); });
            }
        }
    }
    load_average("after");
    return 0;
}
