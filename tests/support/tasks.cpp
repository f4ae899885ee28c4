/*
 * Reads the state of this process and its threads from /proc, and runs test bodies in forked
 * children. The thread helpers work on the snapshot that tasks() takes. A thread limit or
 * processor binding set inside a child ends with it, so the parent keeps its own.
 */
#include "tasks.h"

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::vector<Task> tasks()
{
    std::vector<Task> all;
    DIR *dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return all;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = "/proc/self/task/" + std::string(entry->d_name);
        // A thread whose status can no longer be opened is still listed, with an empty name and no
        // blocked signals.
        Task task{"", 0};
        char line[256] = "";
        // The thread may end between the listing and the reading.
        if (std::FILE *status = std::fopen((path + "/status").c_str(), "r")) {
            while (std::fgets(line, sizeof line, status) != nullptr) {
                if (std::strncmp(line, "Name:\t", 6) == 0)
                    task.name.assign(line + 6, std::strcspn(line + 6, "\n"));
                else if (std::strncmp(line, "SigBlk:\t", 8) == 0)
                    task.mask = std::strtoull(line + 8, nullptr, 16);
            }
            std::fclose(status);
        }
        all.push_back(task);
    }
    closedir(dir);
    return all;
}

bool blocks_catchable_signals(const Task &task)
{
    // Signal 10 is looked up in bit 9. SIGKILL and SIGSTOP are left out because the kernel lets
    // nobody block them.
    for (int sig = 1; sig <= SIGRTMAX; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= SIGRTMIN) &&
            (task.mask >> (sig - 1) & 1u) == 0)
            return false;
    return true;
}

unsigned tasks_named(const std::string &name)
{
    unsigned n = 0;
    for (const Task &task : tasks())
        n += task.name == name ? 1u : 0u;
    return n;
}

void wait_until_no_task_named(const std::string &name)
{
    while (tasks_named(name) != 0)
        sched_yield();
}

std::size_t address_space()
{
    std::size_t kib = 0;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::strncmp(line, "VmSize:", 7) == 0)
                kib = std::strtoull(line + 7, nullptr, 10);
        std::fclose(status);
    }
    // VmSize is given in KiB: 2048 becomes 2097152 bytes.
    return kib << 10;
}

rlim_t limit_new_threads()
{
    // Taken before setuid, which changes the effective user that the limit below depends on.
    const bool root = geteuid() == 0;
    const uid_t uid = 100000 + static_cast<uid_t>(getpid());
    // The group goes first, since after setuid the process may no longer change it.
    if (root && (setgid(uid) != 0 || setuid(uid) != 0))
        _exit(10);
    rlimit limit{};
    getrlimit(RLIMIT_NPROC, &limit);
    const rlim_t saved = limit.rlim_cur;
    // The kernel counts threads per user: a child with one thread gets a limit of 2. Only the soft
    // limit moves, so it can be raised again without privilege.
    limit.rlim_cur = root ? tasks().size() + 1 : 0;
    if (setrlimit(RLIMIT_NPROC, &limit) != 0)
        _exit(10);
    return saved;
}

void restore_thread_limit(rlim_t saved)
{
    rlimit limit{};
    getrlimit(RLIMIT_NPROC, &limit);
    limit.rlim_cur = saved;
    setrlimit(RLIMIT_NPROC, &limit);
}

int in_child(const std::function<int()> &body)
{
    // Text still buffered would be copied into the child and could be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    // _exit skips the exit handlers inherited from the parent. Only the low 8 bits arrive, so 256
    // would read as 0.
    if (pid == 0)
        _exit(body());
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int on_processors(int cpus, const std::function<int()> &body)
{
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    return in_child([cpus, &allowed, &body] {
        cpu_set_t chosen;
        CPU_ZERO(&chosen);
        // Takes the lowest allowed processors: from 2, 5 and 7, a request for two picks 2 and 5.
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&chosen) < cpus; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                CPU_SET(cpu, &chosen);
        if (CPU_COUNT(&chosen) < cpus || sched_setaffinity(0, sizeof chosen, &chosen) != 0)
            return 10;
        return body();
    });
}
