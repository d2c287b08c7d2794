/*
 * Feeds a FIFO with chosen bytes, once through writeRawToFifo or without pause through a FifoFlood
 * thread. Both open the path non-blocking and write-only, which fails until a reader is there, so
 * both retry the open. Both hold a PipeSignalBlock on the writing thread and wait in poll when the
 * FIFO is full. requestPacket and randomBytes make the bytes to send.
 */
#include "tests/support/fifoFault.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace zuvtest {

namespace {

// Blocks SIGPIPE on the calling thread while it lives; a SIGPIPE raised meanwhile is
// taken back, so a reader that goes away shows only as EPIPE.
class PipeSignalBlock {
public:
    PipeSignalBlock()
    {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
    }
    ~PipeSignalBlock()
    {
        struct timespec zero = {0, 0};
        // The zero timeout takes a pending SIGPIPE without waiting, and EAGAIN ends the loop when
        // none is left. This must come before the old mask returns, or the pending signal would be
        // delivered at that moment.
        while (sigtimedwait(&m_set, nullptr, &zero) >= 0 || errno == EINTR) {
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t m_set;
    sigset_t m_old;
};

} // namespace

bool writeRawToFifo(const std::string& path, const std::string& bytes, int timeoutMs)
{
    PipeSignalBlock block;
    // One deadline covers both the wait for a reader and the wait for room, so a late reader
    // leaves less time for the writes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The daemon logs that it is ready before its server thread has made and opened the
    // FIFO: wait for a reader as the client does.
    int fd;
    while ((fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // ENOENT means the FIFO is not made yet and ENXIO that nobody has it open for reading;
        // both may pass with time. Other errors, such as EACCES, fail at once.
        if ((errno != ENOENT && errno != ENXIO && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + off, bytes.size() - off);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        // A full FIFO (EAGAIN) leads to the poll below; an error such as EPIPE ends the attempt
        // with bytes left over.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd p = {fd, POLLOUT, 0};
        // The result is not needed: the loop tries the write again, and the deadline check ends it
        // if there is still no room.
        poll(&p, 1, static_cast<int>(left.count()));
    }
    close(fd);
    return off == bytes.size();
}

std::string requestPacket(int messageCode, const std::string& text, int pid)
{
    std::string packet(4096, '\0');
    packet[0] = 9;
    uint16_t code = static_cast<uint16_t>(messageCode);
    uint32_t length = static_cast<uint32_t>(text.size());
    int32_t id = pid;
    // The fields sit at odd offsets, so memcpy is used rather than a store through a cast pointer,
    // which would be unaligned. Values go in with the host's byte order.
    memcpy(&packet[3], &code, sizeof(code));
    memcpy(&packet[5], &length, sizeof(length));
    memcpy(&packet[9], &id, sizeof(id));
    // The text stops at 17 + 4078 = 4095, which leaves the last byte NUL. The length field still
    // carries the full size: a text of 5000 bytes announces 5000 and brings 4078.
    memcpy(&packet[17], text.data(), text.size() < 4078 ? text.size() : 4078);
    return packet;
}

std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 engine(seed);
    // Draws int because the standard does not allow a char type for this distribution.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(count, '\0');
    for (char& c : out)
        c = static_cast<char>(byte(engine));
    return out;
}

FifoFlood::FifoFlood(std::string path, std::string packet)
    : m_path(std::move(path)), m_chunk(packet.empty() ? randomBytes(65536, 24) : std::move(packet))
{
    // Started in the body, when the members that run() uses have been built.
    m_thread = std::thread([this] { run(); });
}

FifoFlood::~FifoFlood()
{
    stop();
}

void FifoFlood::stop()
{
    m_stop = true;
    // The join lets the destructor call stop() again after a test has done so, and makes
    // bytesWritten() final once stop() returns.
    if (m_thread.joinable())
        m_thread.join();
}

void FifoFlood::run()
{
    PipeSignalBlock block;
    const std::string& chunk = m_chunk;
    int fd = -1;
    while (!m_stop) {
        if (fd < 0) {
            fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
        }
        // Each pass starts at the beginning of the chunk, even after a partial write. Linux writes
        // up to 4096 bytes to a pipe whole or not at all, so a packet from requestPacket is never
        // split, while the 65536 random bytes may be.
        ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n > 0) {
            m_written += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            close(fd); // the reader went away
            fd = -1;
        } else {
            struct pollfd p = {fd, POLLOUT, 0};
            // The 10 ms limit lets the loop notice m_stop even when the reader takes nothing.
            poll(&p, 1, 10);
        }
    }
    if (fd >= 0)
        close(fd);
}

} // namespace zuvtest
