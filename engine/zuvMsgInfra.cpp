#include "engine/zuvMsgInfra.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/Logger.h"
#include "foundation/zuvDeadline.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"

namespace {

constexpr const char* kTag = "ZUV_MSGINFRA";

// How long a writer waits for a reader to open the FIFO.
constexpr std::chrono::milliseconds kWriterWait{ZUV_WRITE_WAIT_MS};
constexpr std::chrono::milliseconds kOpenRetryPause{10};

using Clock = std::chrono::steady_clock;

// One write with SIGPIPE kept from the process: the signal is blocked for this thread
// around the write and, when the write raised it, taken back with sigtimedwait, so a
// reader that went away shows only as EPIPE. A SIGPIPE that was already pending stays.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size)
{
    sigset_t pipeSet;
    sigset_t oldSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);

    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t n = write(fd, data, size);
    int savedErrno = errno;
    if (n < 0 && savedErrno == EPIPE && !alreadyPending) {
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
    errno = savedErrno;
    return n;
}

} // namespace

zuvPacketPtr zuvNewPacket()
{
    return zuvPacketPtr(static_cast<_ZUV_MESSAGE_PACKET*>(calloc(1, sizeof(_ZUV_MESSAGE_PACKET))),
                        &free);
}

bool zuvIsFifo(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool zuvCreatePipe(const char* path)
{
    if (mkfifo(zuvHostRoot::map(path).c_str(), 0666) == 0) {
        ZUV_LOG_DEBUG(kTag, "Creation of Pipe %s is successfull.", path);
        return true;
    }
    ZUV_LOG_DEBUG(kTag, "Creation of Pipe %s failed.", path);
    return false;
}

bool zuvReadPipe(const char* path, _ZUV_MESSAGE_PACKET* packet, int timeoutMs)
{
    std::string mapped = zuvHostRoot::map(path);
    int fd = open(mapped.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    ZUV_LOG_DEBUG(kTag, "readFd = %d.\n", fd);
    if (fd < 0) {
        ZUV_LOG_DEBUG(kTag, "zuvReadPipe:Open of %s failed while reading.", path);
        return false;
    }
    if (!zuvIsFifo(fd)) {
        ZUV_LOG_DEBUG(kTag, "zuvReadPipe: %s is not a FIFO.", path);
        close(fd);
        return false;
    }

    char* bytes = reinterpret_cast<char*>(packet);
    size_t got = 0;
    int readErrno = 0;
    auto deadline = Clock::now() + zuvTestHook::scaled(std::chrono::milliseconds(timeoutMs));
    while (got < ZUV_PACKET_SIZE) {
        int left = zuvMsLeft(deadline);
        if (left == 0)
            break;
        struct pollfd pfd = {fd, POLLIN, 0};
        int r = poll(&pfd, 1, left);
        if (r < 0 && errno != EINTR) {
            readErrno = errno;
            break;
        }
        if (r <= 0)
            continue;
        ssize_t n = read(fd, bytes + got, ZUV_PACKET_SIZE - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n == 0) {
            break; // the writer closed
        } else if (errno != EAGAIN && errno != EINTR) {
            readErrno = errno;
            break;
        }
    }
    close(fd);

    if (got < ZUV_PACKET_SIZE) {
        ZUV_LOG_DEBUG(kTag, "zuvReadPipe: %zu of %zu bytes read from %s. Error: %s", got,
                      ZUV_PACKET_SIZE, path,
                      readErrno != 0 ? strerror(readErrno) : "no complete packet in time");
        return false;
    }
    return true;
}

bool zuvWritePipe(const char* path, _ZUV_MESSAGE_PACKET* packet, int roomWaitMs)
{
    std::string mapped = zuvHostRoot::map(path);
    auto deadline = Clock::now() + zuvTestHook::scaled(kWriterWait);

    // Non-blocking, so that a FIFO nobody reads fails with ENXIO instead of holding the
    // caller; retried while the peer may still be on its way to open it.
    int fd = -1;
    for (;;) {
        fd = open(mapped.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0 || (errno != ENXIO && errno != EINTR) || zuvMsLeft(deadline) == 0)
            break;
        if (errno == ENXIO)
            std::this_thread::sleep_for(zuvTestHook::scaled(kOpenRetryPause));
    }
    int openErrno = errno;
    ZUV_LOG_DEBUG(kTag, "writeFd = %d.\n", fd);
    if (fd < 0) {
        ZUV_LOG_DEBUG(kTag, "zuvWritePipe: Open of %s failed while writing.", path);
        errno = openErrno;
        return false;
    }
    if (!zuvIsFifo(fd)) {
        ZUV_LOG_DEBUG(kTag, "zuvWritePipe: %s is not a FIFO.", path);
        close(fd);
        errno = ENOTSUP;
        return false;
    }

    // A packet is no larger than PIPE_BUF, so a non-blocking write puts in all of it or
    // nothing (EAGAIN while the FIFO is full). Room comes as the reader takes the packets
    // queued ahead, so that wait has a bound of its own.
    deadline = Clock::now() + zuvTestHook::scaled(std::chrono::milliseconds(roomWaitMs));
    ssize_t n = -1;
    int writeErrno = 0;
    for (;;) {
        n = writeWithoutSigpipe(fd, packet, ZUV_PACKET_SIZE);
        if (n >= 0)
            break;
        writeErrno = errno;
        if (writeErrno != EAGAIN && writeErrno != EINTR)
            break;
        int left = zuvMsLeft(deadline);
        if (left == 0)
            break;
        struct pollfd pfd = {fd, POLLOUT, 0};
        poll(&pfd, 1, left);
    }
    ZUV_LOG_DEBUG(kTag, "%d bytes written on pipe =%s", static_cast<int>(n), path);
    close(fd);
    if (n != static_cast<ssize_t>(ZUV_PACKET_SIZE)) {
        ZUV_LOG_DEBUG(kTag, "zuvWritePipe: write to %s failed. Error: %s", path,
                      writeErrno != 0 ? strerror(writeErrno) : "short write");
        errno = writeErrno != 0 ? writeErrno : EIO;
        return false;
    }
    return true;
}

int zuvParseEventId(const char* text)
{
    errno = 0;
    long value = strtol(text, nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return -1;
    return static_cast<int>(value);
}

int getEventType(int eventId)
{
    switch (eventId) {
    case 708:
        return 1;
    case 356:
    case 359:
    case 360:
    case 434:
    case 435:
        return 2;
    case 678:
    case 680:
        return 3;
    case 397:
    case 398:
    case 538:
    case 539:
    case 540:
    case 681:
    case 683:
        return 5;
    default:
        return -1;
    }
}
