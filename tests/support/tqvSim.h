#pragma once

#include <string>
#include <vector>

#include <json/json.h>

#include "tests/support/childProcess.h"

namespace zuvtest {

// Runs the TQV simulator (sim/tqv/zuvTqvSim) on a host root and reads what it
// recorded. The files it uses, below the root:
//   /dev/ipmi0                       the IPMI socket (appears when the simulator is ready)
//   /simhost/tqv/records.jsonl       one JSON object per completed transfer
//   /simhost/tqv/rejected.jsonl      fragments the simulator refused, with the reason
//   /simhost/tqv/doorbell/           queued door-bell texts, one file each, oldest name first
//   /simhost/tqv/doorbell.jsonl      one line per door-bell read, with the text served
//   /simhost/tqv/control.json        misbehaviour, read at every request
class TqvSim {
public:
    // root: the host root folder (e.g. TestRoot::path()).
    explicit TqvSim(std::string root);
    ~TqvSim();
    TqvSim(const TqvSim&) = delete;
    TqvSim& operator=(const TqvSim&) = delete;

    // Starts the simulator and waits until its socket is there; false when it did
    // not come up within timeoutMs.
    bool start(int timeoutMs = 5000);
    // SIGTERM, then SIGKILL after a grace period; reaps it.
    void stop();
    bool running();
    pid_t pid() const { return m_child.pid(); }

    // Completed transfers, oldest first (all, or only those of one command).
    std::vector<Json::Value> records() const;
    std::vector<Json::Value> records(const std::string& command) const;
    // Waits until at least count transfers of the command are recorded.
    bool waitForRecords(const std::string& command, size_t count, int timeoutMs) const;
    std::vector<Json::Value> rejected() const;
    std::vector<Json::Value> doorBellReads() const;

    // Queues one door-bell text; texts are served oldest first, one per read.
    void queueDoorBell(const std::string& text);
    // Sets the misbehaviour, e.g. {"transferStatus": 5, "atFragment": 2},
    // {"completionCode": 193}, {"silent": true}, {"dropConnection": true},
    // {"delayMs": 200}, {"shortResponse": true}; "times": n limits it to n requests.
    void setMisbehaviour(const Json::Value& control);
    void clearMisbehaviour();

    std::string socketPath() const { return m_root + "/dev/ipmi0"; }
    std::string recordPath() const { return m_root + "/simhost/tqv/records.jsonl"; }
    static std::string binary();

private:
    std::vector<Json::Value> readJsonLines(const std::string& file) const;

    std::string m_root;
    ChildProcess m_child;
    int m_queued = 0;
};

} // namespace zuvtest
