#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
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
