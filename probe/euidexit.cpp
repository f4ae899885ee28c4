// euidexit: prints nothing and exits with the effective user ID, of which
// the system keeps the low 8 bits.
#include <unistd.h>

#include "shareunx.h"

int main()
{
    // As every program here does; it opens nothing else, so should /dev/null
    // be missing the answer stays the same.
    shareunx::open_std_fds();
    return static_cast<int>(geteuid());
}
