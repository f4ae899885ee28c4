#include <sys/file.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

int lock_output(int fd)
{
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
        return 0;
    // Some network and special file systems keep no locks: nothing to guard.
    if (errno == ENOLCK || errno == EOPNOTSUPP)
        return 0;
    return -1;
}

} // namespace shareunx
