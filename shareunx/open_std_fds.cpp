#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

// With every lower descriptor open, open() answers the lowest free one, which
// is the closed one being filled.
int open_std_fds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null_fd = open("/dev/null", O_RDWR | O_NOCTTY);
        if (null_fd != fd) {
            if (null_fd >= 0)
                close(null_fd);
            return -1;
        }
    }
    return 0;
}

} // namespace shareunx
