/*
 * Plays the server end of a FIFO exchange for client tests. The constructor creates the request
 * FIFO and starts a thread in serve(), which polls that FIFO and a stop pipe, decodes what it
 * reads, stores it under m_mutex and then has answer() write to the FIFO named after the client's
 * PID. packets() copies the list under the same mutex, so a test may call it while the thread
 * runs.
 */
#include "tests/cli/fakeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace zuvclitest {

FakeServer::FakeServer(const zuvtest::TestRoot& root, int32_t status, bool reply)
    : m_root(root), m_status(status), m_reply(reply)
{
    root.mkdirs("/var/run");
    std::string path = root.at("/var/run/kvozuv");
    if (mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST)
        throw std::runtime_error("mkfifo failed");
    // O_RDWR makes this process a writer as well, so the FIFO never reports end of file or hang-up
    // when a client closes its end.
    m_requestFd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (m_requestFd < 0 || pipe(m_stop) != 0)
        throw std::runtime_error("fake server set-up failed");
    m_thread = std::thread([this] { serve(); });
}

FakeServer::~FakeServer()
{
    if (write(m_stop[1], "S", 1) != 1) {
        // The thread is still joined below; it only ends on the stop byte.
    }
    m_thread.join();
    close(m_stop[0]);
    close(m_stop[1]);
    close(m_requestFd);
    unlink(m_root.at("/var/run/kvozuv").c_str());
}

std::vector<ReceivedPacket> FakeServer::packets()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

void FakeServer::serve()
{
    struct pollfd fds[2] = {{m_requestFd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char buf[4096] = {};
            ssize_t n = read(m_requestFd, buf, sizeof(buf));
            if (n <= 0)
                continue;
            ReceivedPacket p;
            p.raw.assign(buf, static_cast<size_t>(n));
            p.headerLength = static_cast<unsigned char>(buf[0]);
            // The fields at offsets 3, 5 and 9 are unaligned, hence memcpy instead of a cast
            // pointer.
            uint16_t code;
            memcpy(&code, buf + 3, 2);
            p.messageCode = code;
            memcpy(&p.payloadLength, buf + 5, 4);
            int32_t pid;
            memcpy(&pid, buf + 9, 4);
            p.clientPID = pid;
            p.payload.assign(buf + 17, strnlen(buf + 17, sizeof(buf) - 17));
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_packets.push_back(p);
            }
            if (m_reply)
                answer(pid);
            // Returning to poll here takes waiting requests before the stop byte is looked at.
            continue;
        }
        if (fds[1].revents & POLLIN)
            return;
    }
}

void FakeServer::answer(int clientPID)
{
    std::string path = m_root.at("/var/run/kvozuvcli" + std::to_string(clientPID));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int fd = -1;
    while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
        // A non-blocking open for writing fails until the client has created its FIFO and opened
        // it for reading, so it is retried for up to five seconds.
        fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            usleep(2000);
    }
    if (fd < 0)
        return;
    char reply[4096] = {};
    reply[0] = 9;
    reply[5] = 8;
    memcpy(reply + 17, &m_status, sizeof(m_status));
    if (write(fd, reply, sizeof(reply)) != static_cast<ssize_t>(sizeof(reply))) {
        // The client sees a short or missing reply.
    }
    close(fd);
}

} // namespace zuvclitest
