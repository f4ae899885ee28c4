// ztdecompress [-s] infile outfile
//
// Decodes one ZT Compressed file.  The input's mode is left alone wherever it
// can be read as it stands; every mode change goes through a descriptor, so
// no other file can get it through a swapped name.  The output is born
// private, locked against a second run, and reached only through links and
// files that may be trusted.  Standard output by name is written through
// descriptor 1 itself.  An interrupted run puts the input back and removes a
// partial output, only where the output's path names it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "shareunx.h"
#include "ztdecompress.h"

namespace
{

// What has to be undone at an exit; the signal handler reads it too, so it is
// published before each change it describes.
volatile sig_atomic_t in_mode_fd = -1;  // the input, when its owner's read bit was added
volatile sig_atomic_t out_keep_fd = -1; // the output, kept open for identity, lock and mode
volatile sig_atomic_t remove_partial;   // the output is ours and not yet complete
shareunx::output_entry out_entry;       // where the output's path leads
mode_t saved_mode;

const char *text(const unsigned char *bytes)
{
    return reinterpret_cast<const char *>(bytes);
}

void restore_input()
{
    if (in_mode_fd >= 0)
        shareunx::fd_chmod(in_mode_fd, saved_mode);
}

void on_fatal_signal(int sig)
{
    const int saved_errno = errno;
    restore_input();
    if (remove_partial)
        shareunx::remove_output(out_entry, out_keep_fd);
    errno = saved_errno;
    // The handler was reset to the default: the signal, delivered again on
    // return, ends the process so that the caller sees it.
    raise(sig);
}

// Opens the input as it stands; only a file of the caller's own that lacks
// the owner's read bit gets that bit for the time of the run.
int open_input(const struct stat &examined)
{
    int fd = open(text(in_file), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES && S_ISREG(examined.st_mode) && examined.st_uid == geteuid() &&
        (examined.st_mode & S_IRUSR) == 0)
        return shareunx::open_adding_read_bit(text(in_file), examined, &in_mode_fd);
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || !shareunx::same_file(opened, examined))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// The input's mode for the output; set-ID bits only where owner or group match.
mode_t output_mode(const struct stat &in_st, const struct stat &out_st)
{
    mode_t mode = saved_mode & 07777;
    if (out_st.st_uid != in_st.st_uid)
        mode &= ~static_cast<mode_t>(S_ISUID);
    if (out_st.st_gid != in_st.st_gid)
        mode &= ~static_cast<mode_t>(S_ISGID);
    return mode;
}

// Opens the output without emptying it yet, creating it with mode 0600 when
// missing, and locks it before it is emptied: a second run into the same
// output must neither cut this one's bytes short nor mix its own in.  A
// signal that comes meanwhile, even as a new output is born, waits until
// the handler knows what to remove; nothing has been emptied by then.
// Standard output by name (or another descriptor's) is the inherited
// descriptor itself, not locked: the lock would outlive the run in the
// shell's own copy.  The output's path has been resolved into out_entry.
int take_output(struct stat *out_st, bool *created)
{
    shareunx::defer_fatal_signals();
    *created = false;
    const int named_fd = out_entry.descriptor;
    int fd = named_fd >= 0 ? fcntl(named_fd, F_DUPFD_CLOEXEC, 0)
                           : shareunx::open_output(text(out_file), &out_entry, created);
    const bool taken =
        fd >= 0 && fstat(fd, out_st) == 0 &&
        (named_fd >= 0 || !S_ISREG(out_st->st_mode) || shareunx::lock_output(fd) == 0);
    const int keep_fd = taken ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (keep_fd >= 0) {
        out_keep_fd = keep_fd;
        remove_partial = *created && S_ISREG(out_st->st_mode);
    } else if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    shareunx::act_on_deferred_signal();
    return fd;
}

// Empties an existing regular output and marks it for removal as one step:
// a signal in between would leave it neither as it was nor removed.
bool empty_output(int fd, bool created)
{
    shareunx::defer_fatal_signals();
    const bool emptied = created || ftruncate(fd, 0) == 0;
    remove_partial = emptied;
    shareunx::act_on_deferred_signal();
    return emptied;
}

// The input and the output are one file: refused before anything changes.
int same_file_refused(int out_fd)
{
    if (out_fd >= 0)
        close(out_fd);
    std::printf("Input and output are the same file: %s\n", text(in_file));
    restore_input();
    return 1;
}

int fail_open(const unsigned char *path)
{
    std::printf("Couldn't open the file: %s\n", text(path));
    restore_input();
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // A closed one that cannot be filled: give up before anything is opened,
    // without a word, which might land in a file.
    if (shareunx::open_std_fds() != 0)
        return 1;
    int first = 1;
    if (argc > 1 && shareunx::wstrcmp(reinterpret_cast<const unsigned char *>(argv[1]),
                                      reinterpret_cast<const unsigned char *>("-s")) == 0) {
        silent_mode = 1;
        first = 2;
    }
    if (argc - first < 2) {
        std::printf("Usage:  ztdecompress infile outfile\n");
        return 1;
    }
    for (int i = first; i < first + 2; ++i) {
        if (std::strlen(argv[i]) > static_cast<std::size_t>(kPathMax)) {
            std::printf("Path too long: %s\n", argv[i]);
            return 1;
        }
    }
    shareunx::wstrcpy(in_file, reinterpret_cast<const unsigned char *>(argv[first]));
    shareunx::wstrcpy(out_file, reinterpret_cast<const unsigned char *>(argv[first + 1]));

    // Descriptors named by path are told by where the path leads, before the
    // program opens anything that might stand at such a number.
    const int in_named = shareunx::named_descriptor(text(in_file));
    struct stat in_st;
    if ((in_named >= 0 ? fstat(in_named, &in_st) : stat(text(in_file), &in_st)) != 0) {
        std::printf("Couldn't stat file: %s\n", text(in_file));
        return 1;
    }
    const bool in_regular = S_ISREG(in_st.st_mode);
    if (in_regular && in_st.st_size == 0)
        return 0;
    saved_mode = in_st.st_mode & 0x7FFF;
    shareunx::catch_fatal_signals(on_fatal_signal);

    // The output is found before the input is opened: one FIFO on both
    // sides would wait for itself for ever.  A failure here is reported in
    // its turn, once the input is open.
    const bool out_resolved = shareunx::resolve_output(text(out_file), &out_entry) == 0;
    struct stat out_st;
    if (out_resolved &&
        (out_entry.descriptor >= 0 ? fstat(out_entry.descriptor, &out_st) == 0
                                   : shareunx::look_at_output(out_entry, &out_st) == 1) &&
        shareunx::same_file(out_st, in_st))
        return same_file_refused(-1);

    const int in_fd = in_named >= 0 ? fcntl(in_named, F_DUPFD_CLOEXEC, 0) : open_input(in_st);
    if (in_fd < 0)
        return fail_open(in_file);

    bool created = false;
    const int out_fd = out_resolved ? take_output(&out_st, &created) : -1;
    if (out_fd < 0)
        return fail_open(out_file);
    // What was opened may not be what was looked at: checked again.
    if (shareunx::same_file(out_st, in_st))
        return same_file_refused(out_fd);
    // Standard output by name is taken as it stands: a shell's > has emptied
    // it already, and >> appends.  It is never removed, stamped or given a
    // mode.
    const bool out_regular = S_ISREG(out_st.st_mode) && out_entry.descriptor < 0;
    if (out_regular && !empty_output(out_fd, created)) {
        close(out_fd);
        return fail_open(out_file);
    }

    infile = fdopen(in_fd, "rb");
    if (infile == nullptr)
        return fail_open(in_file);
    outfile = fdopen(out_fd, "wb");
    if (outfile == nullptr)
        return fail_open(out_file);

    const int header = ckprefix();
    if (header != 0) {
        if (header == 2 && !silent_mode)
            std::printf("\nThe file '%s' is not a ZT Compressed file.\n", text(in_file));
        if (header == 1)
            std::printf("\nCouldn't read from the file: %s. NOT SUCCESSFUL\n", text(in_file));
        restore_input();
        if (std::fclose(outfile) != 0) {
            remove_partial = 0;
            std::printf("\nCouldn't close the file: %s\n", text(out_file));
            return 1;
        }
        if (out_regular)
            shareunx::remove_output(out_entry, out_keep_fd);
        remove_partial = 0;
        return header;
    }

    // A failed run leaves its partial output in place for inspection; only
    // an interrupted one removes it, up to the close that completes it.
    if (Decode() != 0) {
        remove_partial = 0;
        std::printf("\nDecompression of file: %s was NOT SUCCESSFUL\n", text(in_file));
        restore_input();
        return 1;
    }
    if (std::fclose(infile) != 0) {
        remove_partial = 0;
        std::printf("\nCouldn't close the file: %s\n", text(in_file));
        restore_input();
        return 1;
    }
    const bool out_closed = std::fclose(outfile) == 0;
    remove_partial = 0;
    if (!out_closed) {
        std::printf("\nCouldn't close the file: %s\n", text(out_file));
        restore_input();
        return 1;
    }

    if (out_regular && setrand(out_file)) {
        stamp_dev = out_st.st_dev;
        stamp_ino = out_st.st_ino;
        if (dorand(out_file) != 0)
            std::fprintf(stderr, "Ztdecompress: Warning #4\n");
    }

    restore_input();
    if (in_regular && out_regular)
        fchmod(out_keep_fd, output_mode(in_st, out_st));
    return 0;
}
