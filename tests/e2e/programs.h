// The programs under test, the unprivileged user the permission cases run
// as, and the wrappers that watch or restrict a run.
#ifndef E2E_PROGRAMS_H
#define E2E_PROGRAMS_H

#include <string>
#include <utility>
#include <vector>

#include "harness.h"

constexpr int kNobody = 65534;

inline RunResult ztd(const std::vector<std::string> &args, const RunOptions &options = {})
{
    return run(ZTDECOMPRESS, args, options);
}

inline RunResult ztc(const std::vector<std::string> &args, const RunOptions &options = {})
{
    return run(ZTCOMPRESS, args, options);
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

// Records in trace_file, one line each, the program's system calls on path:
// by its name or by a descriptor of it.
inline std::vector<std::string> watching(const std::string &trace_file, const std::string &path)
{
    return {"strace", "-qq", "-o", trace_file, "-P", path, "-E", "ASAN_OPTIONS=detect_leaks=0"};
}

// Sends the signal as the program's nth call of this system call on path
// returns.
inline std::vector<std::string> signalling(int sig, const std::string &path,
                                           const std::string &call, int nth)
{
    return {"strace",
            "-qq",
            "-o",
            "/dev/null",
            "-P",
            path,
            "-e",
            "inject=" + call + ":signal=" + std::to_string(sig) + ":when=" + std::to_string(nth),
            "-E",
            "ASAN_OPTIONS=detect_leaks=0"};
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
