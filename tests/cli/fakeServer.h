#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/testRoot.h"

namespace zuvclitest {

// One request as it arrived on the request FIFO.
struct ReceivedPacket {
    int headerLength;
    int messageCode;
    uint32_t payloadLength;
    int clientPID;
    std::string payload; // up to the first NUL
    std::string raw;     // all bytes read
};

// Stands in for the daemon's request server: holds "/var/run/kvozuv" of the root open,
// records every packet and, unless told to stay silent, answers each with status on
// the client's reply FIFO.
class FakeServer {
public:
    FakeServer(const zuvtest::TestRoot& root, int32_t status, bool reply = true);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::vector<ReceivedPacket> packets();

private:
    void serve();
    void answer(int clientPID);

    const zuvtest::TestRoot& m_root;
    int32_t m_status;
    bool m_reply;
    int m_requestFd = -1;
    int m_stop[2] = {-1, -1};
    std::mutex m_mutex;
    std::vector<ReceivedPacket> m_packets;
    std::thread m_thread;
};

} // namespace zuvclitest
