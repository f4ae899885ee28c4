// This process's threads as the kernel lists them, for the tests of the
// library's workers.
#ifndef TASKS_H
#define TASKS_H

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

struct Task {
    std::string name;        // as ps shows it
    unsigned long long mask; // the signals it blocks: bit n - 1 for signal n
};

// The threads now running in this process.
std::vector<Task> tasks();

// Whether it blocks every signal a program can catch: the C library keeps
// the two between the classic and the real-time ones for itself.
bool blocks_catchable_signals(const Task &task);

// How many of them bear `name`.
unsigned tasks_named(const std::string &name);

// Waits until none bears `name`.  A joined thread stays listed for the
// moment its exit takes to finish in the kernel (longer under an emulator);
// one that is never joined makes the test run into its time limit.
void wait_until_no_task_named(const std::string &name);

// This process's address space in bytes (VmSize), or 0 where it cannot be
// read.
std::size_t address_space();

// Runs body in a child of fork() and answers the child's exit status:
// body's answer (0 to 255), or -1 when no child ran or it did not exit.
int in_child(const std::function<int()> &body);

// The same in a child bound to the first `cpus` processors of this
// process's affinity; 10 when the binding failed.
int on_processors(int cpus, const std::function<int()> &body);

// In a child of fork(): limits the threads of its user so that the child
// may start one beyond those it has when it runs as root, which the limit
// does not bind (it first becomes a user of its own), and none otherwise.
// Exits the child with status 10 when that fails; answers the limit it
// replaced, for restore_thread_limit.
rlim_t limit_new_threads();
void restore_thread_limit(rlim_t saved);

#endif
