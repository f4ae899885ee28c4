/*
 * Hands the variable's text to parse_threads and drops its answer, so the caller is not told of a
 * bad value.
 */
#include <cstdlib>

#include "shareunx.h"

namespace shareunx
{

void threads_from_environment(unsigned *threads)
{
    const char *text = std::getenv("ZT_THREADS");
    if (text != nullptr)
        parse_threads(text, threads);
}

} // namespace shareunx
