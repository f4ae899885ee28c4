#include <unistd.h>

#include "shareunx.h"

namespace shareunx
{

// Linux's protected_symlinks, protected_regular and protected_fifos rules,
// kept here whatever the kernel's settings.
bool trusted_entry(const struct stat &entry, const struct stat &dir)
{
    return !public_sticky(dir) || entry.st_uid == geteuid() || entry.st_uid == dir.st_uid;
}

} // namespace shareunx
