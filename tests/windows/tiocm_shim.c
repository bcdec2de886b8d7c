/* Test-only LD_PRELOAD shim for running the Windows build under Wine against
 * a pseudo-terminal. A pty has no modem-control lines, so TIOCMGET fails on
 * it, and Wine then ends every WaitCommEvent at once (error 995). On a
 * terminal that lacks them, this answers the four modem-line requests as a
 * serial port with every line on would. Everything else goes to libc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef int (*ioctl_fn)(int, unsigned long, ...);

static int is_modem_line_request(unsigned long request)
{
    return request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC;
}

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn real_ioctl;
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (!real_ioctl)
        real_ioctl = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");

    const int result = real_ioctl(fd, request, arg);
    if (result == 0 || !is_modem_line_request(request))
        return result;
    const int saved = errno;
    if ((saved != ENOTTY && saved != EINVAL) || !isatty(fd)) {
        errno = saved;
        return result;
    }
    if (request == TIOCMGET)
        *(int*)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
    return 0;
}
