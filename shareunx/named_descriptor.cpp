#include "shareunx.h"

namespace shareunx
{

// The walk does not judge links here: it only tells where the path leads,
// and a path that leads nowhere names no descriptor.
int named_descriptor(const char *path)
{
    output_entry entry;
    if (resolve_path(path, false, &entry) != 0)
        return -1;
    release_output(&entry);
    return entry.descriptor;
}

} // namespace shareunx
