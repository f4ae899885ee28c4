// ztcompress: what its parts share.  The command line (command_line.cpp),
// the operands and the files they lead to (operands.cpp), the progress line
// and messages (progress.cpp), the output: open, replace, remove
// (output.cpp), one file's run (run.cpp) and its decoding (decoding.cpp),
// -t and -l (inspect.cpp), and --rm (source_removal.cpp).
#ifndef ZTCOMPRESS_H
#define ZTCOMPRESS_H

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "shareunx.h"

enum class Mode { compress, decompress, test, list };

// The levels run from 1, the fastest, to 9, the smallest output; the
// default is the knee between them (README, "Encoding").
constexpr int kMaxLevel = 9;
constexpr int kDefaultLevel = 5;
// The library codes on no more threads than this.
constexpr unsigned kMaxThreads = 256;

// A file found on a walk of a folder: read and written through the folder's
// descriptor, never by its path, which only names it in messages.
struct Walked {
    int folder = -1;                // -1: a file named by its path
    int in_fd = -1;                 // the input, opened already
    const char *in_name = nullptr;  // the input's name in the folder
    const char *out_name = nullptr; // and the output's
};

struct Options {
    Mode mode = Mode::compress;
    int level = kDefaultLevel; // as given with -1 to -9, else by ZT_CLEVEL
    unsigned threads = 0; // as given with -T, else by ZT_THREADS; 0 = one per CPU
    bool force = false;
    bool quiet = false;
    bool verbose = false;
    bool to_stdout = false;     // -c: every operand an input, written to standard output
    bool multiple = false;      // -m: every operand an input, each to its own output
    bool recursive = false;     // -r: folders are walked
    bool remove_source = false; // --rm
    bool stdout_closed = false; // standard output was closed when the program started
    char **operands = nullptr;
    int operand_count = 0;
    // The file at hand: its input and output ("-" for standard input or output).
    const char *in_path = nullptr;
    const char *out_path = nullptr;
    Walked walked;
};

// The suffix of the format's files.
constexpr char kSuffix[] = ".zt";

// Fills options from the command line and the program's name (ztcat,
// unzt); answers -1 to go on, or the exit status.
int parse_command_line(int argc, char **argv, Options *options);
// "-" names standard input or output; the names that messages use for them.
bool is_stdio(const char *path);
const char *input_name(const char *path);
const char *output_name(const char *path);

// Runs every file that the operands lead to: 0, or 1 when any failed.
int run_operands(const Options &options);

double seconds_since(const struct timespec &start);
// Whether the next progress line is due; moves *next on when it is.
bool due(struct timespec *next);
// The progress line for the file name: bytes read of in_size (0 when
// unknown) and bytes written so far.
void show_progress(const char *name, unsigned long long bytes_in, unsigned long long bytes_out,
                   off_t in_size, const struct timespec &start);
// Overwrites the progress line with blanks; safe in a signal handler.
void erase_progress();
// Reports "ztcompress: PATH: REASON" for error, answers 1.
int fail(const char *path, int error);
// Reports "ztcompress: PATH: TEXT", answers 1.
int complain(const char *path, const char *text);

// The output, from the first look at its path to its place.
struct Output {
    int fd = -1;
    int named_fd = -1;      // the descriptor the path names, such as 1 for /dev/stdout
    bool found = false;     // something stands at the path
    struct stat seen {};    // what stands there, or the named descriptor
    bool link = false;      // a link stands at the output's name: the new file replaces it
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
// Gives a new output the owner, group, mode and times of its source.
void carry_metadata(const Options &options, const struct stat &in_st, const Output &out);
// Puts a new output in place of the path: 0, or 1 after a message.  Closes
// out->fd in every case.
int finish_output(const Options &options, Output *out);
// After a failure: the new file is gone, whatever stood at the path stays.
void discard_output(Output *out);
// Installs the signal handler that erases the progress line and removes a
// new file not yet in place.
void catch_signals();
// Where the output was last resolved to: its directory and name there.
const shareunx::output_entry &resolved_output();

// What the steps of one file's run share.
struct Run {
    const Options *options;
    int in_fd;
    int out_fd; // -1: the decoded bytes are only counted (-t, -l)
    off_t in_size; // 0 when unknown
    bool progress;
    unsigned long long bytes_in;
    unsigned long long bytes_out;
    struct timespec start;
};
// The run's blocks, static so that nothing but the library allocates.
constexpr std::size_t kBlockSize = 1 << 17;
extern unsigned char in_block[kBlockSize];
extern unsigned char out_block[kBlockSize];
// Reads the next block of input into in_block: its size (0 at the end), or
// -1 after a message.
ssize_t read_block(Run *run);
// Writes out what the coder put into out_block: 0, or 1 after a message.
int write_block(Run *run, std::size_t size);
// Shows the progress line when one is due.
void note_progress(Run *run, struct timespec *next);
// Reports a failure of the library's call: 1.
int library_failure(const Run &run, int code);
// The library's calls run with the fatal signals held back, so that worker
// threads it starts inherit a mask that sends every such signal to this
// thread, between two library calls.
sigset_t hold_fatal_signals();
void release_signals(const sigset_t &old);

// Opens the file's input: its descriptor, or -1 after a message.
int open_input(const Options &options, struct stat *st);
// Refuses (without -f) to read compressed data from a terminal: 0, or 1
// after a message.
int refuse_terminal_input(const Options &options, int in_fd);
// Runs one file, options.in_path to options.out_path: 0, or 1 after a message.
int process_file(const Options &options);

// Decodes run->in_fd to its end into run->out_fd: 0, or 1 after a message
// (a foreign or cut stream included); with -dcf, an input that is not in
// the format is written as it is.
int decode_stream(Run *run);

// -t and -l for one file: 0, or 1 after a message.  -l adds to totals.
struct Listing {
    unsigned long long compressed = 0;
    unsigned long long decoded = 0;
    int files = 0;
};
int inspect_file(const Options &options, Listing *totals);
// The total line of -l over several files.
void print_list_total(const Options &options, const Listing &totals);

// --rm: makes the new output durable (the file before it takes its place,
// its folder after), then removes the source when it still is the regular
// file that was read.  0, or 1 after a message.
int sync_new_output(const Output &out, const char *out_name);
int sync_output_folder(const char *out_name);
int remove_source(const Options &options, const struct stat &in_st);

#endif
