/*
 * Runs programs in a child process, collects what they write and how they end, and gives tests
 * temporary directories, a pseudo-terminal and small file helpers. Both ways of starting build the
 * full command line, fork, and let the child set up its descriptors before exec. One reads two
 * pipes to their end and then reaps the child; the other returns the process ID, which the caller
 * must hand to wait_for() so that no zombie remains.
 */
#include "harness.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ztencode.h"

RunOptions as_user(int uid)
{
    RunOptions options;
    options.uid = uid;
    return options;
}

RunOptions as_users(int real, int effective)
{
    RunOptions options = as_user(effective);
    options.real_uid = real;
    return options;
}

RunOptions pinned_clock(const std::string &when)
{
    RunOptions options;
    options.wrapper = {"faketime", "-f", when};
    // faketime preloads itself, ahead of a sanitizer runtime.
    options.env = {"TZ=UTC", "ASAN_OPTIONS=verify_asan_link_order=0"};
    return options;
}

namespace
{

// Order matters: setpriv comes first, so the wrapper already runs under the new IDs, and each
// command executes the rest of the line. With uid 1000 and wrapper {"w"}, program p becomes
// setpriv --reuid=1000 --regid=1000 --clear-groups w p.
std::vector<std::string> command_line(const std::string &program,
                                      const std::vector<std::string> &args,
                                      const RunOptions &options)
{
    std::vector<std::string> argv;
    if (options.uid >= 0 && options.real_uid >= 0) {
        const std::string real = std::to_string(options.real_uid);
        const std::string id = std::to_string(options.uid);
        argv = {"setpriv", "--ruid=" + real, "--euid=" + id};
        argv.insert(argv.end(), {"--rgid=" + real, "--egid=" + id, "--clear-groups"});
    } else if (options.uid >= 0) {
        const std::string id = std::to_string(options.uid);
        argv = {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
    }
    argv.insert(argv.end(), options.wrapper.begin(), options.wrapper.end());
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// In the child: standard input from /dev/null, the two outputs to out_fd
// and err_fd (unless the options choose others), umask 022, the extra
// settings, then the program.
[[noreturn]] void exec_child(std::vector<std::string> argv, const RunOptions &options, int out_fd,
                             int err_fd)
{
    umask(022);
    for (const std::string &setting : options.env)
        putenv(const_cast<char *>(setting.c_str()));
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The caller's descriptor wins, then the pipe end, then /dev/null; spawn() passes -1 for both
    // pipes, which is how its output is dropped.
    const auto pick = [null_fd](int chosen, int fallback) {
        return chosen >= 0 ? chosen : fallback >= 0 ? fallback : null_fd;
    };
    // The copies dup2 makes do not inherit close-on-exec, so they survive execvp while the
    // descriptor opened above closes there.
    dup2(pick(options.in_fd, -1), 0);
    dup2(pick(options.out_fd, out_fd), 1);
    dup2(pick(options.err_fd, err_fd), 2);
    std::vector<char *> cargv;
    cargv.reserve(argv.size() + 1);
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    execvp(cargv[0], cargv.data());
    // Reached only when execvp fails. _exit skips the stdio buffers and exit handlers copied from
    // the parent, which would otherwise run twice.
    _exit(127);
}

} // namespace

RunResult wait_for(pid_t pid)
{
    RunResult result;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.signal = WTERMSIG(wstatus);
    return result;
}

pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const RunOptions &options)
{
    const std::vector<std::string> argv = command_line(program, args, options);
    const pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, options, -1, -1);
    return pid;
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              const RunOptions &options)
{
    const std::vector<std::string> argv = command_line(program, args, options);
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0)
        exec_child(argv, options, out_pipe[1], err_pipe[1]);
    // While the parent held a write end, read() would never report end of file and the loop below
    // would not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    std::string out;
    std::string err;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_pipes = 2;
    // Both pipes are drained together: reading one to its end first could leave the program
    // blocked on the other once that is full.
    while (open_pipes > 0) {
        if (poll(fds, 2, -1) < 0)
            continue;
        for (int k = 0; k < 2; ++k) {
            // Any event counts, since a hangup without data sets POLLHUP and not POLLIN; poll()
            // skips entries whose fd is negative.
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(fds[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[k]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_pipes;
            }
        }
    }
    // Only now, as waiting before the pipes were drained could hang on a program with more output
    // than a pipe holds.
    RunResult result = wait_for(pid);
    result.out = out;
    result.err = err;
    return result;
}

TempDir::TempDir(int owner)
{
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zt-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    // mkdtemp creates the directory with mode 0700; other users that a test runs programs as need
    // to enter it.
    chmod(dir_.c_str(), 0755);
    if (owner >= 0 &&
        chown(dir_.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0)
        throw std::runtime_error("chown");
}

namespace
{

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    chmod(path, 0700); // a test may have left a directory closed
    return remove(path);
}

int open_dirs(const char *path, const struct stat *st, int flag, struct FTW *)
{
    if (flag == FTW_D || flag == FTW_DNR || S_ISDIR(st->st_mode))
        chmod(path, 0700);
    return 0;
}

} // namespace

TempDir::~TempDir()
{
    // The first walk meets a directory before its contents, to open its permissions; the second
    // goes depth first, because remove() fails on a directory that still has entries. FTW_PHYS
    // stops both walks from following symbolic links elsewhere.
    nftw(dir_.c_str(), open_dirs, 16, FTW_PHYS);
    nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

Terminal::Terminal()
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("posix_openpt");
    name_ = ptsname(master_);
    slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        throw std::runtime_error("open " + name_);
    // Raw mode turns off output processing, so "\n" arrives as one byte and not as "\r\n".
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
}

Terminal::~Terminal()
{
    if (slave_ >= 0)
        close(slave_);
    close(master_);
}

std::string Terminal::written()
{
    // With no terminal side left open, reading ends (EIO) only after all
    // that was written has been read.
    close(slave_);
    // Tells the destructor that this side is already closed; fd() gives -1 from here on.
    slave_ = -1;
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(master_, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

void write_file(const std::string &path, const Bytes &bytes, mode_t mode, int owner)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || (!bytes.empty() &&
                   write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())))
        throw std::runtime_error("write " + path);
    if (owner >= 0 && fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(owner)) != 0)
        throw std::runtime_error("chown " + path);
    // Last, because a change of owner can clear the set-ID bits; fchmod also ignores the umask,
    // unlike the mode given to open().
    fchmod(fd, mode);
    close(fd);
}

Bytes read_file(const std::string &path)
{
    Bytes bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("read " + path);
    unsigned char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    close(fd);
    return bytes;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("stat " + path);
    // Drops the file type: 0104755 becomes 04755.
    return st.st_mode & 07777;
}

Bytes compressed(const Bytes &plain)
{
    return ztencode(plain.data(), plain.size(), ZtParse::optimal);
}
