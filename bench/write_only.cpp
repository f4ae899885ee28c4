// The floor for a decoder's whole run: write_only infile outfile writes the
// bytes of infile to outfile as one program that only writes would, and
// prints the seconds that the writing took (open to close).  The bytes are
// written from infile's own pages in the page cache, mapped: a copy in fresh
// memory of the process's own would cost as much again in page faults on a
// virtual machine, which no decoder that writes in blocks pays.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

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
    const int in = open(argv[1], O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || st.st_size == 0)
        return 1;
    const auto size = static_cast<std::size_t>(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in, 0);
    close(in);
    if (map == MAP_FAILED)
        return 1;
    const auto *data = static_cast<const char *>(map);

    const double start = now();
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0)
        return 1;
    for (std::size_t done = 0; done < size;) {
        const ssize_t put = write(out, data + done, size - done);
        if (put <= 0)
            return 1;
        done += static_cast<std::size_t>(put);
    }
    if (close(out) != 0)
        return 1;
    std::printf("%.6f\n", now() - start);
    return 0;
}
