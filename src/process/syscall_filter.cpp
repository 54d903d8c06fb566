#include "process/syscall_filter.h"

#include <fcntl.h>
#include <linux/prctl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

using Filter = std::unique_ptr<void, decltype(&seccomp_release)>;

// The calls a job makes once its files are open, with no condition on their
// arguments, as a trace of every kind of job shows them. Every one works on what
// the process already holds: its memory, its threads, its open descriptors, its
// clocks.
constexpr const char* plainCalls[] = {
    // Reading the files the job opened: the source movie, the frame ring, the
    // sound file, standard input, the remover's answer; lseek for a file's length.
    "read", "pread64", "lseek", "close",
    // fstat: the C library's is newfstatat on an empty path (fstat itself on some
    // architectures). A path given instead reaches nothing of the user's: the job's
    // root is an empty folder (empty_root.h), or, where the kernel refused
    // one, no file there can be opened (Landlock).
    "fstat", "newfstatat",
    // Memory: the allocators, pixel pools and thread stacks (mprotect for their
    // guard pages, mremap when the C library grows a block it mapped on its own).
    "mmap", "munmap", "mprotect", "mremap", "brk",
    // Threads (clone itself is below): locks and their wakeups, the robust list
    // and restartable sequences every new thread registers, sleeping and yielding.
    "futex", "set_robust_list", "rseq", "getpid", "sched_yield", "nanosleep", "clock_nanosleep", "exit",
    "exit_group",
    // Clocks: progress, the elapsed seconds, the encoders' rate control. They are
    // answered in the process (vDSO) but for a clock source that has no such path.
    "clock_gettime", "clock_getres", "gettimeofday", "time",
    // Signals within the process: the stop-signal waiter (sigwait), the blocking
    // of the stop signals in new threads, handlers' returns, and a call the host's
    // stop and continue (SIGSTOP, SIGCONT) interrupted.
    "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "rt_sigtimedwait", "restart_syscall",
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

// Writing: standard output carries the job's lines, descriptors above 2 are the
// files and the socket the job opened. Standard input and standard error are the
// host's (a terminal, often, where written bytes become escape sequences): nothing
// is written there. The sanitizer builds print their reports on standard error.
bool addWrites(scmp_filter_ctx filter) {
    for (const char* name : {"write", "pwrite64"}) {
        if (!allowWhen(filter, name, SCMP_A0(SCMP_CMP_EQ, 1))) return false;
        if (!allowWhen(filter, name, SCMP_A0(SCMP_CMP_GE, 3))) return false;
#ifdef KESTRUM_SANITIZER_BUILD
        if (!allowWhen(filter, name, SCMP_A0(SCMP_CMP_EQ, 2))) return false;
#endif
    }
    // A byte to the output's remover (outside_remover.h) on its connected socket,
    // without SIGPIPE: no address, so nothing is sent anywhere new.
    return allowWhen(filter, "sendto", SCMP_A0(SCMP_CMP_GE, 3), SCMP_A3(SCMP_CMP_EQ, MSG_NOSIGNAL),
                     SCMP_A4(SCMP_CMP_EQ, 0));
}

// New threads only: a clone that shares the address space, the signal handlers
// and the thread group, and enters no new namespace (each one would be more of the
// kernel to reach). A new process (fork, vfork, posix_spawn) is refused.
bool addThreads(scmp_filter_ctx filter) {
    constexpr scmp_datum_t threadFlags = CLONE_VM | CLONE_SIGHAND | CLONE_THREAD;
    constexpr scmp_datum_t namespaceFlags = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                            CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;
    if (!allowWhen(filter, "clone", SCMP_A0(SCMP_CMP_MASKED_EQ, threadFlags | namespaceFlags, threadFlags)))
        return false;
    // clone3 passes its flags in memory, out of the filter's sight: "not here", so
    // the C library falls back to clone.
    return answer(filter, "clone3", ENOSYS);
}

// Memory advice the allocators give: the C library's and the sanitizers' return
// of freed pages (DONTNEED), and huge pages for the encode slots and the pixel
// pools. Nothing that takes pages out of the machine (HWPOISON, SOFT_OFFLINE) or
// reaches beyond the process's own memory.
bool addMemoryAdvice(scmp_filter_ctx filter) {
    for (const int advice : {MADV_DONTNEED, MADV_HUGEPAGE})
        if (!allowWhen(filter, "madvise", SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice)))) return false;
#ifdef KESTRUM_SANITIZER_BUILD
    // The sanitizers keep their shadow memory out of core dumps and off huge pages.
    for (const int advice : {MADV_DONTDUMP, MADV_NOHUGEPAGE})
        if (!allowWhen(filter, "madvise", SCMP_A2(SCMP_CMP_EQ, static_cast<scmp_datum_t>(advice)))) return false;
#endif
    return true;
}

bool addRules(scmp_filter_ctx filter, bool opensAllowed) {
    for (const char* name : plainCalls)
        if (!allow(filter, name)) return false;
    if (!addWrites(filter) || !addThreads(filter) || !addMemoryAdvice(filter)) return false;

    // The cores this process may run on (FFmpeg, x264 and dav1d count them): pid 0,
    // or the process's own, as dav1d asks it. Never another process's: any other
    // pid is answered "not here" (ENOSYS), which the C library's
    // pthread_getattr_np takes as a kernel without affinities, so a thread that
    // asks about itself by its own thread ID (the sanitizers' threads do, as they
    // start) still learns its stack. The two exact rules take precedence.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    if (!allowWhen(filter, "sched_getaffinity", SCMP_A0(SCMP_CMP_EQ, 0))) return false;
    if (!allowWhen(filter, "sched_getaffinity", SCMP_A0(SCMP_CMP_EQ, self))) return false;
    const int affinity = seccomp_syscall_resolve_name("sched_getaffinity");
    if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), affinity, 1, SCMP_A0(SCMP_CMP_NE, 0)) != 0) return false;

    // Where threads and their memory go among the cores and NUMA nodes is the
    // host's to decide, by the cores it starts the job on. x265's worker threads
    // each move themselves onto every core of their node and ask for memory from
    // it as they start (through libnuma, which prints any refusal to standard
    // error); they are told it is done, and stay where they were started. Reading
    // the memory policy tells libnuma the kernel knows NUMA, as it does outside.
    if (!allow(filter, "get_mempolicy")) return false;
    for (const char* name : {"sched_setaffinity", "set_mempolicy"})
        if (!answer(filter, name, 0)) return false;  // error 0: success, and nothing done

    // Signals to the process's own threads only (abort, the sanitizers' end):
    // tgkill with this process as the thread group.
    if (!allowWhen(filter, "tgkill", SCMP_A0(SCMP_CMP_EQ, self))) return false;

    // A descriptor's own flags, its file status flags read, and duplication with
    // close-on-exec: the sanitizers' symbolizer marks what it opens close-on-exec.
    // No lock, lease, owner, signal, notification or pipe size, on any descriptor;
    // and no setting of file status flags (O_NONBLOCK on standard input would be
    // set on the host's own end, a terminal as often as not).
    for (const int command : {F_GETFD, F_SETFD, F_GETFL, F_DUPFD_CLOEXEC})
        if (!allowWhen(filter, "fcntl", SCMP_A1(SCMP_CMP_EQ, static_cast<scmp_datum_t>(command)))) return false;

    // Naming a thread (pthread_setname_np on itself).
    if (!allowWhen(filter, "prctl", SCMP_A0(SCMP_CMP_EQ, PR_SET_NAME))) return false;

#ifdef KESTRUM_SANITIZER_BUILD
    // The sanitizers' own calls, in the test builds only: the program's name for
    // their reports, the pipe through which they check that memory can be read
    // before they print it (UBSan's check of an object's type does that), their
    // signal stacks, the thread IDs they keep their books by.
    for (const char* name : {"readlink", "readlinkat", "pipe", "pipe2", "sigaltstack", "gettid"})
        if (!allow(filter, name)) return false;
#endif

    // Opening by name, only where Landlock decides what it reaches (the few system
    // files the libraries read; nothing of the user's), and never O_PATH, which
    // Landlock does not see: such a descriptor reaches any file's facts.
    if (opensAllowed) {
        if (!allowWhen(filter, "openat", SCMP_A2(SCMP_CMP_MASKED_EQ, O_PATH, 0))) return false;
        if (!allowWhen(filter, "open", SCMP_A1(SCMP_CMP_MASKED_EQ, O_PATH, 0))) return false;
    }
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
