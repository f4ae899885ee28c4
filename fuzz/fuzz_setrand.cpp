// The name test on arbitrary paths up to the longest the tool accepts, held
// to a plain restatement of the rule.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ztdecompress.h"

namespace
{

bool listed_by_rule(std::string path)
{
    const std::size_t dot = path.find('.');
    if (dot != std::string::npos && dot + 1 < path.size() && path[dot + 1] == 'x')
        path.resize(dot);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (int row = 0; filenames[row] != nullptr; ++row)
        if (name == reinterpret_cast<const char *>(filenames[row]))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, std::size_t size)
{
    std::string path(reinterpret_cast<const char *>(data), std::min<std::size_t>(size, kPathMax));
    path = path.c_str(); // up to the first NUL, as a path from the command line
    const int result = setrand(reinterpret_cast<const unsigned char *>(path.c_str()));
    if (result != (listed_by_rule(path) ? 1 : 0))
        std::abort();
    return 0;
}
