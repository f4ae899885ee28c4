// refuse_syscalls NUMBER=ERRNO... -- PROGRAM [ARG...]
//
// Runs PROGRAM with each listed system call failing at once with the given
// error number, as on a kernel that lacks the call or a file system that
// refuses it.  A seccomp filter does it, so the program runs unchanged.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

// Other machines: add their audit architecture here.
#if defined(__aarch64__)
constexpr unsigned kNativeArch = AUDIT_ARCH_AARCH64;
#else
constexpr unsigned kNativeArch = AUDIT_ARCH_X86_64;
#endif

sock_filter statement(unsigned short code, unsigned k)
{
    return sock_filter{code, 0, 0, k};
}

sock_filter jump_if_equal(unsigned k, unsigned char skip_if_not)
{
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, skip_if_not, k};
}

int usage()
{
    std::fputs("usage: refuse_syscalls NUMBER=ERRNO... -- PROGRAM [ARG...]\n", stderr);
    return 127;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<sock_filter> filter;
    // Calls of another architecture have other numbers: let them pass.
    filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    filter.push_back(jump_if_equal(kNativeArch, 1));
    filter.push_back(statement(BPF_JMP | BPF_JA, 1));
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    filter.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    int arg = 1;
    for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg) {
        char *rest = nullptr;
        const unsigned long number = std::strtoul(argv[arg], &rest, 10);
        if (*rest != '=')
            return usage();
        const unsigned long error = std::strtoul(rest + 1, nullptr, 10);
        filter.push_back(jump_if_equal(static_cast<unsigned>(number), 1));
        filter.push_back(statement(BPF_RET | BPF_K,
                                   SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & 0xFFFF)));
    }
    if (arg + 1 >= argc)
        return usage();
    filter.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));

    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("refuse_syscalls: seccomp");
        return 127;
    }
    execvp(argv[arg + 1], argv + arg + 1);
    std::perror("refuse_syscalls: exec");
    return 127;
}
