// Runs the built programs as a user would and handles the files they touch.
#ifndef HARNESS_H
#define HARNESS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "memfile.h"

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit status, or -1 when a signal ended the program
    int signal = 0;
};

struct RunOptions {
    int uid = -1;                     // >= 0: run as this user and group (setpriv)
    int real_uid = -1;                // >= 0: with this real user and group instead
    std::vector<std::string> wrapper; // a command that starts the program, such as faketime
    std::vector<std::string> env;     // NAME=VALUE settings added to the environment
    // >= 0: the program's standard input, output or error is this descriptor
    // (a pipe, a terminal) instead of /dev/null or a captured pipe.
    int in_fd = -1;
    int out_fd = -1;
    int err_fd = -1;
};
RunOptions as_user(int uid);
// The real user and group real, the effective ones effective, as a
// set-user-ID program runs.
RunOptions as_users(int real, int effective);
// A clock frozen at "YYYY-MM-DD hh:mm:ss" in UTC.
RunOptions pinned_clock(const std::string &when);

// Runs program with args, standard input from /dev/null, umask 022.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options = {});

// Starts program as run() does, with its output thrown away, and answers
// its process ID; wait_for() collects it.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const RunOptions &options = {});
RunResult wait_for(pid_t pid);

// A fresh directory, removed with all it holds at the end of the test.  With
// owner >= 0 it belongs to that user.
class TempDir
{
  public:
    explicit TempDir(int owner = -1);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

  private:
    std::string dir_;
};

// A pseudo-terminal in raw mode, so bytes pass it unchanged: the program
// gets the terminal side, the test reads what arrived on the other.
class Terminal
{
  public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    int fd() const { return slave_; }
    const std::string &name() const { return name_; }
    // Everything written to the terminal; call once the programs using it
    // have ended.  It closes the terminal side.
    std::string written();

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

void write_file(const std::string &path, const Bytes &bytes, mode_t mode = 0644, int owner = -1);
Bytes read_file(const std::string &path);
bool file_exists(const std::string &path);
mode_t mode_of(const std::string &path); // permission and set-ID bits

// A ZT Compressed file of the plain bytes, made by our encoder.
Bytes compressed(const Bytes &plain);

#endif
