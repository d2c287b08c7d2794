#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

// Each call hands out its own list, as getifaddrs does.
int oneInterface(struct ifaddrs** out)
{
    auto* addr = new sockaddr_in{};
    addr->sin_family = AF_INET;
    inet_pton(AF_INET, "10.0.0.5", &addr->sin_addr);
    auto* node = new ifaddrs{};
    node->ifa_name = const_cast<char*>("vmk0");
    node->ifa_addr = reinterpret_cast<struct sockaddr*>(addr);
    *out = node;
    return 0;
}
void releaseInterface(struct ifaddrs* node)
{
    delete reinterpret_cast<sockaddr_in*>(node->ifa_addr);
    delete node;
}

// The "Sig..:" mask lines of /proc/self/status as the command's process saw them.
std::map<std::string, unsigned long long> signalLines(const std::string& text)
{
    std::map<std::string, unsigned long long> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos)
            out[line.substr(0, colon)] = strtoull(line.c_str() + colon + 1, nullptr, 16);
        pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

void quietChild(int) {}

// The daemon's stop, seen by commands running then and started after it. Ends the
// process: the stop lasts for the rest of it.
[[noreturn]] void stopScenario(const zuvtest::TestRoot& root)
{
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    };
    auto endedBy = [](int status) { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; };
    bool ok = true;
    auto expect = [&ok](bool holds, const char* what) {
        if (!holds) {
            fprintf(stderr, "failed: %s\n", what);
            ok = false;
        }
    };
    zuvTestHook::setWaitDivisor(4); // the grace after SIGTERM: 500 ms

    // Before the stop a slow command runs to its end.
    int slow = zuvUtils::runShellCommand("sleep 1; exit 5");
    expect(WIFEXITED(slow) && WEXITSTATUS(slow) == 5, "slow command before the stop");

    // Running when the stop comes: a plain command, one whose shell and tool
    // ignore SIGTERM, and one read through a pipe.
    const std::string started = root.at("/tmp/started");
    int plain = -1, deaf = -1, piped = -1;
    std::thread a([&] { plain = zuvUtils::runShellCommand("sleep 1000"); });
    std::thread b([&] {
        deaf = zuvUtils::runShellCommand("trap '' TERM; echo >> '" + started + "'; sleep 1000");
    });
    std::thread c([&] {
        FILE* out = zuvUtils::openShellCommand("echo >> '" + started + "'; sleep 1000");
        char buf[16];
        while (out != nullptr && fgets(buf, sizeof(buf), out) != nullptr) {
        }
        piped = out != nullptr ? zuvUtils::closeShellCommand(out) : -1;
    });
    expect(zuvtest::waitFor([&] { return zuvtest::readLines(started).size() == 2; }, 5000),
           "the commands started");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto stop = Clock::now();
    zuvUtils::stopShellCommands(false);
    auto stopMs = ms(stop);
    a.join();
    b.join();
    c.join();
    expect(endedBy(plain) == SIGTERM, "plain command ended by SIGTERM");
    expect(endedBy(piped) == SIGTERM, "piped command ended by SIGTERM");
    expect(endedBy(deaf) == SIGKILL, "command that ignores SIGTERM ended by SIGKILL");
    expect(stopMs >= 450 && stopMs < 3000, "the stop waited the grace, no longer");

    // Started after the stop: a quick command is not touched; a hung one gets
    // SIGTERM after the grace, and SIGKILL after another when it ignores it.
    int quick = zuvUtils::runShellCommand("exit 4");
    expect(WIFEXITED(quick) && WEXITSTATUS(quick) == 4, "quick command after the stop");
    auto hung = Clock::now();
    int late = zuvUtils::runShellCommand("sleep 1000");
    auto lateMs = ms(hung);
    expect(endedBy(late) == SIGTERM && lateMs >= 450 && lateMs < 3000,
           "hung command after the stop: SIGTERM after the grace");
    hung = Clock::now();
    FILE* out = zuvUtils::openShellCommand("trap '' TERM; sleep 1000");
    char buf[16];
    while (out != nullptr && fgets(buf, sizeof(buf), out) != nullptr) {
    }
    late = out != nullptr ? zuvUtils::closeShellCommand(out) : -1;
    lateMs = ms(hung);
    expect(endedBy(late) == SIGKILL && lateMs >= 950 && lateMs < 4000,
           "deaf command read after the stop: SIGKILL after two graces");
    _exit(ok ? 0 : 1);
}

} // namespace

// Event threads read the OS facts and the primary address while the host manager
// refreshes them; the first fills of the caches race with those readers.
TEST(ZuvUtilsThreads, CachesAndAddressesUnderConcurrentUse)
{
    // The simulated tools come first on PATH, whatever the runner passed on.
    std::string path = zuvtest::sourceDir() + "/sim/bin:" + getenv("PATH");
    setenv("PATH", path.c_str(), 1);
    zuvtest::ProcessLog::get(); // the logger exists before any thread, as in the daemon
    zuvtest::TestRoot root;
    root.copyTree("sim/hosts/default");
    zuvUtils::interfaceListReader = oneInterface;
    zuvUtils::interfaceListRelease = releaseInterface;

    std::vector<std::thread> threads;
    std::vector<std::string> seen(8);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &seen] {
            std::string all;
            for (int i = 0; i < 5; ++i) {
                if (t % 2 == 0)
                    zuvUtils::updateAndFetchIPAddresses();
                all = zuvUtils::readHostOSVersion() + "|" + zuvUtils::readHostOSName() + "|" +
                      zuvUtils::getPrimaryIPAddress();
            }
            seen[t] = all;
        });
    }
    for (auto& th : threads)
        th.join();
    zuvUtils::interfaceListReader = getifaddrs;
    zuvUtils::interfaceListRelease = freeifaddrs;
    for (const auto& s : seen)
        EXPECT_EQ("7.0.3|VMwareESXi|10.0.0.5", s);
}

// Service threads block the stop signals so that the main thread takes them; commands
// they run must still start with an empty mask and every signal at its default action,
// even those the process ignores, or a hung tool could not be stopped.
TEST(ZuvUtilsThreads, ShellCommandsStartWithDefaultSignals)
{
    zuvtest::TestRoot root;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction child = {};
    child.sa_handler = quietChild; // no SA_RESTART: the wait sees EINTR
    struct sigaction oldTerm, oldPipe, oldChild;
    sigaction(SIGTERM, &ignore, &oldTerm);
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigaction(SIGCHLD, &child, &oldChild);

    root.mkdirs("/tmp");
    std::string status = root.at("/tmp/status");
    int mine = -1, exitCode = -1, stopped = -1;
    std::string popenText;
    int pipeStatus = -1;
    std::thread service([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            sigaddset(&blocked, sig);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        mine = zuvUtils::runShellCommand("grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + status +
                                         "'");
        exitCode = zuvUtils::runShellCommand("exit 7");
        stopped = zuvUtils::runShellCommand("kill -TERM $$; exit 3");
        // Read through a pipe, as the daemon reads its tools: the members of a pipeline
        // are the shell's children and keep the mask the shell was started with.
        FILE* p = zuvUtils::openShellCommand("grep -E '^Sig(Blk|Ign):' /proc/self/status | cat");
        char buf[128];
        while (p != nullptr && fgets(buf, sizeof(buf), p) != nullptr)
            popenText += buf;
        if (p != nullptr)
            pipeStatus = zuvUtils::closeShellCommand(p);
    });
    service.join();
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    sigaction(SIGCHLD, &oldChild, nullptr);

    ASSERT_EQ(0, mine);
    auto lines = signalLines(zuvtest::readFile(status));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(0ull, lines["SigBlk"]);
    EXPECT_EQ(0ull, lines["SigIgn"] & 0x7FFFFFFFull); // the classic signals 1 to 31
    ASSERT_TRUE(WIFEXITED(exitCode));
    EXPECT_EQ(7, WEXITSTATUS(exitCode));
    ASSERT_TRUE(WIFSIGNALED(stopped)) << stopped;
    EXPECT_EQ(SIGTERM, WTERMSIG(stopped));
    EXPECT_EQ(0, pipeStatus);
    auto piped = signalLines(popenText);
    ASSERT_EQ(2u, piped.size()) << popenText;
    EXPECT_EQ(0ull, piped["SigBlk"]);
    EXPECT_EQ(0ull, piped["SigIgn"] & 0x7FFFFFFFull);
}

TEST(ZuvUtilsThreads, CommandsRunInAGroupOfTheirOwnWithOnlyTheStandardDescriptors)
{
    // Descriptors of this process opened without close-on-exec, as a library might.
    int file = open("/dev/null", O_RDONLY);
    int ends[2] = {-1, -1};
    ASSERT_EQ(0, pipe(ends));
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_LE(0, file);
    ASSERT_LE(0, sock);
    std::string fds;
    for (int fd = 3; fd <= std::max({file, ends[0], ends[1], sock}) + 4; ++fd)
        fds += " " + std::to_string(fd);
    // The shell looks at itself first, with builtins that open nothing: exit status 0,
    // or the number of a descriptor it has open, or 200 when it leads no group.
    const std::string check = "for fd in" + fds +
                              "; do [ -e /proc/$$/fd/$fd ] && exit $fd; done; "
                              "[ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] || exit 200; ";
    int status = zuvUtils::runShellCommand(check + "exit 0");
    // Through a pipe: standard output is the pipe, and nothing else is open.
    FILE* stream = zuvUtils::openShellCommand(check + "echo $$");
    ASSERT_NE(nullptr, stream);
    char line[64] = "";
    EXPECT_NE(nullptr, fgets(line, sizeof(line), stream));
    int piped = zuvUtils::closeShellCommand(stream);
    close(file);
    close(ends[0]);
    close(ends[1]);
    close(sock);

    for (int result : {status, piped}) {
        ASSERT_TRUE(WIFEXITED(result)) << result;
        EXPECT_EQ(0, WEXITSTATUS(result));
    }
    EXPECT_NE(getpgrp(), atoi(line));
}

// The stop, in a process of its own.
TEST(ZuvUtilsThreads, StopEndsTheCommandsStillRunningAndBoundsLaterOnes)
{
    zuvtest::TestRoot root;
    root.mkdirs("/tmp");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(stopScenario(root), testing::ExitedWithCode(0), "");
}
