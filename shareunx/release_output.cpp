#include <unistd.h>

#include "shareunx.h"

namespace shareunx
{

void release_output(output_entry *entry)
{
    if (entry->named_dir >= 0)
        close(entry->named_dir);
    if (entry->dir >= 0)
        close(entry->dir);
    entry->named_dir = -1;
    entry->dir = -1;
}

} // namespace shareunx
