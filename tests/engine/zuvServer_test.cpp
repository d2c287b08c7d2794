#include "engine/zuvServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJsonAggregator.h"
#include "engine/zuvMsgInfra.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "tests/engine/coreFakes.h"
#include "tests/support/childProcess.h"
#include "tests/support/fifoFault.h"
#include "tests/support/testRoot.h"
#include "tests/support/tqvSim.h"

namespace {

using std::chrono::milliseconds;

const std::string kReplyPrefix = "/var/run/kvozuvcli";

// What the test-event handlers of the managers' types were called with. Each raises
// its event, as the managers' handlers do.
struct HandlerCalls {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::pair<int, std::string>> calls;
    bool hold = false; // a handler waits while set
    bool entered = false;
};
HandlerCalls g_handler;

void recordingHandler(int id, const std::string& location)
{
    std::unique_lock<std::mutex> lock(g_handler.lock);
    g_handler.calls.emplace_back(id, location);
    g_handler.entered = true;
    g_handler.cond.notify_all();
    g_handler.cond.wait(lock, [] { return !g_handler.hold; });
    lock.unlock();
    zuvEventHandler().generateEvent(
        zuvEvent(id, location, "TESTEVENT", false, zuvUtils::getTime(), "", "ZUV-CLI"));
}

std::string replyPath(int pid)
{
    return kReplyPrefix + std::to_string(pid);
}

class ServerTest : public ::testing::Test {
protected:
    // The configuration of the run; a test may choose another before SetUp.
    virtual std::string cliMode() const { return "inject"; }

    void SetUp() override
    {
        zuvTestHook::setWaitDivisor(20); // reply open retried for 100 ms
        core = std::make_unique<coretest::CoreRoot>(
            coretest::config("\"CliMode\": \"" + cliMode() +
                             "\", \"EnableResources\": [\"HostOSInfo\", \"StorageControllers\", "
                             "\"EthernetDevices\"]"));
        root().mkdirs("/var/run");
        tqv = std::make_unique<zuvtest::TqvSim>(root().path());
        ASSERT_TRUE(tqv->start());
        for (int id = 1; id <= 3; ++id)
            zuvFactory::registerManager(id, &managers[id - 1]);
        managers[0].inventoryReady = true; // host and storage built, Ethernet not
        managers[1].inventoryReady = true;
        zuvJsonAggregator::firstInventoryPushComplete = true;
        for (int type : {2, 3, 5})
            ZUVServer::registerTestEventHandler(type, recordingHandler);
    }

    void TearDown() override
    {
        if (started)
            stopServer();
        tqv.reset();
        zuvTestHook::setWaitDivisor(1);
    }

    zuvtest::TestRoot& root() { return core->root(); }

    void startServer()
    {
        ZUVServer().initializeZUVServer();
        started = true;
        ASSERT_TRUE(zuvtest::waitFor([this] { return isFifo("/var/run/kvozuv"); }, 5000));
    }

    void stopServer()
    {
        ZUVServer().stopZUVServer();
        started = false;
    }

    bool isFifo(const std::string& path)
    {
        struct stat st;
        return lstat(root().at(path).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

    // Writes one request packet to the request FIFO.
    void sendRequest(int code, const std::string& text, int pid)
    {
        _ZUV_MESSAGE_PACKET packet;
        memset(&packet, 0, sizeof(packet));
        packet.header.headerLength = 9;
        packet.header.messageCode = static_cast<uint16_t>(code);
        packet.header.payloadLength = static_cast<uint32_t>(text.size());
        packet.clientPID = pid;
        memcpy(packet.payload, text.data(), std::min(text.size(), sizeof(packet.payload)));
        ASSERT_TRUE(zuvWritePipe(ZUV_REQUEST_PIPE, &packet));
    }

    // A whole exchange as a client makes it; the reply's bytes, empty when none came.
    std::string exchange(int code, const std::string& text, int pid = 41000)
    {
        return awaitReply(sendAsClient(code, text, pid), pid);
    }

    // The client's half before the reply: its reply FIFO, held open for reading, and
    // the request. Gives the reading end.
    int sendAsClient(int code, const std::string& text, int pid)
    {
        EXPECT_TRUE(zuvCreatePipe(replyPath(pid).c_str()));
        int fd = open(root().at(replyPath(pid)).c_str(), O_RDONLY | O_NONBLOCK);
        sendRequest(code, text, pid);
        return fd;
    }

    // The reply's bytes from the client's reading end, empty when none came; removes
    // the reply FIFO.
    std::string awaitReply(int fd, int pid)
    {
        std::string reply;
        char buf[ZUV_PACKET_SIZE];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (fd >= 0 && reply.size() < ZUV_PACKET_SIZE &&
               std::chrono::steady_clock::now() < deadline) {
            ssize_t n = read(fd, buf, sizeof(buf) - reply.size());
            if (n > 0)
                reply.append(buf, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(milliseconds(5));
        }
        if (fd >= 0)
            close(fd);
        unlink(root().at(replyPath(pid)).c_str());
        return reply;
    }

    static int statusOf(const std::string& reply)
    {
        int32_t status = -1;
        if (reply.size() == ZUV_PACKET_SIZE)
            memcpy(&status, reply.data() + 17, sizeof(status));
        return status;
    }

    std::vector<Json::Value> events() { return tqv->records("MPEventGen"); }

    std::unique_ptr<coretest::CoreRoot> core;
    std::unique_ptr<zuvtest::TqvSim> tqv;
    coretest::FakeManager managers[3] = {coretest::FakeManager(1), coretest::FakeManager(2),
                                         coretest::FakeManager(3)};
    bool started = false;
};

TEST_F(ServerTest, GenericTestEventListsEnabledAndRunningModules)
{
    startServer();
    std::string reply = exchange(258, "708");
    ASSERT_EQ(ZUV_PACKET_SIZE, reply.size());

    // The reply packet: header length 9, payload length 8, status 0, zero elsewhere.
    std::string expected(ZUV_PACKET_SIZE, '\0');
    expected[0] = 9;
    expected[5] = 8;
    EXPECT_EQ(expected, reply);

    ASSERT_TRUE(tqv->waitForRecords("MPEventGen", 1, 5000));
    Json::Value event;
    ASSERT_TRUE(coretest::parseJson(events()[0]["payload"].asString(), event));
    EXPECT_EQ(708, event["ID"].asInt());
    EXPECT_EQ("ZUV-CLI", event["Source"].asString());
    EXPECT_FALSE(event.isMember("PhysicalLocation"));
    Json::Value data;
    ASSERT_TRUE(coretest::parseJson(
        "{\"EnabledResourceType\": [\"HostOSInfo\", \"StorageControllers\", "
        "\"EthernetDevices\"], \"EventInfo\": \"ZUV Test Event\", \"OperationalResourceType\": "
        "[\"HostOSInfo\", \"StorageControllers\"], \"Type\": \"Test Event\"}",
        data));
    EXPECT_EQ(data, event["VariableData"]);
}

TEST_F(ServerTest, TestEventsOfManagersGoToTheirHandlers)
{
    startServer();
    const std::string tooLong(ZUV_PAYLOAD_SIZE - 4, 'L'); // "538 " and this fill the packet
    // Nothing raised is nothing delivered: an invalid id is answered as not sent.
    const struct {
        std::string text;
        std::vector<std::pair<int, std::string>> calls;
        std::string stdoutText;
        int status;
    } cases[] = {
        {"356", {{356, "FFFFFFFFFFFFFFFF"}}, "", 0},
        {"680 0123456789ABCDEF", {{680, "0123456789ABCDEF"}}, "", 0},
        {"538", {{538, "FFFFFFFFFFFFFFFF"}}, "", 0},
        {"538 " + tooLong, {{538, tooLong}}, "", 0},
        {"999", {}, "Invalid eventId.\n", 1},
        {"no digits", {}, "Invalid eventId.\n", 1},
        {"7080", {}, "Invalid eventId.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        {
            std::lock_guard<std::mutex> lock(g_handler.lock);
            g_handler.calls.clear();
        }
        testing::internal::CaptureStdout();
        std::string reply = exchange(258, c.text);
        EXPECT_EQ(c.stdoutText, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.status, statusOf(reply));
        std::lock_guard<std::mutex> lock(g_handler.lock);
        EXPECT_EQ(c.calls, g_handler.calls);
    }

    // A type without a handler is answered as invalid.
    ZUVServer::registerTestEventHandler(3, nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, statusOf(exchange(258, "680")));
    EXPECT_EQ("Invalid eventId.\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(ZUVServer::registerTestEventHandler(1, recordingHandler));
    EXPECT_FALSE(ZUVServer::registerTestEventHandler(4, recordingHandler));
    EXPECT_TRUE(tqv->waitForRecords("MPEventGen", 4, 5000));
    EXPECT_EQ(4u, events().size());
}

TEST_F(ServerTest, TestRepliesSayWhetherTheEventReachedTheTqv)
{
    startServer();
    Json::Value refused;
    refused["completionCode"] = 193;
    const struct {
        const char* what;
        std::string text;
        bool gateOpen;
        Json::Value misbehaviour;
        int status;
        int recorded; // new transfers at the TQV; -1: not checked
    } cases[] = {
        {"generic, delivered", "708", true, Json::Value(), 0, 1},
        {"generic, refused by the TQV", "708", true, refused, 1, -1},
        {"manager's, refused by the TQV", "538", true, refused, 1, -1},
        {"dropped before the first push", "538", false, Json::Value(), 1, 0},
        {"passes before the first push", "356", false, Json::Value(), 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zuvJsonAggregator::firstInventoryPushComplete = c.gateOpen;
        if (c.misbehaviour.isNull())
            tqv->clearMisbehaviour();
        else
            tqv->setMisbehaviour(c.misbehaviour);
        size_t before = events().size();
        EXPECT_EQ(c.status, statusOf(exchange(258, c.text)));
        if (c.recorded > 0) {
            EXPECT_TRUE(tqv->waitForRecords("MPEventGen", before + c.recorded, 5000));
        }
        if (c.recorded >= 0) {
            EXPECT_EQ(before + c.recorded, events().size());
        }
    }
    tqv->clearMisbehaviour();
    zuvJsonAggregator::firstInventoryPushComplete = true;
}

// An event document with every member the client checks; extra goes after "ID".
std::string document(const std::string& id, const std::string& extra = "")
{
    return "{\"EventTime\": \"t\", \"HostName\": \"esx1\", \"ID\": " + id + extra +
           ", \"IPv4Addresses\": [], \"OSType\": \"o\", \"OSVersion\": \"v\", \"Source\": "
           "\"ZUV\"}";
}

std::string forwarded(const std::string& id, const std::string& extra = "")
{
    return "{\"EventTime\":\"t\",\"HostName\":\"esx1\",\"ID\":" + id +
           ",\"IPv4Addresses\":[],\"OSType\":\"o\",\"OSVersion\":\"v\"" + extra +
           ",\"Source\":\"ZUV-CLI\"}";
}

TEST_F(ServerTest, DocumentsAreForwardedWithTheirSource)
{
    startServer();
    const std::string location = ", \"PhysicalLocation\": \"0123456789ABCDEF\"";
    // Documents the client's checks let through are forwarded with "Source" "ZUV-CLI";
    // any other is refused with status 2 and nothing reaches the TQV.
    const struct {
        int code;
        std::string text;
        std::string forwarded; // empty: refused
    } cases[] = {
        {256, document("538"), forwarded("538")},
        {257, document("708"), forwarded("708")},
        {999, document("356"), forwarded("356")},
        {256, document("678", location),
         forwarded("678", ",\"PhysicalLocation\":\"0123456789ABCDEF\"")},
        {256, document("12345"), forwarded("12345")}, // an id without a handler type
        {256, document("678"), ""},                   // type 3 without "PhysicalLocation"
        {256, document("\"538\""), ""},
        {256, document("-1"), ""},
        {256, "{\"ID\": 538, \"HostName\": \"esx1\", \"Source\": \"ZUV\"}", ""},
        {257, "{\"ID\": 538, \"HostName\": \"esx1\"}", ""},
        {999, "{\"b\": 1, \"a\": 2}", ""},
        {256, "{\"ID\": 708}", ""},
        {256, "[1, 2, 3]", ""},
        {256, "\"text\"", ""},
        {256, "not json", ""},
        {256, "", ""},
        {256, std::string(3000, '[') + std::string(3000, ']'), ""},
    };
    size_t count = 0;
    int refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        int status = statusOf(exchange(c.code, c.text));
        if (c.forwarded.empty()) {
            EXPECT_EQ(2, status);
            ++refused;
            continue;
        }
        EXPECT_EQ(0, status);
        ASSERT_TRUE(tqv->waitForRecords("MPEventGen", ++count, 5000));
        EXPECT_EQ(c.forwarded, events().back()["payload"].asString());
    }
    EXPECT_EQ(count, events().size());
    EXPECT_EQ(refused, core->countLogLines("Nothing is sent to the TQV."));

    // A failed transfer is reported as not sent; a test request after it is sent.
    Json::Value control;
    control["completionCode"] = 193;
    tqv->setMisbehaviour(control);
    EXPECT_EQ(1, statusOf(exchange(256, document("538"))));
    tqv->clearMisbehaviour();
    EXPECT_EQ(0, statusOf(exchange(258, "708")));
}

TEST_F(ServerTest, RepliesNobodyTakesAreDroppedAndServingGoesOn)
{
    startServer();
    // No reply FIFO at all.
    sendRequest(258, "999", 41001);
    // A regular file where the reply FIFO should be: left as it is.
    root().write(replyPath(41002), "keep");
    sendRequest(258, "999", 41002);
    // A symbolic link to a FIFO that someone reads: not followed.
    ASSERT_TRUE(zuvCreatePipe("/var/run/elsewhere"));
    int other = open(root().at("/var/run/elsewhere").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_EQ(0, symlink("elsewhere", root().at(replyPath(41003)).c_str()));
    sendRequest(258, "999", 41003);
    // A client that made its FIFO and never opens it.
    ASSERT_TRUE(zuvCreatePipe(replyPath(41004).c_str()));
    sendRequest(258, "999", 41004);
    // A client that opens its FIFO and never reads.
    ASSERT_TRUE(zuvCreatePipe(replyPath(41005).c_str()));
    int idle = open(root().at(replyPath(41005)).c_str(), O_RDONLY | O_NONBLOCK);
    sendRequest(258, "999", 41005);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, statusOf(exchange(258, "999"))); // answered: nothing to deliver
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    EXPECT_EQ("keep", zuvtest::readFile(root().at(replyPath(41002))));
    char byte;
    EXPECT_EQ(0, read(other, &byte, 1)) << "nothing reached the link's target";
    close(other);
    close(idle);
}

TEST_F(ServerTest, StopWhileARequestIsHandledAnswersItFirst)
{
    startServer();
    {
        std::lock_guard<std::mutex> lock(g_handler.lock);
        g_handler.calls.clear();
        g_handler.hold = true;
        g_handler.entered = false;
    }
    auto client = std::async(std::launch::async, [this] { return exchange(258, "356"); });
    {
        std::unique_lock<std::mutex> lock(g_handler.lock);
        ASSERT_TRUE(g_handler.cond.wait_for(lock, std::chrono::seconds(5),
                                            [] { return g_handler.entered; }));
    }
    // A second request waits in the FIFO behind the held one, so that it is ready
    // together with the stop byte when the first is done: it is served as well.
    const int second = 41030;
    int secondReply = sendAsClient(258, "538", second);
    auto stopper = std::async(std::launch::async, [this] { stopServer(); });
    EXPECT_EQ(std::future_status::timeout, stopper.wait_for(milliseconds(100)));
    {
        std::lock_guard<std::mutex> lock(g_handler.lock);
        g_handler.hold = false;
        g_handler.cond.notify_all();
    }
    EXPECT_EQ(0, statusOf(client.get()));
    EXPECT_EQ(0, statusOf(awaitReply(secondReply, second)));
    ASSERT_EQ(std::future_status::ready, stopper.wait_for(std::chrono::seconds(5)));
    stopper.get();
    EXPECT_FALSE(isFifo("/var/run/kvozuv"));
    started = false;
    std::lock_guard<std::mutex> lock(g_handler.lock);
    const std::vector<std::pair<int, std::string>> served = {{356, "FFFFFFFFFFFFFFFF"},
                                                             {538, "FFFFFFFFFFFFFFFF"}};
    EXPECT_EQ(served, g_handler.calls);
}

TEST_F(ServerTest, ClientsQueuedAtTheStopAreAnsweredNotSent)
{
    const std::string cli = zuvtest::buildDir() + "/cli/zuvCli";
    if (access(cli.c_str(), X_OK) != 0)
        GTEST_SKIP() << "zuvCli is not built";
    startServer();
    {
        std::lock_guard<std::mutex> lock(g_handler.lock);
        g_handler.hold = true;
        g_handler.entered = false;
    }
    const std::string fifo = root().at("/var/run/kvozuv");
    zuvtest::ChildProcess clients[4];
    auto output = [this](int i) { return root().at("/var/run/cli" + std::to_string(i) + ".out"); };
    ASSERT_LT(0, clients[0].start({cli, "-t", "356"}, {}, output(0)));
    {
        std::unique_lock<std::mutex> lock(g_handler.lock);
        ASSERT_TRUE(g_handler.cond.wait_for(lock, std::chrono::seconds(10),
                                            [] { return g_handler.entered; }));
    }
    // Three requests wait in the FIFO when the stop comes, queued one after the other:
    // the first of them is ready together with the stop byte and is served, the other
    // two are answered unserved.
    int peek = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, peek);
    for (int i = 1; i < 4; ++i) {
        ASSERT_LT(0, clients[i].start({cli, "-t", "356"}, {}, output(i)));
        EXPECT_TRUE(zuvtest::waitFor(
            [&] {
                int queued = 0;
                return ioctl(peek, FIONREAD, &queued) == 0 && queued == i * 4096;
            },
            10000));
    }
    close(peek);
    auto stopper = std::async(std::launch::async, [this] { stopServer(); });
    EXPECT_EQ(std::future_status::timeout, stopper.wait_for(milliseconds(100)));
    {
        std::lock_guard<std::mutex> lock(g_handler.lock);
        g_handler.hold = false;
        g_handler.cond.notify_all();
    }

    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(clients[i].wait(10000));
        EXPECT_EQ(0, clients[i].exitStatus()) << zuvtest::readFile(output(i));
    }
    auto served = std::chrono::steady_clock::now();
    for (int i = 2; i < 4; ++i) {
        SCOPED_TRACE("queued client " + std::to_string(i));
        ASSERT_TRUE(clients[i].wait(5000));
        EXPECT_EQ(2, clients[i].exitStatus());
        EXPECT_EQ("zuvCli: Test Event couldn't be sent to TQV. Please check logs for details.\n",
                  zuvtest::readFile(output(i)));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - served, std::chrono::seconds(1));
    ASSERT_EQ(std::future_status::ready, stopper.wait_for(std::chrono::seconds(5)));
    stopper.get();
    started = false;
    EXPECT_EQ(2, core->countLogLines("not served: the server is stopping."));
    std::lock_guard<std::mutex> lock(g_handler.lock);
    EXPECT_EQ(2u, g_handler.calls.size()); // the last two queued requests were not handled
}

TEST_F(ServerTest, BytesThatAreNoWholePacketAreRefusedAtOnce)
{
    zuvTestHook::setWaitDivisor(1); // no fixed wait may join the parts
    startServer();
    const int pid = 41010;
    ASSERT_TRUE(zuvCreatePipe(replyPath(pid).c_str()));
    int reader = open(root().at(replyPath(pid)).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_LE(0, reader);
    const std::string fifo = root().at("/var/run/kvozuv");
    const std::string packet = zuvtest::requestPacket(256, document("538"), pid);
    const char* refusal = "did not come as one 4096-byte packet refused";

    // Replies that reach the reply FIFO within waitMs, by status.
    auto replies = [&](int waitMs) {
        std::vector<int> statuses;
        std::string bytes;
        char buf[ZUV_PACKET_SIZE];
        auto deadline = std::chrono::steady_clock::now() + milliseconds(waitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = read(reader, buf, sizeof(buf));
            if (n > 0)
                bytes.append(buf, static_cast<size_t>(n));
            else
                std::this_thread::sleep_for(milliseconds(5));
        }
        for (size_t at = 0; at + ZUV_PACKET_SIZE <= bytes.size(); at += ZUV_PACKET_SIZE)
            statuses.push_back(statusOf(bytes.substr(at, ZUV_PACKET_SIZE)));
        return statuses;
    };

    // Each part is one refused request; only a part that reaches as far as the process
    // id names this client (the later parts name whatever their bytes 9 to 12 say).
    const struct {
        const char* what;
        std::vector<std::string> parts; // each written once the one before is refused,
                                        // or half a second after it
        std::vector<int> replies;
    } cases[] = {
        {"one byte", {"x"}, {}},
        {"header and process id only", {packet.substr(0, 13)}, {1}},
        {"a packet in two parts", {packet.substr(0, 100), packet.substr(100)}, {1}},
        {"three parts short of a packet",
         {packet.substr(0, 17), packet.substr(17, 50), packet.substr(67, 1000)},
         {1}},
    };
    int refused = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& part : c.parts) {
            ASSERT_TRUE(zuvtest::writeRawToFifo(fifo, part));
            ++refused;
            zuvtest::waitFor([&] { return core->countLogLines(refusal) >= refused; }, 500);
        }
        ASSERT_TRUE(
            zuvtest::waitFor([&] { return core->countLogLines(refusal) >= refused; }, 5000));
        EXPECT_EQ(c.replies, replies(300));
        EXPECT_EQ(refused, core->countLogLines(refusal));
    }

    // Random bytes come as whole packets of garbage: each refused by the checks.
    ASSERT_TRUE(zuvtest::writeRawToFifo(fifo, zuvtest::randomBytes(16 * 1024, 7)));
    // Served after them: 999 raises nothing, which its reply says.
    EXPECT_EQ(1, statusOf(exchange(258, "999")));
    EXPECT_EQ(refused, core->countLogLines(refusal));
    EXPECT_TRUE(events().empty());
    close(reader);
    unlink(root().at(replyPath(pid)).c_str());
}

TEST_F(ServerTest, StrayBytesDoNotSwallowTheNextPacket)
{
    zuvTestHook::setWaitDivisor(1); // no fixed wait may join the stray bytes to the packet
    startServer();
    ASSERT_TRUE(
        zuvtest::writeRawToFifo(root().at("/var/run/kvozuv"), zuvtest::randomBytes(100, 3)));
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(0, statusOf(exchange(258, "708")));
    ASSERT_TRUE(tqv->waitForRecords("MPEventGen", 1, 5000));
    EXPECT_EQ(1, core->countLogLines("Request of 100 bytes that did not come as one"));
}

TEST_F(ServerTest, StopComesThroughAFloodOfRequests)
{
    startServer();
    // Documents that each take a transfer keep the FIFO full while the stop comes.
    zuvtest::FifoFlood flood(root().at("/var/run/kvozuv"),
                             zuvtest::requestPacket(256, document("538"), 41020));
    ASSERT_TRUE(zuvtest::waitFor([&] { return tqv->records().size() >= 2; }, 10000));
    auto stopper = std::async(std::launch::async, [this] { stopServer(); });
    bool stopped = stopper.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    flood.stop(); // lets a server that missed the stop end, so the test ends either way
    stopper.get();
    EXPECT_TRUE(stopped) << "the server kept serving the flood after the stop";
    EXPECT_FALSE(isFifo("/var/run/kvozuv"));
}

TEST_F(ServerTest, StartAndStopCornerCases)
{
    // A stop right after the start still ends the thread.
    ZUVServer().initializeZUVServer();
    auto stopper = std::async(std::launch::async, [] { ZUVServer().stopZUVServer(); });
    ASSERT_EQ(std::future_status::ready, stopper.wait_for(std::chrono::seconds(5)));
    EXPECT_FALSE(isFifo("/var/run/kvozuv"));
    // A second stop, with no server running, returns at once.
    ZUVServer().stopZUVServer();

    // A plain file in the request FIFO's place is replaced, and the server serves. The
    // FIFO is open to every local user: with the umask cleared its mode shows whole.
    root().write("/var/run/kvozuv", "stale");
    mode_t savedMask = umask(0);
    startServer();
    umask(savedMask);
    struct stat st;
    ASSERT_EQ(0, stat(root().at("/var/run/kvozuv").c_str(), &st));
    EXPECT_EQ(0666u, st.st_mode & 0777);
    EXPECT_EQ(1, statusOf(exchange(258, "999"))); // answered: nothing to deliver
}

class TestModeServerTest : public ServerTest {
protected:
    std::string cliMode() const override { return "Test"; }
};

TEST_F(TestModeServerTest, OnlyTheGenericTestEventIsServed)
{
    startServer();
    const struct {
        int code;
        std::string text;
        int status;
    } cases[] = {
        {256, "{\"ID\": 538, \"HostName\": \"esx1\"}", 1},
        {257, "{\"ID\": 538, \"HostName\": \"esx1\"}", 1},
        {258, "356", 1},
        {258, "538 0123456789ABCDEF", 1},
        {258, "7080", 1},
        {258, "708", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.status, statusOf(exchange(c.code, c.text)));
    }
    ASSERT_TRUE(tqv->waitForRecords("MPEventGen", 1, 5000));
    EXPECT_EQ(1u, events().size()); // only the 708
    std::lock_guard<std::mutex> lock(g_handler.lock);
    EXPECT_TRUE(g_handler.calls.empty());
    EXPECT_EQ(5, core->countLogLines("Request refused in CLI test mode"));
}

} // namespace
