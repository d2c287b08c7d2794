#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
