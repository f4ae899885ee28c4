// The programs under test, the unprivileged user the permission cases run
// as, and the wrappers that watch or restrict a run.
#ifndef E2E_PROGRAMS_H
#define E2E_PROGRAMS_H

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

constexpr int kNobody = 65534;

inline RunResult ztd(const std::vector<std::string> &args, const RunOptions &options = {})
{
    return run(ZTDECOMPRESS, args, options);
}

// Lines of text, size bytes of them, the same for the same size.
inline Bytes text_of_size(std::size_t size)
{
    Bytes text;
    for (int k = 0; text.size() < size; ++k) {
        const std::string line = "line " + std::to_string(k % 977) + ": the quick brown fox\n";
        text.insert(text.end(), line.begin(), line.end());
    }
    text.resize(size);
    return text;
}

// The level ztcompress takes when none is asked for: the knee between
// speed and size (README, "Encoding").
constexpr int kDefaultLevel = 5;

// What ztcompress prints after a wrong command line.
inline const char kZtcompressUsage[] =
    "Usage: ztcompress [OPTION]... [INFILE [OUTFILE]]\n"
    "       ztcompress -m | -r | -c | -t | -l [OPTION]... FILE...\n"
    "       ztcat [FILE]...   unzt [FILE.zt]...\n"
    "       ztcompress -h | --help\n"
    "       ztcompress -V | --version\n";

inline RunResult ztc(const std::vector<std::string> &args, const RunOptions &options = {})
{
    return run(ZTCOMPRESS, args, options);
}

// A program that writes an output: what it reads, what it makes of that, the
// options that let it replace an existing output, what it says when it
// refuses the output at path (Permission denied, for ztcompress), and
// whether it replaces a link that it may follow at the output's name
// (ztcompress, with -f) rather than write through it.
struct Writer {
    const char *program;
    Bytes input;
    Bytes output;
    std::vector<std::string> replace;
    std::string (*refused_out)(const std::string &path);
    std::string (*refused_err)(const std::string &path);
    bool replaces_links;
};

// Both programs, writing plain or its compressed form.
inline std::vector<Writer> writers(const Bytes &plain)
{
    const auto nothing = [](const std::string &) { return std::string(); };
    return {
        {ZTDECOMPRESS,
         compressed(plain),
         plain,
         {},
         [](const std::string &path) { return "Couldn't open the file: " + path + "\n"; },
         nothing,
         false},
        {ZTCOMPRESS,
         plain,
         compressed(plain),
         {"-f"},
         nothing,
         [](const std::string &path) { return "ztcompress: " + path + ": Permission denied\n"; },
         true},
    };
}

// text with each "X/" turned into the directory's path and its slash.
inline std::string placed_in(const TempDir &tmp, std::string text)
{
    for (std::size_t at = 0; (at = text.find("X/", at)) != std::string::npos;
         at += tmp.dir().size())
        text.replace(at, 1, tmp.dir());
    return text;
}

// The names in a directory, but for . and ..
inline std::set<std::string> entries_of(const std::string &dir)
{
    std::set<std::string> names;
    DIR *stream = opendir(dir.c_str());
    for (const dirent *e; stream != nullptr && (e = readdir(stream)) != nullptr;)
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    if (stream != nullptr)
        closedir(stream);
    return names;
}

// Runs the program under a wrapper, such as one of those below.
inline RunOptions wrapped(const std::vector<std::string> &wrapper)
{
    RunOptions options;
    options.wrapper = wrapper;
    return options;
}

// Wrappers for RunOptions::wrapper; refusing() goes after tracing() when
// both are used, so that the trace shows the refused calls.

// Runs the program as the user uid in the group gid, with no other groups:
// as_user() with another group.
inline std::vector<std::string> in_group(int uid, int gid)
{
    return {"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
            "--clear-groups"};
}

// Records the program's file calls, and its children's, in trace_file (which
// the user who runs it must be able to create).  The leak checker of the
// sanitizer builds cannot work under strace: a traced run goes without it.
inline std::vector<std::string> tracing(const std::string &trace_file)
{
    std::vector<std::string> wrapper = {"strace",      "-f", "-qq",     "-e",
                                        "trace=%file", "-o", trace_file};
    wrapper.insert(wrapper.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    return wrapper;
}

// The strace options that pick the calls on any of these paths: by name,
// by a descriptor of one, or relative to a descriptor of one (a directory).
inline std::vector<std::string> on_paths(const std::vector<std::string> &paths)
{
    std::vector<std::string> options;
    for (const std::string &path : paths)
        options.insert(options.end(), {"-P", path});
    return options;
}

// Records in trace_file, one line each, the program's system calls on paths.
inline std::vector<std::string> watching(const std::string &trace_file,
                                         const std::vector<std::string> &paths)
{
    std::vector<std::string> wrapper = {"strace", "-qq", "-o", trace_file};
    const std::vector<std::string> picked = on_paths(paths);
    wrapper.insert(wrapper.end(), picked.begin(), picked.end());
    wrapper.insert(wrapper.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    return wrapper;
}

// Sends the signal as the program's nth call of this system call on paths
// (on any file, with no paths) returns; the trace goes to log, which the
// user who runs it must be able to write.
inline std::vector<std::string> signalling(int sig, const std::vector<std::string> &paths,
                                           const std::string &call, int nth,
                                           const std::string &log = "/dev/null")
{
    std::vector<std::string> wrapper = {"strace", "-qq", "-o", log};
    const std::vector<std::string> picked = on_paths(paths);
    wrapper.insert(wrapper.end(), picked.begin(), picked.end());
    wrapper.insert(wrapper.end(), {"-e",
                                   "inject=" + call + ":signal=" + std::to_string(sig) +
                                       ":when=" + std::to_string(nth),
                                   "-E", "ASAN_OPTIONS=detect_leaks=0"});
    return wrapper;
}

// A run that strace stopped (SIGSTOP) as its nth call of this system call
// on path (on any file, for an empty path) returned, so that the test
// changes files at that very point; go_on() continues it and waits for its
// end, with what it wrote on standard error.
struct StoppedRun {
    pid_t tracer = -1;
    pid_t pid = -1; // the program's own
    std::string err_file;
    RunResult go_on() const
    {
        kill(pid, SIGCONT);
        RunResult result = wait_for(tracer);
        std::ifstream err(err_file);
        result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        return result;
    }
};

// Starts the program under strace, with its log and standard error in logs
// (which the runner must be able to write), and waits, without a deadline,
// until it has stopped; pid stays -1 when it ended first.
inline StoppedRun stopped_at(const std::string &program, const std::vector<std::string> &args,
                             const std::string &call, const std::string &path, int nth,
                             const TempDir &logs, RunOptions options = {})
{
    const std::string log = logs.path("trace");
    options.wrapper = {"strace", "-qq", "-o", log};
    const std::vector<std::string> picked =
        on_paths(path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
    options.wrapper.insert(options.wrapper.end(), picked.begin(), picked.end());
    options.wrapper.insert(options.wrapper.end(),
                           {"-e", "inject=" + call + ":signal=SIGSTOP:when=" + std::to_string(nth),
                            "-E", "ASAN_OPTIONS=detect_leaks=0"});
    StoppedRun stopped;
    stopped.err_file = logs.path("err");
    options.err_fd = open(stopped.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    stopped.tracer = spawn(program, args, options);
    close(options.err_fd);
    const std::string tracer = std::to_string(stopped.tracer);
    for (;;) {
        std::ifstream logged(log);
        const std::string text((std::istreambuf_iterator<char>(logged)),
                               std::istreambuf_iterator<char>());
        if (text.find("--- stopped by SIGSTOP ---") != std::string::npos) {
            const std::string task =
                std::string("/proc/").append(tracer).append("/task/").append(tracer);
            std::ifstream(task + "/children") >> stopped.pid;
            return stopped;
        }
        std::ifstream state("/proc/" + tracer + "/stat");
        std::string pid_field, name, letter;
        if (!(state >> pid_field >> name >> letter) || letter == "Z")
            return stopped;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Makes each listed system call, by number, fail with its error number.
inline std::vector<std::string> refusing(const std::vector<std::pair<long, int>> &calls)
{
    std::vector<std::string> wrapper = {REFUSE_SYSCALLS};
    for (const auto &[number, error] : calls)
        wrapper.push_back(std::to_string(number).append("=").append(std::to_string(error)));
    wrapper.push_back("--");
    return wrapper;
}

// Runs the program from sh with these redirections, such as "2>&-".
inline std::vector<std::string> redirecting(const std::string &redirections)
{
    return {"sh", "-c", "exec \"$0\" \"$@\" " + redirections};
}

#endif
