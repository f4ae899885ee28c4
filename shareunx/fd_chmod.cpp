#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "shareunx.h"

namespace shareunx
{

namespace
{

// fchmodat2 came with Linux 6.6, after the C library's headers; like every
// call added since Linux 5.1 it has one number on all architectures but alpha.
#ifdef SYS_fchmodat2
constexpr long kFchmodat2 = SYS_fchmodat2;
#else
constexpr long kFchmodat2 = 452;
#endif

} // namespace

int fd_chmod(int fd, mode_t mode)
{
    if (syscall(kFchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0)
        return 0;
    // Older kernels, or a filter that refuses the call: the descriptor's own
    // entry under /proc names that file and no other.
    char path[kProcFdPathSize];
    proc_fd_path(fd, path);
    return chmod(path, mode);
}

} // namespace shareunx
