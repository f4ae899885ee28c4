#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

// AT_EMPTY_PATH takes a capability that a user lacks (the kernel answers
// ENOENT then); the descriptor's own entry under /proc, followed, names
// that file and no other.
int link_descriptor(int fd, int dir, const char *name)
{
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0)
        return 0;
    if (errno != ENOENT)
        return -1;
    char path[kProcFdPathSize];
    proc_fd_path(fd, path);
    return linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW);
}

} // namespace shareunx
