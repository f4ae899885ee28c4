#include "shareunx.h"

namespace shareunx
{

// Built by hand: the formatting routines of the C library are not safe in a
// signal handler.
void proc_fd_path(int fd, char *path)
{
    static const char prefix[] = "/proc/self/fd/";
    char *cursor = path;
    for (const char *p = prefix; *p != '\0'; ++p)
        *cursor++ = *p;
    char digits[12];
    int count = 0;
    unsigned value = static_cast<unsigned>(fd);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        *cursor++ = digits[--count];
    *cursor = '\0';
}

} // namespace shareunx
