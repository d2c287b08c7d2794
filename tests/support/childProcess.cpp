/*
 * Starts a program with fork and exec, and keeps its pid and wait status so the outcome can be
 * read after it has ended. wait() is where the child is reaped; the flag it sets there decides
 * what the signalling, status and stop calls do. runCapture() is independent of this state and
 * blocks until a shell command finishes.
 */
#include "tests/support/childProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace zuvtest {

ChildProcess::~ChildProcess()
{
    stop();
}

pid_t ChildProcess::start(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env,
                          const std::string& stdoutFile, const std::string& stderrFile)
{
    if (argv.empty())
        return -1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (const auto& kv : env)
            setenv(kv.first.c_str(), kv.second.c_str(), 1);
        if (!stdoutFile.empty()) {
            // Appending keeps what an earlier run wrote. If the open fails, the child carries on
            // with the inherited output.
            int fd = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                close(fd);
            }
        }
        if (!stderrFile.empty()) {
            int fd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 2);
                close(fd);
            }
        }
        // Signals blocked or ignored in the test runner must not leak into the child.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers inherited from the parent,
        // and start() has still returned a pid, so the failure shows up as exit status 127.
        _exit(127);
    }
    m_pid = pid;
    m_reaped = false;
    m_status = 0;
    return pid;
}

bool ChildProcess::signal(int sig) const
{
    // After reaping, the system may reuse the pid, so no signal is sent then.
    return m_pid > 0 && !m_reaped && kill(m_pid, sig) == 0;
}

bool ChildProcess::wait(int timeoutMs)
{
    if (m_pid <= 0 || m_reaped)
        return true;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        int st = 0;
        // WNOHANG makes this a poll. It comes before the deadline check, so a timeout of 0 still
        // looks once, which running() relies on.
        pid_t r = waitpid(m_pid, &st, WNOHANG);
        if (r == m_pid) {
            m_status = st;
            m_reaped = true;
            return true;
        }
        if (r < 0) {
            m_reaped = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::running()
{
    return m_pid > 0 && !wait(0);
}

int ChildProcess::exitStatus() const
{
    return (m_reaped && WIFEXITED(m_status)) ? WEXITSTATUS(m_status) : -1;
}

int ChildProcess::termSignal() const
{
    return (m_reaped && WIFSIGNALED(m_status)) ? WTERMSIG(m_status) : 0;
}

void ChildProcess::stop(int graceMs)
{
    if (m_pid <= 0 || m_reaped)
        return;
    kill(m_pid, SIGTERM);
    if (!wait(graceMs)) {
        // SIGKILL cannot be caught, so the second wait mainly reaps the child.
        kill(m_pid, SIGKILL);
        wait(5000);
    }
}

std::string runCapture(const std::string& command, int* status)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // Reading to the end before pclose keeps the command from blocking on a full pipe.
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

} // namespace zuvtest
