#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "shareunx.h"

namespace shareunx
{

namespace
{

// Linux's fs.protected_symlinks rule, applied here so that it holds where
// the kernel's setting is off: in a sticky directory that all may write, a
// link planted by another user is not followed.
bool may_follow(const struct stat &link, const struct stat &dir)
{
    const mode_t sticky_public = S_ISVTX | S_IWOTH;
    if ((dir.st_mode & sticky_public) != sticky_public)
        return true;
    return link.st_uid == geteuid() || link.st_uid == dir.st_uid;
}

bool same_link(const struct stat &a, const struct stat &b)
{
    return S_ISLNK(b.st_mode) && same_file(a, b);
}

// Opens through the link at path once the rule allows it.  Every step goes
// through one descriptor of the link's directory; the link is looked at
// before and after the open, and since a link's target cannot change, the
// same link both times means the open went where the rule allowed.
int open_through_link(const char *path, int flags)
{
    const char *slash = std::strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    char dir[PATH_MAX];
    const std::size_t dir_len =
        slash == nullptr ? 0 : static_cast<std::size_t>(slash == path ? 1 : slash - path);
    if (*base == '\0' || dir_len >= sizeof dir) {
        errno = ELOOP;
        return -1;
    }
    if (slash == nullptr) {
        dir[0] = '.';
        dir[1] = '\0';
    } else {
        std::memcpy(dir, path, dir_len);
        dir[dir_len] = '\0';
    }

    const int dir_fd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return -1;
    struct stat dir_st;
    struct stat link_st;
    int fd = -1;
    if (fstat(dir_fd, &dir_st) != 0 || fstatat(dir_fd, base, &link_st, AT_SYMLINK_NOFOLLOW) != 0) {
        // errno tells why
    } else if (!S_ISLNK(link_st.st_mode)) {
        errno = EAGAIN; // no longer a link: look again from the start
    } else if (!may_follow(link_st, dir_st)) {
        errno = EACCES;
    } else {
        fd = openat(dir_fd, base, flags);
        struct stat again;
        if (fd >= 0 && (fstatat(dir_fd, base, &again, AT_SYMLINK_NOFOLLOW) != 0 ||
                        !same_link(link_st, again))) {
            close(fd);
            fd = -1;
            errno = EAGAIN;
        }
    }
    const int saved_errno = errno;
    close(dir_fd);
    errno = saved_errno;
    return fd;
}

} // namespace

int open_output(const char *path, bool *created)
{
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_EXCL never follows a link, and O_NOFOLLOW refuses one with ELOOP.
        int fd = open(path, flags | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            *created = true;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        fd = open(path, flags | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP)
            fd = open_through_link(path, flags);
        if (fd >= 0) {
            *created = false;
            return fd;
        }
        // ENOENT: it vanished in between; EAGAIN: it changed.  Try again.
        if (errno != ENOENT && errno != EAGAIN)
            return -1;
    }
    return -1;
}

} // namespace shareunx
