#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zuvtest {

// Starts programs and makes sure none outlives the test: the destructor sends
// SIGTERM, waits up to a deadline, then SIGKILL, and reaps every child.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH) with the extra environment; standard output
    // and error go to the given files when not empty. Returns the pid or -1.
    pid_t start(const std::vector<std::string>& argv,
                const std::map<std::string, std::string>& env = {},
                const std::string& stdoutFile = "", const std::string& stderrFile = "");
    // Sends a signal to the child.
    bool signal(int sig) const;
    // Waits up to timeoutMs for the child to end; true when it ended. The raw wait
    // status is kept for exitStatus()/termSignal().
    bool wait(int timeoutMs);
    bool running();
    pid_t pid() const { return m_pid; }
    // Exit status when it exited, else -1.
    int exitStatus() const;
    // Signal that ended it, else 0.
    int termSignal() const;
    // Ends it as the destructor does.
    void stop(int graceMs = 3000);

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};

// Runs a command line through /bin/sh and returns its standard output.
std::string runCapture(const std::string& command, int* status = nullptr);

} // namespace zuvtest
