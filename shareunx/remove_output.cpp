#include <fcntl.h>
#include <unistd.h>

#include "shareunx.h"

namespace shareunx
{

// The path's own last entry is looked at, not what a link there leads to:
// a link is never removed, nor the file behind it.
int remove_output(const output_entry &entry, int fd)
{
    struct stat ours;
    struct stat named;
    if (entry.named_dir < 0 || fstat(fd, &ours) != 0 || !S_ISREG(ours.st_mode) ||
        fstatat(entry.named_dir, entry.named, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !same_file(ours, named))
        return -1;
    return unlinkat(entry.named_dir, entry.named, 0);
}

} // namespace shareunx
