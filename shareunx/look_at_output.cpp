#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

int look_at_output(const output_entry &entry, struct stat *st)
{
    // Reached through /proc: no directory of its own to judge it in.
    if (entry.reached >= 0)
        return fstat(entry.reached, st) == 0 ? 1 : -1;
    if (fstatat(entry.dir, entry.name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (S_ISLNK(st->st_mode)) {
        errno = EAGAIN; // a link came in after the path was resolved
        return -1;
    }
    struct stat dir;
    if (fstat(entry.dir, &dir) != 0)
        return -1;
    // A file that another user planted in a shared sticky directory, or a
    // second name in a public one of somebody's file, is not ours to write.
    if (!trusted_entry(*st, dir) ||
        (S_ISREG(st->st_mode) && st->st_nlink > 1 && public_sticky(dir))) {
        errno = EACCES;
        return -1;
    }
    return 1;
}

} // namespace shareunx
