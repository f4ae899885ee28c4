#include <cstdlib>

#include "shareunx.h"

namespace shareunx
{

int threads_from_environment(unsigned *threads)
{
    const char *text = std::getenv("ZT_THREADS");
    return text == nullptr ? -1 : parse_threads(text, threads);
}

} // namespace shareunx
