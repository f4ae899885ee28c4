/*
 * Walks both strings in step until a byte differs or both end.
 */
#include "shareunx.h"

namespace shareunx
{

int wstrcmp(const unsigned char *a, const unsigned char *b)
{
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a - *b;
        // The bytes are equal here, so this one test finds the end of both.
        if (*a == '\0')
            return 0;
    }
}

} // namespace shareunx
