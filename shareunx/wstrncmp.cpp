/*
 * Tests count before reading a byte, so neither string needs a NUL within the first count bytes.
 */
#include "shareunx.h"

namespace shareunx
{

int wstrncmp(const unsigned char *a, const unsigned char *b, std::int32_t count)
{
    for (; count > 0; --count, ++a, ++b) {
        if (*a != *b)
            return *a - *b;
        if (*a == '\0')
            return 0;
    }
    // Count ran out with no difference: "abcd" and "abxy" over 2 bytes end here.
    return 0;
}

} // namespace shareunx
