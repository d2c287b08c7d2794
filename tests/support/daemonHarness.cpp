/*
 * Gives each test a private host root and runs the daemon, the simulator and the client against
 * it. startDaemon() brings up the simulator, puts the chosen configuration in place and launches
 * the binary; the waiting calls then poll log files or simulator records until an effect shows.
 * environment() is shared by the daemon and runCli(), which is what points both at the same root.
 */
#include "tests/support/daemonHarness.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zuvtest {

namespace {

// Inside single quotes the shell takes everything literally except the quote itself. Each one
// therefore closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

} // namespace

// m_root is declared before m_tqv, so its path is ready here and the root outlives the simulator
// on destruction.
DaemonHarness::DaemonHarness() : m_tqv(m_root.path())
{
    m_root.copyTree("sim/hosts/default");
    Json::Value c(Json::objectValue);
    c["EnableResources"].append("All");
    c["LoggingLevel"] = "Info";
    c["EnableDebugLog"] = "true";
    c["CliMode"] = "test";
    c["CacheRefreshInSeconds"]["Global"] = "5";
    c["PushInventoryFrequencyInMinutes"] = "1440";
    c["IPMIDoorBellMonitorInterval"] = "1";
    c["InventoryQueryIntervalInSeconds"] = "1";
    c["ZUVLogLocation"] = "/var/log/zuv/zuv.log";
    c["DebugLogLocation"] = "/var/log/zuv/zuv-debug.log";
    m_config = c;
}

// The daemon is stopped first, so the simulator is still up while it shuts down.
DaemonHarness::~DaemonHarness()
{
    if (m_daemon.pid() > 0)
        m_daemon.stop(15000); // an orderly stop can take a few seconds
    m_tqv.stop();
}

std::string DaemonHarness::zuvBinary()
{
    return buildDir() + "/daemon/zuv";
}
std::string DaemonHarness::cliBinary()
{
    return buildDir() + "/cli/zuvCli";
}

std::map<std::string, std::string> DaemonHarness::environment() const
{
    // Earlier folders win, so simulated tools hide real ones of the same name, while the inherited
    // PATH at the end still supplies the rest.
    std::string path = sourceDir() + "/sim/bin:" + sourceDir() + "/tests/support/bin";
    if (!m_pathFirst.empty())
        path = m_pathFirst + ":" + path;
    if (const char* old = getenv("PATH"))
        path += std::string(":") + old;
    return {{"PATH", path},
            {"LD_LIBRARY_PATH", buildDir() + "/sim/storelib"},
            {"ZUV_ROOT", m_root.path()}};
}

bool DaemonHarness::startDaemon(bool captureSyslog)
{
    if (!startSim())
        return false;
    std::string conf = "/etc/config/kvo/zuv/zuv.conf";
    if (m_configPlace == ConfigPlace::Fifo) {
        // mkfifo fails if the name already exists, so an existing file has to go first.
        std::remove(m_root.at(conf).c_str());
        m_root.mkdirs("/etc/config/kvo/zuv");
        if (mkfifo(m_root.at(conf).c_str(), 0600) != 0)
            return false;
    } else if (m_configPlace == ConfigPlace::Folder) {
        std::remove(m_root.at(conf).c_str());
        m_root.mkdirs(conf);
    } else if (m_configPlace == ConfigPlace::Text) {
        m_root.write(conf, m_configText);
    } else if (m_config.isNull()) {
        std::remove(m_root.at(conf).c_str());
    } else {
        Json::StreamWriterBuilder b;
        m_root.write(conf, Json::writeString(b, m_config) + "\n");
    }
    auto env = environment();
    if (captureSyslog) {
        // A preloaded stand-in for syslog(3) that appends each message to a file.
        env["LD_PRELOAD"] = buildDir() + "/tests/support/libzuv_syslog_capture.so";
        env["ZUV_SYSLOG_CAPTURE"] = syslogPath();
        // AddressSanitizer expects its runtime to be loaded first, and the preload upsets that
        // order. This turns the check off.
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    }
    m_root.mkdirs("/var/log/zuv");
    // A positive pid proves only that the fork worked. A binary that cannot be run still returns
    // true here and is noticed by waitUntilReady().
    return m_daemon.start({m_binary}, env, m_root.at("/simhost/zuv.out"),
                          m_root.at("/simhost/zuv.err")) > 0;
}

bool DaemonHarness::waitForText(const std::string& file, const std::string& text, int timeoutMs)
{
    return waitFor([&] { return readFile(file).find(text) != std::string::npos; }, timeoutMs);
}

bool DaemonHarness::waitUntilReady(int timeoutMs)
{
    // A daemon that has died also ends the polling, which saves waiting out the timeout. The last
    // running() check then turns that case into false.
    return waitFor(
               [&] {
                   const char* ready = "ZUV ready. Waiting for a SIGTERM or SIGINT";
                   return readFile(debugLogPath()).find(ready) != std::string::npos ||
                          readFile(mainLogPath()).find(ready) != std::string::npos ||
                          !m_daemon.running();
               },
               timeoutMs) &&
           m_daemon.running();
}

bool DaemonHarness::stopDaemon(int sig, int timeoutMs)
{
    // The result can be ignored: if the daemon has already been reaped, wait() returns true at
    // once.
    m_daemon.signal(sig);
    return m_daemon.wait(timeoutMs);
}

std::string DaemonHarness::mainLog() const
{
    return readFile(mainLogPath());
}
std::string DaemonHarness::debugLog() const
{
    return readFile(debugLogPath());
}

std::vector<int> DaemonHarness::eventIds() const
{
    std::vector<int> ids;
    Json::CharReaderBuilder b;
    for (const Json::Value& r : m_tqv.records("MPEventGen")) {
        Json::Value doc;
        std::string errs;
        std::istringstream in(r["payload"].asString());
        // isObject() comes before isMember() because JsonCpp raises an error for a member lookup
        // on an array or a number. Each record adds one entry, so positions match the records.
        if (Json::parseFromStream(b, in, &doc, &errs) && doc.isObject() && doc.isMember("ID") &&
            doc["ID"].isIntegral())
            ids.push_back(doc["ID"].asInt());
        else
            ids.push_back(-1);
    }
    return ids;
}

bool DaemonHarness::waitForEvent(int id, int timeoutMs) const
{
    // Each poll reads all records again, so an event that arrived before the call counts too.
    return waitFor(
        [&] {
            for (int e : eventIds())
                if (e == id)
                    return true;
            return false;
        },
        timeoutMs);
}

std::string DaemonHarness::runCli(const std::vector<std::string>& args, int* status) const
{
    std::string cmd;
    // Assignments placed before the command apply to that run alone and leave the test's own
    // environment unchanged.
    for (const auto& kv : environment())
        cmd += kv.first + "=" + quote(kv.second) + " ";
    cmd += quote(cliBinary());
    for (const std::string& a : args)
        cmd += " " + quote(a);
    // Left unquoted so the shell acts on it; runCapture() reads only standard output.
    cmd += " 2>&1";
    return runCapture(cmd, status);
}

} // namespace zuvtest
