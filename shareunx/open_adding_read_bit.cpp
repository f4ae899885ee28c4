#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

namespace
{

int fail_with(int fd, int error)
{
    close(fd);
    errno = error;
    return -1;
}

} // namespace

// O_PATH opens without read permission and without side effects; from then on
// the descriptor, not the name, says which file is meant.
int open_adding_read_bit(const char *path, const struct stat &examined,
                         volatile std::sig_atomic_t *mode_fd)
{
    const int path_fd = open(path, O_PATH | O_CLOEXEC);
    if (path_fd < 0)
        return -1;
    struct stat st;
    if (fstat(path_fd, &st) != 0)
        return fail_with(path_fd, errno);
    if (!same_file(st, examined) || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        st.st_mode != examined.st_mode)
        return fail_with(path_fd, EAGAIN);

    *mode_fd = path_fd;
    const mode_t mode = examined.st_mode & 07777;
    if (fd_chmod(path_fd, mode | S_IRUSR) != 0)
        return -1;
    char reopen[kProcFdPathSize];
    proc_fd_path(path_fd, reopen);
    const int fd = open(reopen, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0)
        return fail_with(fd, errno);
    if (!same_file(st, examined))
        return fail_with(fd, EAGAIN);
    return fd;
}

} // namespace shareunx
