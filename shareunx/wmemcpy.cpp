/*
 * Both copies end in memmove, so source and destination may overlap in either one.
 */
#include <cstring>

#include "shareunx.h"

namespace shareunx
{

void *wmemmove(void *dst, const void *src, std::size_t count)
{
    return std::memmove(dst, src, count);
}

// The count has 16 bits: a caller's 65536 would arrive as 0 and copy nothing.
void *wmemcpy(void *dst, const void *src, std::uint16_t count)
{
    if (count != 0 && dst != src)
        wmemmove(dst, src, count);
    return dst;
}

} // namespace shareunx
