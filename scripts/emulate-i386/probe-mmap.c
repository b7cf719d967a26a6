/* probe-mmap.c - tells a qemu-i386 that Wine's 32-bit loader can run under from one it cannot.
 * Linux refuses a MAP_FIXED_NOREPLACE mapping over pages already in use (EEXIST); qemu 7.2 maps the
 * request somewhere else instead, and Wine's loader, which reserves its address space this way,
 * then spends minutes reserving and crashes. Exit status 0: the emulator behaves as Linux does. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <sys/mman.h>

int main(void)
{
    const size_t size = 65536;
    void *used = mmap(NULL, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (used == MAP_FAILED) {
        perror("mmap");
        return 2;
    }
    void *again = mmap(used, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (again == MAP_FAILED && errno == EEXIST)
        return 0;
    fprintf(stderr, "MAP_FIXED_NOREPLACE over a used range %s\n",
            again == MAP_FAILED ? "failed with another error" : "was mapped elsewhere");
    return 1;
}
