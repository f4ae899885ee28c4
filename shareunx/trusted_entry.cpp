#include <unistd.h>

#include "shareunx.h"

namespace shareunx
{

// Linux's protected_symlinks rule, and its protected_regular and
// protected_fifos rules at level 2, kept here whatever the kernel's
// settings.
bool trusted_entry(const struct stat &entry, const struct stat &dir)
{
    if (entry.st_uid == geteuid() || entry.st_uid == dir.st_uid || (dir.st_mode & S_ISVTX) == 0)
        return true;
    const bool file = S_ISREG(entry.st_mode) || S_ISFIFO(entry.st_mode);
    const mode_t writers = file ? S_IWOTH | S_IWGRP : S_ISLNK(entry.st_mode) ? S_IWOTH : 0;
    return (dir.st_mode & writers) == 0;
}

} // namespace shareunx
