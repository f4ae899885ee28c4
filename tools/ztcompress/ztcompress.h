// ztcompress: what its parts share.  The command line (command_line.cpp),
// the progress line and messages (progress.cpp), the output: open, replace,
// remove (output.cpp), and the run (run.cpp).
#ifndef ZTCOMPRESS_H
#define ZTCOMPRESS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

struct Options {
    int level = 9;
    unsigned threads = 0; // as given with -T, else by ZT_THREADS; 0 = one per CPU
    bool force = false;
    bool quiet = false;
    bool verbose = false;
    const char *in_path = nullptr;
    const char *out_path = nullptr;
};

// Fills options; answers -1 to go on, or the exit status.
int parse_command_line(int argc, char **argv, Options *options);
// "-" names standard input or output; the names that messages use for them.
bool is_stdio(const char *path);
const char *input_name(const char *path);
const char *output_name(const char *path);

double seconds_since(const struct timespec &start);
// Whether the next progress line is due; moves *next on when it is.
bool due(struct timespec *next);
void show_progress(unsigned long long bytes_in, off_t in_size, const struct timespec &start);
// Overwrites the progress line with blanks; safe in a signal handler.
void erase_progress();
// Reports "ztcompress: PATH: REASON" for error, answers 1.
int fail(const char *path, int error);

// The output, from the first look at its path to its place.
struct Output {
    int fd = -1;
    int named_fd = -1;      // the descriptor the path names, such as 1 for /dev/stdout
    bool found = false;     // something stands at the path
    struct stat seen {};    // what stands there, or the named descriptor
    bool replacing = false; // written to a new file that takes the path's place at the end
    bool unnamed = false;   // that new file has no name yet (O_TMPFILE)
    struct stat st {};      // what fd is
};
// Looks at the output path before anything is opened: 0, or 1 after a message.
int look_at_output_path(const Options &options, Output *out);
// Refuses an output that is the input, or (without -f) an existing file
// that holds data: 0, or 1 after a message.
int refuse_output(const Options &options, const struct stat &in_st, const Output &out,
                  const struct stat &out_st, bool existing);
// Opens what the run writes to: 0, or 1 after a message.
int open_output_file(const Options &options, Output *out);
// Gives a new output its mode and puts it in place of the path: 0, or 1
// after a message.  Closes out->fd in every case.
int finish_output(const Options &options, const struct stat &in_st, Output *out);
// After a failure: the new file is gone, whatever stood at the path stays.
void discard_output(Output *out);
// Installs the signal handler that erases the progress line and removes a
// new file not yet in place.
void catch_signals();

// The run itself: 0, or 1 after a message.
int compress_file(const Options &options);

#endif
