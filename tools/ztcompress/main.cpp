// ztcompress [OPTION]... [INFILE [OUTFILE]], and as ztcat and unzt
//
// Writes INFILE in the ZT Compressed format to OUTFILE, or back.
#include <cerrno>

#include "shareunx.h"
#include "ztcompress.h"

int main(int argc, char **argv)
{
    // Before anything is opened, so that no file of the run can take the
    // place of a closed one and receive messages or data meant for it.
    if (shareunx::open_std_fds() != 0)
        return fail("/dev/null", errno);
    Options options;
    const int status = parse_command_line(argc, argv, &options);
    if (status >= 0)
        return status;
    return run_operands(options);
}
