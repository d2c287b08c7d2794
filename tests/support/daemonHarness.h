#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include "tests/support/childProcess.h"
#include "tests/support/testRoot.h"
#include "tests/support/tqvSim.h"

namespace zuvtest {

// Runs the real daemon on a fresh host root laid from sim/hosts/default, with the
// TQV simulator on its IPMI socket. The constructor lays the root and prepares a
// configuration with short intervals and file log sinks ("/var/log/zuv/zuv.log" and
// "/var/log/zuv/zuv-debug.log"); change config() before startDaemon(). The
// destructor stops the daemon and the simulator; the root goes with the object.
class DaemonHarness {
public:
    DaemonHarness();
    ~DaemonHarness();
    DaemonHarness(const DaemonHarness&) = delete;
    DaemonHarness& operator=(const DaemonHarness&) = delete;

    TestRoot& root() { return m_root; }
    TqvSim& tqv() { return m_tqv; }
    ChildProcess& daemon() { return m_daemon; }
    // The configuration written at startDaemon(); null: write no file at all.
    Json::Value& config() { return m_config; }
    // What startDaemon() puts at the configuration path in place of config(): a FIFO
    // that nobody writes, a folder, or the given text as it is.
    enum class ConfigPlace { Json, Fifo, Folder, Text };
    void placeAtConfig(ConfigPlace place, const std::string& text = "")
    {
        m_configPlace = place;
        m_configText = text;
    }

    // A folder searched before the simulated host's tools, for stand-ins of them.
    void prependToPath(const std::string& dir) { m_pathFirst = dir; }
    // The daemon program startDaemon() runs: zuvBinary() unless set.
    void useBinary(const std::string& path) { m_binary = path; }
    // Starts the simulator (if not running) and zuv; false when either did not start.
    // With captureSyslog, the daemon's syslog messages are appended to syslogPath().
    bool startDaemon(bool captureSyslog = false);
    // Starts only the simulator.
    bool startSim() { return m_tqv.running() || m_tqv.start(); }
    // Waits until the daemon has installed its signal handlers and waits for a stop
    // signal (its debug line "ZUV ready. ..."); needs the debug log enabled.
    bool waitUntilReady(int timeoutMs = 20000);
    // Sends sig and waits for the daemon to end; false when it did not end in time.
    bool stopDaemon(int sig = 15, int timeoutMs = 30000);

    std::string mainLogPath() const { return m_root.at("/var/log/zuv/zuv.log"); }
    std::string debugLogPath() const { return m_root.at("/var/log/zuv/zuv-debug.log"); }
    std::string syslogPath() const { return m_root.at("/simhost/syslog.txt"); }
    std::string mainLog() const;
    std::string debugLog() const;
    // Waits until the text appears in the file.
    static bool waitForText(const std::string& file, const std::string& text, int timeoutMs);

    // The "ID" of every "MPEventGen" record, oldest first (-1 where there is none).
    std::vector<int> eventIds() const;
    // Waits until an event with this id has reached the simulator.
    bool waitForEvent(int id, int timeoutMs) const;

    // Runs zuvCli with the arguments (each single-quoted) and the daemon's
    // environment; returns its output (standard output and error) and exit status.
    std::string runCli(const std::vector<std::string>& args, int* status = nullptr) const;

    // The environment the daemon, the client and the simulator get.
    std::map<std::string, std::string> environment() const;
    static std::string zuvBinary();
    static std::string cliBinary();

private:
    TestRoot m_root;
    TqvSim m_tqv;
    ChildProcess m_daemon;
    Json::Value m_config;
    std::string m_binary = zuvBinary();
    ConfigPlace m_configPlace = ConfigPlace::Json;
    std::string m_configText;
    std::string m_pathFirst;
};

} // namespace zuvtest
