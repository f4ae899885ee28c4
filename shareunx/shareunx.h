// Shared byte-string, memory, number and date routines, and the careful
// file handling that the programs have in common.
//
// The string routines work on 8-bit bytes compared as unsigned values and
// live in their own namespace, apart from the standard library's
// wide-character routines that share some of their names.  None of them
// checks its arguments: callers keep to the limits stated beside each
// declaration.  The file routines print nothing: each answers -1 with errno
// set on failure, so that every program reports in its own words.
#ifndef SHAREUNX_H
#define SHAREUNX_H

#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace shareunx
{

// Local date and time; month counts from 0, weekday 0 is Sunday.
struct unixdate {
    std::uint16_t year;
    std::uint8_t month;
    std::uint8_t day;
    std::uint8_t weekday;
    std::uint8_t hour;
    std::uint8_t minute;
    std::uint8_t second;
};

// Overlap-safe move of count bytes; answers dst.
void *wmemmove(void *dst, const void *src, std::size_t count);
// Like wmemmove, doing nothing for a zero count or dst == src.
void *wmemcpy(void *dst, const void *src, std::uint16_t count);
// 0 when equal, else the difference of the first differing unsigned bytes.
int wstrcmp(const unsigned char *a, const unsigned char *b);
// As wstrcmp over at most count bytes; a count below 1 answers 0.
int wstrncmp(const unsigned char *a, const unsigned char *b, std::int32_t count);
// Copies src and its NUL; dst must hold wstrlen(src) + 1 bytes.
unsigned char *wstrcpy(unsigned char *dst, const unsigned char *src);
// Bytes before the first NUL.
std::int32_t wstrlen(const unsigned char *s);

// Writes the decimal digits of value and a NUL at *cursor (11 bytes at most)
// and leaves *cursor on that NUL.
void witoa(std::uint32_t value, unsigned char **cursor);
// Fills date with the current local date and time.
void unixgtdat(unixdate *date);

// Finds the first occurrence of text (1 to 255 bytes, shorter than size) in
// stream from its current position, using buf of size bytes.  Answers 0 and
// leaves the stream on the match's first byte, or 1 after reporting on
// standard error.
int srchfstr(const unsigned char *text, std::FILE *stream, unsigned char *buf, int size,
             const unsigned char *file_name);

// Makes sure that descriptors 0, 1 and 2 are open, opening /dev/null on each
// one that is closed, so that no file the program opens later takes the place
// of standard input, output or error.  Call it before opening anything.
// Answers 0, or -1 when /dev/null could not be opened.
int open_std_fds();

// The signals that end a process by default and can come from outside.
inline constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                        SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

// Installs handler for every one of kFatalSignals, leaving alone those the
// caller set to be ignored.  The handler runs once, with all of them blocked
// (a second signal waits for its end); the default action is back in place
// for the signal when it runs, so re-raising the signal ends the process by
// it.
// SIGXFSZ is ignored, so that a write over the file size limit fails with
// EFBIG like any failed write.
void catch_fatal_signals(void (*handler)(int));
// From defer_fatal_signals until act_on_deferred_signal, a fatal signal that
// comes is only noted, and so is a second one; act_on_deferred_signal then
// runs the handler for the last of them.
// Unlike a blocked signal, it still cuts short a system call that waits
// (EINTR), such as an open of a FIFO that has no reader yet.
void defer_fatal_signals();
void act_on_deferred_signal();

// A count of threads written as a plain decimal number, nothing else (no
// sign, space or base prefix).  Answers 0 with *threads set, or -1.
int parse_threads(const char *text, unsigned *threads);
// Sets *threads to the count that ZT_THREADS gives, read as parse_threads
// reads it; leaves it alone when the variable is unset or no such number.
void threads_from_environment(unsigned *threads);

// Whether a and b describe the same file: the same device and inode.
bool same_file(const struct stat &a, const struct stat &b);

// Longest text that proc_fd_path writes, with its NUL.
constexpr int kProcFdPathSize = 32;
// Writes "/proc/self/fd/N" for fd into path: a name for the very file that
// fd refers to.  Safe in a signal handler.
void proc_fd_path(int fd, char *path);

// Gives the file that fd refers to (one made with O_TMPFILE, say) the name
// name in the directory dir, never through a name that anyone could change:
// by linkat with AT_EMPTY_PATH where the process may, else through
// /proc/self/fd/N.  Like linkat, it refuses a name that is taken (EEXIST).
// Answers 0 or -1.
int link_descriptor(int fd, int dir, const char *name);

// Sets the mode of the file that fd refers to, also for a descriptor opened
// with O_PATH, never through a name that anyone could change: by fchmodat2
// with AT_EMPTY_PATH, else by chmod on /proc/self/fd/N.  Answers 0 or -1.
// Safe in a signal handler.
int fd_chmod(int fd, mode_t mode);

// Opens for reading an input of the caller's own that lacks the owner's read
// bit, adding the bit through a descriptor.  The file must still be the one
// examined by stat: same device and inode, regular, owned by the effective
// user, same mode; else -1 with errno EAGAIN.  Before the mode changes,
// *mode_fd receives the O_PATH descriptor to put it back with, by
// fd_chmod(*mode_fd, examined.st_mode & 07777) (also from a signal handler);
// it stays open for that.  *mode_fd is left alone when the file is refused
// before any change.  Answers the descriptor for reading (close-on-exec), or -1.
int open_adding_read_bit(const char *path, const struct stat &examined,
                         volatile std::sig_atomic_t *mode_fd);

// Longest name of one directory entry, with its NUL.
constexpr int kNameSize = 256;

// Where a path leads.  named_dir and named are the path's own last entry,
// as written (a link there included); dir and name are the entry that the
// output is, once every link has been followed.  A link under /proc (such
// as /proc/PID/fd/N) at the path's end leads to a file that may have no
// entry at all: reached is then an O_PATH descriptor of that file, and dir
// is -1.  When the path names a descriptor of this very process (through
// /proc/self/fd/N, /dev/stdout and the like), descriptor is that number and
// nothing else is open.  The other descriptors are O_PATH ones of
// directories; each is -1 when not open.
struct output_entry {
    int named_dir = -1;
    char named[kNameSize] = {};
    int dir = -1;
    char name[kNameSize] = {};
    int reached = -1;
    int descriptor = -1;
};

// A sticky directory that all may write, such as /tmp.
inline bool public_sticky(const struct stat &dir)
{
    return (dir.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH);
}
// Whether entry, in dir, may be followed (a link) or written (a regular file
// or a FIFO): anywhere but in a sticky directory that others may write (a
// link) or that others or its group may write (a file), and there only when
// it belongs to the effective user or to the directory's owner.
bool trusted_entry(const struct stat &entry, const struct stat &dir);

// Resolves path a component at a time, from O_PATH descriptors, as the
// kernel would, but without ever letting it follow a link by its text: each
// link met, in any component, is followed only when judge_links is false or
// trusted_entry allows (else EACCES), and at most 40 of them (else ELOOP).
// A link under /proc is followed by the kernel, one component at a time, and
// the walk goes on from what it reached.  On success the answer is 0 and
// entry tells where the path leads: a descriptor of this process, a file
// reached through /proc, or entry->name in entry->dir, which does not exist
// or is no link.  Else -1 with errno set, nothing open; a descriptor of this
// process that is not open is ENOENT.
int resolve_path(const char *path, bool judge_links, output_entry *entry);
// The walk for an output, which judges every link.
inline int resolve_output(const char *path, output_entry *entry)
{
    return resolve_path(path, true, entry);
}
// The descriptor of this process that path names, followed as the kernel
// follows it: 1 for /dev/stdout, /dev/fd/1, /proc/self/fd/1, or for any
// spelling or link that leads there, or -1.  Such a file is read or written
// through that inherited descriptor itself: never reopened, emptied,
// removed, stamped or given a mode.  Call it before opening anything, so
// that no descriptor of the program's own stands at a number the path names.
int named_descriptor(const char *path);
// Closes the descriptors of entry.
void release_output(output_entry *entry);
// Looks at the resolved output (not a descriptor): 0 when it does not exist,
// 1 when it does (st tells what it is), -1 with errno set otherwise.  EACCES
// refuses a regular file or FIFO that trusted_entry does not allow, and a
// regular file with more than one link in a public sticky directory; EAGAIN
// says that a link came in since the path was resolved.
int look_at_output(const output_entry &entry, struct stat *st);
// Opens for writing, without emptying it, the existing output that
// look_at_output saw as seen; -1 with errno EAGAIN when another file stands
// there now.
int open_existing_output(const output_entry &entry, const struct stat &seen);
// All of the above: opens path for writing without emptying it, creating it
// with mode 0600 when it does not exist; *created tells which.  An entry
// already resolved (and not a descriptor) is taken as it is; when its path
// keeps changing under it the answer is -1 with errno EAGAIN.  entry stays
// open for remove_output.
int open_output(const char *path, output_entry *entry, bool *created);
// Removes the output by its path, only while the path's own last entry is
// the regular file that fd refers to; answers 0 or -1.  Safe in a signal
// handler.
int remove_output(const output_entry &entry, int fd);

// Locks a regular file opened for writing against other runs, without
// waiting; the lock lasts while any duplicate of fd stays open.  Answers 0
// when locked, also on a file system without locks, or -1 with errno
// EWOULDBLOCK when another open of the file holds the lock.
int lock_output(int fd);

} // namespace shareunx

#endif
