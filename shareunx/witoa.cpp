/*
 * Writes the digits front to back by recursing on the higher ones before adding the last.
 */
#include "shareunx.h"

namespace shareunx
{

void witoa(std::uint32_t value, unsigned char **cursor)
{
    // For 405 the calls go through 40 to 4, whose zero quotient ends them; 0 still writes one
    // digit.
    std::uint32_t quotient = value / 10;
    if (quotient != 0)
        witoa(quotient, cursor);
    *(*cursor)++ = static_cast<unsigned char>('0' + value % 10);
    **cursor = '\0';
}

} // namespace shareunx
