/* Test stand-in for syslog(3), preloaded into the daemon: each message is appended,
 * with its priority and time (seconds since the epoch), to the file that ZUV_SYSLOG_CAPTURE names.
 */
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Replaces the C library's syslog entry points, which all pass their format and arguments here. A
   message is built in one fixed buffer and appended with a single write; the file is opened and
   closed each time, so no state is kept between calls. Without a file name in the environment the
   message is dropped. */
static void capture(int priority, const char* format, va_list ap)
{
    const char* file = getenv("ZUV_SYSLOG_CAPTURE");
    if (file == NULL || *file == '\0')
        return;
    char text[8192];
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    /* Priority 6 at 12 s and 42,000,000 ns gives "<6> 12.042 ". */
    int head = snprintf(text, sizeof(text), "<%d> %lld.%03ld ", priority, (long long)ts.tv_sec,
                        ts.tv_nsec / 1000000);
    if (head < 0 || (size_t)head >= sizeof(text))
        return;
    vsnprintf(text + head, sizeof(text) - (size_t)head, format, ap);
    /* Measured again because vsnprintf returns the untruncated length, which can exceed the
       buffer. */
    size_t len = strlen(text);
    if (len == 0 || text[len - 1] != '\n') {
        if (len + 1 < sizeof(text)) {
            text[len++] = '\n';
            text[len] = '\0';
        }
    }
    /* O_APPEND puts each write at the current end, so several processes can share the file. */
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    ssize_t n = write(fd, text, len);
    (void)n;
    close(fd);
}

void syslog(int priority, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    capture(priority, format, ap);
    va_end(ap);
}

void vsyslog(int priority, const char* format, va_list ap)
{
    capture(priority, format, ap);
}

/* glibc's fortified headers turn syslog calls into this one, so programs built that way need it
   captured too. */
void __syslog_chk(int priority, int flag, const char* format, ...)
{
    (void)flag;
    va_list ap;
    va_start(ap, format);
    capture(priority, format, ap);
    va_end(ap);
}
