/* sigsegv-trapno.c - LD_PRELOAD library for 32-bit programs run by qemu-i386 (test set-up only).
 *
 * qemu's user-mode emulation writes -1 into the trap number of a SIGSEGV signal frame where Linux
 * writes 14 (page fault). Wine reads that number to tell an access violation from other faults, so
 * under qemu every access violation of a Windows program reaches it as an illegal instruction. This
 * library wraps the SIGSEGV handler that a program installs and puts 14 back for page faults before
 * the handler sees the frame. The product never uses it: scripts/emulate-i386.sh gives it only to
 * emulated programs (through QEMU_SET_ENV). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stddef.h>
#include <ucontext.h>

enum { PAGE_FAULT_TRAP = 14 };

typedef int (*sigaction_function)(int, const struct sigaction *, struct sigaction *);
typedef void (*siginfo_handler)(int, siginfo_t *, void *);

static siginfo_handler program_handler;

static void handler_with_trap_number(int signal_number, siginfo_t *info, void *context)
{
    ucontext_t *frame = context;
    int page_fault = info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR;
    if (page_fault && frame->uc_mcontext.gregs[REG_TRAPNO] == -1)
        frame->uc_mcontext.gregs[REG_TRAPNO] = PAGE_FAULT_TRAP;
    program_handler(signal_number, info, context);
}

int sigaction(int signal_number, const struct sigaction *action, struct sigaction *previous)
{
    static sigaction_function real_sigaction;
    if (!real_sigaction)
        real_sigaction = (sigaction_function)dlsym(RTLD_NEXT, "sigaction");

    siginfo_handler earlier = program_handler;
    int result;
    if (signal_number == SIGSEGV && action && (action->sa_flags & SA_SIGINFO)) {
        struct sigaction wrapped = *action;
        wrapped.sa_sigaction = handler_with_trap_number;
        program_handler = action->sa_sigaction;
        result = real_sigaction(signal_number, &wrapped, previous);
    } else {
        result = real_sigaction(signal_number, action, previous);
    }
    /* The program is told about its own handler, never the wrapper. */
    if (result == 0 && previous && signal_number == SIGSEGV &&
        (previous->sa_flags & SA_SIGINFO) && previous->sa_sigaction == handler_with_trap_number)
        previous->sa_sigaction = earlier;
    return result;
}
