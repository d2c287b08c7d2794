#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

namespace zuvtest {

// Fault injection on a FIFO that a program reads, such as the daemon's request FIFO.
// SIGPIPE never reaches the test process from these writers.

// Writes the bytes with as few writes as the FIFO takes (one when they fit), waiting
// at most timeoutMs for a reader and for room. False when no reader came or not all
// bytes went in.
bool writeRawToFifo(const std::string& path, const std::string& bytes, int timeoutMs = 5000);

// The 4096 bytes a client writes for one request: zeroed, header length 9, the
// message code and payload length, the process id and the NUL-terminated text.
std::string requestPacket(int messageCode, const std::string& text, int pid);

// Bytes from a fixed seed, the same on every run.
std::string randomBytes(size_t count, unsigned seed);

// Writes into a FIFO as fast as it takes the bytes, from a thread of its own, until
// stopped or destroyed: the given packet over and over (whole, one write each), or
// random bytes without one. When the FIFO goes away it tries the path again.
class FifoFlood {
public:
    explicit FifoFlood(std::string path, std::string packet = "");
    ~FifoFlood();
    FifoFlood(const FifoFlood&) = delete;
    FifoFlood& operator=(const FifoFlood&) = delete;

    void stop();
    size_t bytesWritten() const { return m_written.load(); }

private:
    void run();

    std::string m_path;
    std::string m_chunk;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_written{0};
    std::thread m_thread;
};

} // namespace zuvtest
