#include "engine/Sandbox.h"

#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SMOTRIM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SMOTRIM_SANITIZED 1
#endif
#endif
#ifdef SMOTRIM_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace engine::Sandbox {

namespace {

// What only an attack does: the process ends at once rather than go on compromised.
constexpr auto End = SCMP_ACT_KILL_PROCESS;
// Asked whether it is confined, a thread under this filter fails with this error. The mode
// alone (2, a filter) does not say whose: a container's or a service manager's filter confines
// every thread from the start.
constexpr int ConfinedMark = EEXIST;

// What decoding needs, allowed whatever the arguments.
constexpr int Allowed[] = {
    // The open clip, the log and the window's wake-up; a clip let go closes its file.
    SCMP_SYS(read), SCMP_SYS(pread64), SCMP_SYS(readv), SCMP_SYS(lseek), SCMP_SYS(write),
    SCMP_SYS(writev), SCMP_SYS(close),
    // Memory (mmap and mprotect below).
    SCMP_SYS(munmap), SCMP_SYS(mremap), SCMP_SYS(brk), SCMP_SYS(madvise),
    // Waiting, waking, time, and a thread's start and end (clone below).
    SCMP_SYS(futex), SCMP_SYS(set_robust_list), SCMP_SYS(rseq), SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity), SCMP_SYS(nanosleep), SCMP_SYS(clock_nanosleep),
    SCMP_SYS(clock_gettime), SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday), SCMP_SYS(getpid),
    SCMP_SYS(gettid), SCMP_SYS(getrandom), SCMP_SYS(rt_sigprocmask), SCMP_SYS(rt_sigreturn),
    SCMP_SYS(restart_syscall), SCMP_SYS(sigaltstack), SCMP_SYS(exit), SCMP_SYS(exit_group)};

// What no decoder does, whatever the arguments.
constexpr int Ending[] = {SCMP_SYS(execve),
                          SCMP_SYS(execveat),
                          SCMP_SYS(ptrace),
                          SCMP_SYS(socket),
                          SCMP_SYS(socketpair),
                          SCMP_SYS(connect),
                          SCMP_SYS(fork),
                          SCMP_SYS(vfork),
                          SCMP_SYS(creat),
                          SCMP_SYS(process_vm_readv),
                          SCMP_SYS(process_vm_writev)};

// Argument `arg`, masked with `mask`, equals `value` (libseccomp's own macros are C).
scmp_arg_cmp masked(unsigned arg, scmp_datum_t mask, scmp_datum_t value)
{
    return {arg, SCMP_CMP_MASKED_EQ, mask, value};
}

scmp_arg_cmp equal(unsigned arg, scmp_datum_t value)
{
    return {arg, SCMP_CMP_EQ, value, 0};
}

// The filter, or null with the libseccomp error in `error`.
scmp_filter_ctx makeFilter(int& error)
{
    // What is not named here fails, harmlessly: EPERM. libseccomp sets PR_SET_NO_NEW_PRIVS as it
    // loads, as an unprivileged filter must, and leaves the other threads as they are (no TSYNC).
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ERRNO(EPERM));
    if (!filter) {
        error = -ENOMEM;
        return nullptr;
    }
    // Another architecture's system calls (int 0x80, x32) would bypass every rule below.
    error = seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, End);
    const auto add = [&](uint32_t action, int call, std::initializer_list<scmp_arg_cmp> args) {
        if (error == 0)
            error =
                seccomp_rule_add_array(filter, action, call, unsigned(args.size()), args.begin());
    };
    for (const int call : Allowed)
        add(SCMP_ACT_ALLOW, call, {});
    for (const int call : Ending)
        add(End, call, {});
    // Executable memory is what injected code needs.
    for (const int call : {SCMP_SYS(mmap), SCMP_SYS(mprotect)}) {
        add(SCMP_ACT_ALLOW, call, {masked(2, PROT_EXEC, 0)});
        add(End, call, {masked(2, PROT_EXEC, PROT_EXEC)});
    }
    // Threads, not processes. clone3 keeps its flags where a filter cannot look: without it
    // the C library falls back to clone.
    add(SCMP_ACT_ALLOW, SCMP_SYS(clone), {masked(0, CLONE_THREAD, CLONE_THREAD)});
    add(End, SCMP_SYS(clone), {masked(0, CLONE_THREAD, 0)});
    add(SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), {});
    // abort() signals its own thread.
    add(SCMP_ACT_ALLOW, SCMP_SYS(tgkill), {equal(0, scmp_datum_t(::getpid()))});
    // How a thread tells that this filter confines it already.
    add(SCMP_ACT_ERRNO(ConfinedMark), SCMP_SYS(prctl), {equal(0, PR_GET_SECCOMP)});
#ifdef SMOTRIM_SANITIZED
    // UBSan checks that a vtable is readable by writing it into a pipe of its own.
    add(SCMP_ACT_ALLOW, SCMP_SYS(pipe), {});
    add(SCMP_ACT_ALLOW, SCMP_SYS(pipe2), {});
#endif
    // A file opened to be written; one opened to be read fails.
    for (const int writing : {O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND}) {
        add(End, SCMP_SYS(open), {masked(1, scmp_datum_t(writing), scmp_datum_t(writing))});
        add(End, SCMP_SYS(openat), {masked(2, scmp_datum_t(writing), scmp_datum_t(writing))});
    }
    if (error != 0) {
        seccomp_release(filter);
        return nullptr;
    }
    return filter;
}

void sayUnconfined(int error)
{
    static std::once_flag once;
    std::call_once(once, [error] {
        std::fprintf(stderr,
                     "%s: this kernel cannot confine the decoding threads (seccomp: %s); clips "
                     "are decoded without a sandbox\n",
                     program_invocation_short_name, std::strerror(-error));
    });
}

} // namespace

void confineThisThread()
{
    if (::prctl(PR_GET_SECCOMP) == -1 && errno == ConfinedMark)
        return; // started by a confined thread, or confined by an opening before
#ifdef SMOTRIM_SANITIZED
    // The sanitizers read the process's mappings to report an error; confined, they cannot:
    // they keep them now.
    __sanitizer_sandbox_on_notify(nullptr);
#endif
    int error = 0;
    if (scmp_filter_ctx filter = makeFilter(error)) {
        error = seccomp_load(filter);
        seccomp_release(filter);
    }
    if (error != 0)
        sayUnconfined(error);
}

} // namespace engine::Sandbox
