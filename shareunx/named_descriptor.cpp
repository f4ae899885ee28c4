#include <cstring>

#include "shareunx.h"

namespace shareunx
{

namespace
{

// The descriptor number after prefix in path, or -1.
int number_after(const char *path, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    if (std::strncmp(path, prefix, length) != 0 || path[length] == '\0')
        return -1;
    int fd = 0;
    for (const char *digit = path + length; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || fd > 99999)
            return -1;
        fd = fd * 10 + (*digit - '0');
    }
    return fd;
}

} // namespace

int named_descriptor(const char *path)
{
    static const char *const names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = 0; fd < 3; ++fd)
        if (std::strcmp(path, names[fd]) == 0)
            return fd;
    const int fd = number_after(path, "/dev/fd/");
    return fd >= 0 ? fd : number_after(path, "/proc/self/fd/");
}

} // namespace shareunx
