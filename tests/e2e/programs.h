// The programs under test, and the unprivileged user the permission cases
// run as.
#ifndef E2E_PROGRAMS_H
#define E2E_PROGRAMS_H

#include "harness.h"

constexpr int kNobody = 65534;

inline RunResult ztd(const std::vector<std::string> &args, const RunOptions &options = {})
{
    return run(ZTDECOMPRESS, args, options);
}

#endif
