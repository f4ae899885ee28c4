#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"

namespace shareunx
{

int look_at_output(const output_entry &entry, struct stat *st)
{
    if (fstatat(entry.dir, entry.name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (S_ISLNK(st->st_mode)) {
        errno = EAGAIN; // a link came in after the path was resolved
        return -1;
    }
    struct stat dir;
    if (fstat(entry.dir, &dir) != 0)
        return -1;
    // A file that another user planted in a public directory, or a second
    // name there of somebody's file, is not ours to write.
    const bool plantable = S_ISREG(st->st_mode) || S_ISFIFO(st->st_mode);
    if ((plantable && !trusted_entry(*st, dir)) ||
        (S_ISREG(st->st_mode) && st->st_nlink > 1 && public_sticky(dir))) {
        errno = EACCES;
        return -1;
    }
    return 1;
}

} // namespace shareunx
