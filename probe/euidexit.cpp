// euidexit: prints nothing and exits with the effective user ID, of which
// the system keeps the low 8 bits.
#include <unistd.h>

int main()
{
    return static_cast<int>(geteuid());
}
