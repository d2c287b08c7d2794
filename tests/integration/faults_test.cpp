// The daemon and the client at their boundaries: bytes on the request FIFO that are no
// request, a writer that floods it, many clients at once, a configuration path that
// is no file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemonHarness.h"
#include "tests/support/fifoFault.h"

namespace {

using std::chrono::milliseconds;
using zuvtest::DaemonHarness;

const char* const kRequestFifo = "/var/run/kvozuv";
const char* const kInParts = "did not come as one 4096-byte packet refused";
const std::string kSent = "zuvCli: Test Event sent to TQV. Please check logs for details.\n";

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string document(int id)
{
    return "{\"EventTime\": \"2024-03-07 09:05:03\", \"HostName\": \"esx1\", \"ID\": " +
           std::to_string(id) +
           ", \"IPv4Addresses\": [\"10.0.0.5\"], \"OSType\": \"o\", \"OSVersion\": \"v\", "
           "\"Source\": \"test\"}";
}

// The ids of the events the TQV received on behalf of a client.
std::vector<int> clientEvents(DaemonHarness& h)
{
    std::vector<int> ids;
    Json::CharReaderBuilder builder;
    for (const Json::Value& record : h.tqv().records("MPEventGen")) {
        Json::Value event;
        std::string errors;
        std::istringstream in(record["payload"].asString());
        if (!Json::parseFromStream(builder, in, &event, &errors) || !event.isObject() ||
            event["Source"].asString() != "ZUV-CLI")
            continue;
        ids.push_back(event["ID"].isIntegral() ? event["ID"].asInt() : -1);
    }
    return ids;
}

bool skipWithoutClient()
{
    return access(DaemonHarness::cliBinary().c_str(), X_OK) != 0;
}

TEST(BoundaryFaults, BytesThatAreNoRequestNeverReachTheTqv)
{
    if (skipWithoutClient())
        GTEST_SKIP() << "zuvCli is not built";
    DaemonHarness h;
    h.config()["CliMode"] = "inject";
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    const std::string fifo = h.root().at(kRequestFifo);

    // A reply FIFO of this process, for the packet that carries its process id.
    const int pid = static_cast<int>(getpid());
    const std::string replyFifo = h.root().at("/var/run/kvozuvcli" + std::to_string(pid));
    ASSERT_EQ(0, mkfifo(replyFifo.c_str(), 0600));
    int reader = open(replyFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, reader);
    auto replyBytes = [&](int waitMs) {
        std::string bytes;
        char buf[4096];
        auto deadline = std::chrono::steady_clock::now() + milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = read(reader, buf, sizeof(buf));
            if (n > 0)
                bytes.append(buf, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(milliseconds(10));
        }
        return bytes;
    };

    // One byte: one refused request, without a reply (it names no process).
    ASSERT_TRUE(zuvtest::writeRawToFifo(fifo, "x"));
    ASSERT_TRUE(DaemonHarness::waitForText(h.mainLogPath(), kInParts, 10000));

    // A packet of a valid document written in two parts: two refused requests, and one
    // reply, to the first part, the only one that names this process.
    const std::string packet = zuvtest::requestPacket(256, document(708), pid);
    ASSERT_TRUE(zuvtest::writeRawToFifo(fifo, packet.substr(0, 100)));
    std::this_thread::sleep_for(milliseconds(50));
    ASSERT_TRUE(zuvtest::writeRawToFifo(fifo, packet.substr(100)));
    std::string replies = replyBytes(2500);
    ASSERT_EQ(4096u, replies.size()) << "one reply, never two";
    int32_t status = 0;
    memcpy(&status, replies.data() + 17, sizeof(status));
    EXPECT_NE(0, status);
    EXPECT_EQ(3u, count(h.mainLog(), kInParts));
    close(reader);
    unlink(replyFifo.c_str());

    // Random bytes arrive as whole packets of garbage, refused by the document checks.
    ASSERT_TRUE(zuvtest::writeRawToFifo(fifo, zuvtest::randomBytes(64 * 1024, 11)));

    // The server still serves: a client's document behind all of it is the only event.
    int cliStatus = -1;
    std::string out = h.runCli({"-p", document(708)}, &cliStatus);
    EXPECT_EQ(0, cliStatus) << out;
    EXPECT_EQ(kSent, out);
    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    EXPECT_EQ((std::vector<int>{708}), clientEvents(h));
    EXPECT_LE(16u, count(h.mainLog(), "Nothing is sent to the TQV."));
}

TEST(BoundaryFaults, StopComesInTimeWhileAWriterFloodsTheRequestFifo)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    ASSERT_TRUE(h.tqv().waitForRecords("WriteInventory", 1, 40000));
    // Test requests, each of which holds the server for a transfer, keep the FIFO full.
    zuvtest::FifoFlood flood(h.root().at(kRequestFifo), zuvtest::requestPacket(258, "708", 1));
    ASSERT_TRUE(zuvtest::waitFor([&] { return clientEvents(h).size() >= 2; }, 10000));
    auto start = std::chrono::steady_clock::now();
    bool stopped = h.stopDaemon(SIGTERM, 15000);
    auto took = std::chrono::steady_clock::now() - start;
    flood.stop();
    ASSERT_TRUE(stopped) << "still running 15 s after SIGTERM";
    EXPECT_EQ(0, h.daemon().exitStatus());
    EXPECT_EQ(435, h.eventIds().back());
    RecordProperty("stop_ms",
                   static_cast<int>(std::chrono::duration_cast<milliseconds>(took).count()));
}

TEST(BoundaryFaults, ClientsStartedTogetherAreAllServed)
{
    if (skipWithoutClient())
        GTEST_SKIP() << "zuvCli is not built";
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    // Test events pass only once the first inventory push has been tried.
    ASSERT_TRUE(h.tqv().waitForRecords("WriteInventory", 1, 40000));
    // Room for one packet only, so that a short queue already makes clients wait for
    // room behind the test events ahead of them, each with its half-second pause.
    int fd = open(h.root().at(kRequestFifo).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_LE(0, fd);
    ASSERT_EQ(4096, fcntl(fd, F_SETPIPE_SZ, 4096));
    close(fd);

    const int clients = 12;
    std::vector<std::unique_ptr<zuvtest::ChildProcess>> runs;
    for (int i = 0; i < clients; ++i) {
        runs.push_back(std::make_unique<zuvtest::ChildProcess>());
        ASSERT_LT(0, runs.back()->start({DaemonHarness::cliBinary(), "-t", "708"}, h.environment(),
                                        h.root().at("/simhost/cli" + std::to_string(i) + ".out")));
    }
    for (int i = 0; i < clients; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        ASSERT_TRUE(runs[i]->wait(40000));
        EXPECT_EQ(0, runs[i]->exitStatus());
        EXPECT_EQ(kSent,
                  zuvtest::readFile(h.root().at("/simhost/cli" + std::to_string(i) + ".out")));
    }
    EXPECT_TRUE(zuvtest::waitFor([&] { return clientEvents(h).size() >= clients; }, 10000));
    EXPECT_EQ(std::vector<int>(clients, 708), clientEvents(h));
}

TEST(BoundaryFaults, FifoAtTheConfigurationPathCountsAsNoFile)
{
    DaemonHarness h;
    h.placeAtConfig(DaemonHarness::ConfigPlace::Fifo);
    ASSERT_TRUE(h.startDaemon(true)); // the defaults log to syslog
    const std::string warning = "ZUV_EXEC: An error occurred in reading the configuration file "
                                "/etc/config/kvo/zuv/zuv.conf. Resorting to default settings.";
    ASSERT_TRUE(DaemonHarness::waitForText(h.syslogPath(), warning, 20000));
    EXPECT_TRUE(DaemonHarness::waitForText(h.syslogPath(),
                                           "ZUV_EXEC: The configuration file "
                                           "/etc/config/kvo/zuv/zuv.conf cannot be used: not a "
                                           "regular file.",
                                           5000));
    EXPECT_NE(
        std::string::npos,
        zuvtest::readFile(h.syslogPath()).find("*** Started Zuvora (ZUV) - Version-2.0.0.0 ***"));

    if (!skipWithoutClient()) {
        // The client reads the same path: the defaults (test mode), without waiting.
        zuvtest::ChildProcess cli;
        ASSERT_LT(0, cli.start({DaemonHarness::cliBinary()}, h.environment(),
                               h.root().at("/simhost/cli.out")));
        ASSERT_TRUE(cli.wait(10000)) << "the client hangs on the FIFO";
        EXPECT_EQ(0, cli.exitStatus());
        EXPECT_EQ(DaemonHarness::cliBinary() + " [-t|--test-event eventid] [-h]\n",
                  zuvtest::readFile(h.root().at("/simhost/cli.out")));
    }
    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    EXPECT_EQ(0, h.daemon().exitStatus());
}

} // namespace
