// The floor for a decoder's whole run: write_only infile outfile reads infile
// into memory, then writes it to outfile as one program that only writes
// would, and prints the seconds that the writing took (open to close).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <vector>

namespace
{

double now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return 1;
    std::vector<char> data;
    const int in = open(argv[1], O_RDONLY);
    if (in < 0)
        return 1;
    char block[1 << 16];
    ssize_t got;
    while ((got = read(in, block, sizeof block)) > 0)
        data.insert(data.end(), block, block + got);
    close(in);
    if (got < 0)
        return 1;

    const double start = now();
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        return 1;
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t put = write(out, data.data() + done, data.size() - done);
        if (put <= 0)
            return 1;
        done += static_cast<std::size_t>(put);
    }
    if (close(out) != 0)
        return 1;
    std::printf("%.6f\n", now() - start);
    return 0;
}
