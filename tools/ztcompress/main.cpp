// ztcompress [OPTION]... [INFILE [OUTFILE]], and as ztcat and unzt
//
// Writes INFILE in the ZT Compressed format to OUTFILE, or back.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "shareunx.h"
#include "ztcompress.h"

int main(int argc, char **argv)
{
    Options options;
    // Data for a standard output that was closed would be lost: its run
    // fails, as with gzip and zstd, where /dev/null stands in for it.
    options.stdout_closed = fcntl(STDOUT_FILENO, F_GETFD) == -1;
    // Before anything is opened, so that no file of the run can take the
    // place of a closed one and receive messages or data meant for it.
    if (shareunx::open_std_fds() != 0)
        return fail("/dev/null", errno);
    const int status = parse_command_line(argc, argv, &options);
    if (status >= 0)
        return status;
    return run_operands(options);
}
