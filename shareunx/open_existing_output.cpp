#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

int open_existing_output(const output_entry &entry, const struct stat &seen)
{
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    int fd;
    if (entry.reached >= 0) {
        // The file that the kernel reached through /proc, opened again
        // through the descriptor that holds it.
        char path[kProcFdPathSize];
        proc_fd_path(entry.reached, path);
        fd = open(path, flags);
    } else {
        fd = openat(entry.dir, entry.name, flags | O_NOFOLLOW);
    }
    if (fd < 0) {
        // Gone, or a link now: the entry changed since it was looked at.
        if (entry.reached < 0 && (errno == ENOENT || errno == ELOOP))
            errno = EAGAIN;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !same_file(st, seen)) {
        close(fd);
        errno = EAGAIN;
        return -1;
    }
    return fd;
}

} // namespace shareunx
