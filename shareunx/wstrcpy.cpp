/*
 * Copies forward, NUL included; a dst that starts further on within src would overwrite that NUL
 * before it is read.
 */
#include "shareunx.h"

namespace shareunx
{

unsigned char *wstrcpy(unsigned char *dst, const unsigned char *src)
{
    unsigned char *out = dst;
    while ((*out++ = *src++) != '\0')
        ;
    return dst;
}

} // namespace shareunx
