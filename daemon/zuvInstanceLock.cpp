/*
 * Keeps a second daemon from starting on the same host by holding an exclusive flock on a file.
 * The lock itself decides; the process id in the file only serves the message shown to the one
 * that is turned away. A file left by a dead process does no harm, since the kernel drops the lock
 * with its last descriptor.
 */
#include "daemon/zuvInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"

namespace {

constexpr const char* kTag = "ZUV_EXEC";

// The holder's process id as written in the file, 0 when it cannot be read.
long holderPid(int fd)
{
    // Zero-filled and read one byte short, so strtol always finds a terminator.
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    if (n <= 0)
        return 0;
    char* end = nullptr;
    long pid = strtol(text, &end, 10);
    // "4321\n" gives 4321; text without leading digits leaves end at text and gives 0.
    return end != text && pid > 0 ? pid : 0;
}

void writePid(int fd)
{
    char text[32];
    int len = snprintf(text, sizeof(text), "%ld\n", static_cast<long>(getpid()));
    // Emptied first, because writing "987\n" over "12345\n" would leave "987\n5\n".
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(len), 0) != len)
        ZUV_LOG_WARNING(kTag, "Unable to write the process id into %s: %s", zuvInstanceLock::kPath,
                        strerror(errno));
}

} // namespace

// Returns false only when another process holds the lock; any other failure is logged and lets the
// daemon run unprotected.
bool zuvInstanceLock::acquire()
{
    // Left open for the life of the process: closing it would free the lock. Not
    // inherited by the commands the daemon runs.
    int fd = open(zuvHostRoot::map(kPath).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0644);
    if (fd < 0) {
        ZUV_LOG_WARNING(kTag, "Unable to open the lock file %s: %s. Running without it.", kPath,
                        strerror(errno));
        return true;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting for the holder to
    // end.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        writePid(fd);
        return true;
    }
    int err = errno;
    if (err != EWOULDBLOCK) {
        ZUV_LOG_WARNING(kTag, "Unable to lock %s: %s. Running without the lock.", kPath,
                        strerror(err));
        close(fd);
        return true;
    }
    // Read before the descriptor is closed; it is 0 if the holder has not written its id yet.
    long pid = holderPid(fd);
    close(fd);
    char message[256];
    if (pid > 0)
        snprintf(message, sizeof(message),
                 "Another zuv (process %ld) holds %s. This one does not start.", pid, kPath);
    else
        snprintf(message, sizeof(message), "Another zuv holds %s. This one does not start.",
                 kPath);
    fprintf(stderr, "zuv: %s\n", message);
    ZUV_LOG_ERROR(kTag, "%s", message);
    return false;
}
