/*
 * Scans for the NUL and answers its distance from s, which must fit in 31 bits.
 */
#include "shareunx.h"

namespace shareunx
{

std::int32_t wstrlen(const unsigned char *s)
{
    const unsigned char *end = s;
    while (*end != '\0')
        ++end;
    return static_cast<std::int32_t>(end - s);
}

} // namespace shareunx
