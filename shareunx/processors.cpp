/*
 * Counts the CPUs the calling thread may run on, not those installed; 1 if unknown.
 */
#include <sched.h>

#include "shareunx.h"

namespace shareunx
{

unsigned processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return 1;
}

} // namespace shareunx
