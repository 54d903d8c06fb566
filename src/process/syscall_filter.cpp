#include "process/syscall_filter.h"

#include <linux/prctl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

// The calls a job makes once its files are open, with no condition on their
// arguments. Every one works on what the process already holds: its memory, its
// threads, its open descriptors, its clocks.
constexpr const char* plainCalls[] = {
    // Reading and writing the files the job opened: the source movie, the output,
    // the frame ring and the sound file, standard input and output.
    "read", "write", "readv", "writev", "pread64", "pwrite64", "preadv", "pwritev", "preadv2", "pwritev2",
    "lseek", "close", "fcntl", "ftruncate", "fsync", "fdatasync", "fadvise64",
    // fstat and its kin: the C library's fstat is newfstatat or statx on an
    // empty path. A path reaches no file the job may open (Landlock).
    "fstat", "newfstatat", "statx",
    // Waiting on standard input for the host's next line.
    "poll", "ppoll", "pselect6", "select",
    // Memory: the allocators, pixel pools and thread stacks (mprotect for their
    // guard pages).
    "mmap", "munmap", "mprotect", "mremap", "madvise", "brk",
    // Threads (clone itself is below): locks and their wakeups, the robust list
    // and restartable sequences every new thread registers, thread IDs, the cores
    // a thread may run on (FFmpeg and x264 count them), sleeping and yielding.
    "futex", "set_robust_list", "get_robust_list", "rseq", "set_tid_address", "gettid", "getpid",
    "sched_getaffinity", "sched_yield", "nanosleep", "clock_nanosleep", "exit", "exit_group",
    // Clocks: progress, the elapsed seconds, the encoders' rate control.
    "clock_gettime", "clock_getres", "gettimeofday", "time",
    // Signals within the process: the stop-signal waiter (sigwait), the blocking
    // of the stop signals in new threads, handlers' returns.
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigtimedwait", "sigaltstack", "restart_syscall",
    // Random seeds (the C library, FFmpeg) and facts about the machine that the
    // libraries size their work by.
    "getrandom", "sysinfo", "uname",
};

bool allow(scmp_filter_ctx filter, const char* name) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return true;  // not a call of this architecture
    return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0) == 0;
}

template <typename... Conditions>
bool allowWhen(scmp_filter_ctx filter, const char* name, Conditions... conditions) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return true;
    const scmp_arg_cmp compared[] = {conditions...};
    return seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, call, sizeof...(Conditions), compared) == 0;
}

bool answer(scmp_filter_ctx filter, const char* name, int error) {
    const int call = seccomp_syscall_resolve_name(name);
    if (call == __NR_SCMP_ERROR) return true;
    return seccomp_rule_add(filter, SCMP_ACT_ERRNO(error), call, 0) == 0;
}

bool addRules(scmp_filter_ctx filter, bool opensAllowed) {
    for (const char* name : plainCalls)
        if (!allow(filter, name)) return false;

    // New threads only: a clone that shares the address space, the signal handlers
    // and the thread group. A new process (fork, vfork, posix_spawn) is refused.
    constexpr scmp_datum_t threadFlags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD;
    if (!allowWhen(filter, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, threadFlags, threadFlags))) return false;
    // clone3 passes its flags in memory, out of the filter's sight: "not here", so
    // the C library falls back to clone.
    if (!answer(filter, "clone3", ENOSYS)) return false;

    // Where threads and their memory go among the cores and NUMA nodes is the
    // host's to decide, by the cores it starts the job on. x265's worker threads
    // each move themselves onto every core of their node and ask for memory from
    // it as they start (through libnuma, which prints any refusal to standard
    // error); they are told it is done, and stay where they were started. Reading
    // the memory policy tells libnuma the kernel knows NUMA, as it does outside.
    if (!allow(filter, "get_mempolicy")) return false;
    for (const char* name : {"sched_setaffinity", "set_mempolicy"})
        if (!answer(filter, name, 0)) return false;  // error 0: success, and nothing done

    // Signals to the process's own threads only (raise, abort, the C library's
    // thread cancellation): tgkill with this process as the thread group.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    if (!allowWhen(filter, "tgkill", SCMP_A0(SCMP_CMP_EQ, self))) return false;

    // Naming a thread (pthread_setname_np on itself) and reading the name back.
    if (!allowWhen(filter, "prctl", SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME))) return false;
    if (!allowWhen(filter, "prctl", SCMP_A0(SCMP_CMP_EQ, PR_GET_NAME))) return false;

    // Reading the process's own limits (the C library sizes thread stacks by
    // RLIMIT_STACK): pid 0 and no new limit.
    if (!allowWhen(filter, "prlimit64", SCMP_A0(SCMP_CMP_EQ, 0), SCMP_A2(SCMP_CMP_EQ, 0))) return false;

    // A byte to the output's remover (outside_remover.h) on its connected socket,
    // without SIGPIPE: no address, so nothing is sent anywhere new.
    if (!allowWhen(filter, "sendto", SCMP_A3(SCMP_CMP_EQ, MSG_NOSIGNAL), SCMP_A4(SCMP_CMP_EQ, 0))) return false;

    // isatty, which the C library's standard streams ask of their descriptor.
    if (!allowWhen(filter, "ioctl", SCMP_A1(SCMP_CMP_EQ, TCGETS))) return false;

#ifdef KESTRUM_SANITIZER_BUILD
    // The sanitizers' own calls, in the test builds only: the program's name for
    // their reports, and the pipe through which they check that memory can be
    // read before they print it (UBSan's check of an object's type does that).
    for (const char* name : {"readlink", "readlinkat", "pipe", "pipe2"})
        if (!allow(filter, name)) return false;
#endif

    // Opening by name, only where Landlock decides what it reaches (the few system
    // files the libraries read; nothing of the user's).
    if (opensAllowed && !allow(filter, "openat")) return false;
    if (opensAllowed && !allow(filter, "open")) return false;
    return true;
}

}  // namespace

bool filterSystemCalls(bool opensAllowed) {
    const Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)), seccomp_release);
    if (!filter) return false;
    // Every thread of the process, the ones already running included.
    if (seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_TSYNC, 1) != 0) return false;
    if (!addRules(filter.get(), opensAllowed)) return false;
    return seccomp_load(filter.get()) == 0;
}
