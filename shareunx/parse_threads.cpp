/*
 * Accepts only decimal digits up to UINT_MAX and leaves *threads untouched on failure.
 */
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "shareunx.h"

namespace shareunx
{

int parse_threads(const char *text, unsigned *threads)
{
    // strtoul would skip blanks and take a sign, turning "-1" into ULONG_MAX.
    if (*text < '0' || *text > '9')
        return -1;
    errno = 0;
    char *end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT_MAX)
        return -1;
    *threads = static_cast<unsigned>(value);
    return 0;
}

} // namespace shareunx
