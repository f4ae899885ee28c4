#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

int open_existing_output(const output_entry &entry, const struct stat &seen)
{
    const int fd = openat(entry.dir, entry.name, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Gone, or a link now: the entry changed since it was looked at.
        if (errno == ENOENT || errno == ELOOP)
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
