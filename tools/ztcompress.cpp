// ztcompress infile outfile: writes infile in the ZT Compressed format.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ztencode.h"

namespace
{

int fail(const char *path, int error)
{
    std::fprintf(stderr, "ztcompress: %s: %s\n", path, std::strerror(error));
    return 1;
}

bool read_all(int fd, std::vector<unsigned char> &data)
{
    unsigned char chunk[1 << 16];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
}

bool write_all(int fd, const std::vector<unsigned char> &data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: ztcompress infile outfile\n");
        return 1;
    }
    const char *in_path = argv[1];
    const char *out_path = argv[2];

    const int in_fd = open(in_path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    struct stat in_st;
    if (in_fd < 0 || fstat(in_fd, &in_st) != 0)
        return fail(in_path, errno);
    // Opened without emptying it first, so that a same-file pair loses nothing.
    bool created = true;
    int out_fd = open(out_path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
    if (out_fd < 0 && errno == EEXIST) {
        created = false;
        out_fd = open(out_path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    struct stat out_st;
    if (out_fd < 0 || fstat(out_fd, &out_st) != 0)
        return fail(out_path, errno);
    if (out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino) {
        std::fprintf(stderr, "ztcompress: %s and %s are the same file\n", in_path, out_path);
        return 1;
    }

    // On failure an output that this run created is removed again.
    const auto give_up = [&](const char *path) {
        const int error = errno;
        if (created)
            unlink(out_path);
        return fail(path, error);
    };
    std::vector<unsigned char> data;
    if (!read_all(in_fd, data))
        return give_up(in_path);
    const std::vector<unsigned char> packed = ztencode(data.data(), data.size(), ZtParse::optimal);
    const bool regular = S_ISREG(out_st.st_mode);
    if ((regular && ftruncate(out_fd, 0) != 0) || !write_all(out_fd, packed))
        return give_up(out_path);
    if (regular && S_ISREG(in_st.st_mode))
        fchmod(out_fd, in_st.st_mode & 0777);
    if (close(out_fd) != 0)
        return give_up(out_path);
    return 0;
}
