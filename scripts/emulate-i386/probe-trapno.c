/* probe-trapno.c - prints the trap number that a SIGSEGV handler sees for a page fault: 14 on Linux;
 * -1 under qemu-i386 unless sigsegv-trapno.so wraps the handler. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

static void report(int signal_number, siginfo_t *info, void *context)
{
    (void)signal_number;
    (void)info;
    char line[32];
    int length = snprintf(line, sizeof line, "%d\n", (int)((ucontext_t *)context)->uc_mcontext.gregs[REG_TRAPNO]);
    write(STDOUT_FILENO, line, (size_t)length);
    _exit(0);
}

int main(void)
{
    struct sigaction action = {0};
    action.sa_sigaction = report;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, NULL);
    volatile char *page = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 2;
    page[0] = 1;
    return 1;
}
