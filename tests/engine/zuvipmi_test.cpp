/*
 * Exercises ipmi::IPMIUtils over a Unix socket at /dev/ipmi0 under a temporary host root, without
 * real hardware. Two peers answer on it: FakeController keeps the raw request bytes, so tests can
 * check the fragment layout, and TqvSim reassembles transfers and can be told to misbehave. The
 * root, the log files and the wait divisor are shared by the whole process, so the fixture clears
 * the device and simulator directories, rescales waits and notes the log size before each test.
 * Tests must start their peer before creating the IPMIUtils object, except where a missing device
 * is the point.
 */
#include "engine/zuvipmi.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "tests/support/testRoot.h"
#include "tests/support/tqvSim.h"

namespace {

using ipmi::uchar;
using Clock = std::chrono::steady_clock;

constexpr const char* kLog = "/var/log/zuv/zuv.log";
constexpr const char* kDebugLog = "/var/log/zuv/zuv-debug.log";

// One host root for the whole process: the logger is created once per process and
// keeps the log file of the root it first saw.
class IpmiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The stand-in modprobe and mknod come first on PATH, whatever the runner set.
        std::string path = zuvtest::sourceDir() + "/tests/support/bin";
        // With no earlier PATH nothing is appended, not even the colon, since an empty PATH entry
        // would mean the current directory.
        if (const char* old = getenv("PATH"))
            path += std::string(":") + old;
        setenv("PATH", path.c_str(), 1);
        root = new zuvtest::TestRoot();
        // Must be in place before the first code that logs. The debug log is switched on because
        // several tests look for their evidence there and not in the main log.
        root->write("/etc/config/kvo/zuv/zuv.conf",
                    R"({"LoggingLevel": "Info", "EnableDebugLog": "true",
                        "ZUVLogLocation": "/var/log/zuv/zuv.log",
                        "DebugLogLocation": "/var/log/zuv/zuv-debug.log"})");
    }
    void TearDown() override
    {
        // The pointer is cleared as well, so IpmiTest::at() and rootPath() are usable only between
        // this environment's SetUp and TearDown.
        delete root;
        root = nullptr;
    }
    static zuvtest::TestRoot* root;
};
zuvtest::TestRoot* IpmiEnvironment::root = nullptr;
::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new IpmiEnvironment);

// Gives each test an empty device directory and a private view of the shared main log. The divisor
// set here is the default; tests that need other timings override it in their body.
class IpmiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zuvTestHook::setWaitDivisor(10); // 500 ms pause -> 50 ms, 5 s bound -> 500 ms
        // The error_code overloads report a missing path through ec and do not throw, so the first
        // test, which has nothing to remove, passes through here too.
        std::error_code ec;
        std::filesystem::remove_all(at("/simhost"), ec);
        std::filesystem::remove_all(at("/dev"), ec);
        std::filesystem::remove(at("/proc/devices"), ec);
        // The main log keeps growing from test to test, so its present size marks where this
        // test's lines will start.
        m_logOffset = zuvtest::readFile(at(kLog)).size();
    }
    // The divisor is process-wide state. Resetting it here also undoes the values that single
    // tests set for themselves.
    void TearDown() override { zuvTestHook::setWaitDivisor(1); }

    static std::string at(const std::string& p) { return IpmiEnvironment::root->at(p); }
    static std::string rootPath() { return IpmiEnvironment::root->path(); }

    // Main log lines written since the test began.
    std::string newLog() const { return zuvtest::readFile(at(kLog)).substr(m_logOffset); }

    // Byte offset into the main log, not a line count; newLog() cuts the file at this point.
    size_t m_logOffset = 0;
};

// ---------------------------------------------------------------------------
// A scripted controller on the IPMI socket that keeps every request's bytes, for
// checks of the exact fragment layout.
class FakeController {
public:
    // One request as received: data holds the bytes after the 4-byte socket header, so its index 0
    // is the first byte of the fragment.
    struct Request {
        uchar netfn;
        uchar cmd;
        std::string data;
    };
    // Socket, listener and stop pipe are all set up before the thread starts. A client may
    // therefore connect as soon as the constructor returns: the connection waits in the backlog
    // until serve() accepts it.
    explicit FakeController(const std::string& path) : m_path(path)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        m_listen = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        memcpy(sa.sun_path, path.c_str(), path.size());
        bind(m_listen, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
        listen(m_listen, 4);
        if (pipe(m_stop) != 0)
            ADD_FAILURE() << "pipe";
        m_thread = std::thread([this] { serve(); });
    }
    // The byte is written but not read by the thread, so the pipe stays readable: it ends
    // serveConnection() first and then the poll in serve(). Descriptors are closed after the join
    // because the thread still polls them until then. The unlink lets the next fake bind the same
    // path, as the loop over payload sizes needs.
    ~FakeController()
    {
        char c = 1;
        if (write(m_stop[1], &c, 1) != 1)
            ADD_FAILURE() << "stop";
        m_thread.join();
        close(m_listen);
        close(m_stop[0]);
        close(m_stop[1]);
        unlink(m_path.c_str());
    }
    // Returns a copy taken under the lock, so a test can walk through it while the server thread
    // goes on appending.
    std::vector<Request> requests()
    {
        std::lock_guard<std::mutex> g(m_mutex);
        return m_requests;
    }
    // How the fake writes its answers: whole, cut in parts with pauses between
    // them, or longer than any receive area (padded after the answer).
    enum class Shape { Whole, InParts, Oversized };
    void setShape(Shape shape) { m_shape.store(shape); }
    // The handle the fake hands out after fragment n.
    static uint16_t handleAfter(size_t n) { return static_cast<uint16_t>(0xA1B2 + 0x0101 * n); }

private:
    // A stream socket may hand over fewer bytes than asked for, hence the loop. Each read is
    // capped at what is still lacking, so bytes of a following request stay in the socket. End of
    // stream and read errors both give false.
    bool readExact(int fd, std::string& out, size_t n)
    {
        out.clear();
        char buf[512];
        while (out.size() < n) {
            ssize_t r = read(fd, buf, std::min(sizeof(buf), n - out.size()));
            if (r <= 0)
                return false;
            out.append(buf, static_cast<size_t>(r));
        }
        return true;
    }
    // Answers requests on one connection until the peer closes it, an I/O error occurs or the stop
    // pipe becomes readable. A request is netfn, cmd, a two-byte length with the low byte first,
    // then that many data bytes.
    void serveConnection(int fd)
    {
        for (;;) {
            struct pollfd p[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents)
                return;
            std::string head, data;
            if (!readExact(fd, head, 4))
                return;
            // The casts to uchar prevent sign extension: a length byte of 200 held in a signed
            // char would otherwise count as -56. A 60-byte fragment arrives as 60, 0.
            size_t len = static_cast<uchar>(head[2]) | (static_cast<uchar>(head[3]) << 8);
            if (!readExact(fd, data, len))
                return;
            size_t n;
            {
                // The index is taken under the same lock as the append, so it is the request's
                // position in requests(). Tests rely on this when they work out the expected
                // handle from an index.
                std::lock_guard<std::mutex> g(m_mutex);
                m_requests.push_back(
                    {static_cast<uchar>(head[0]), static_cast<uchar>(head[1]), data});
                n = m_requests.size() - 1;
            }
            // The first request gets 0xA1B2, sent as B2 A1, and the second 0xA2B3. Both bytes
            // differ from each other and change at each step, so a swapped or stale handle shows
            // up.
            uint16_t h = handleAfter(n);
            // length 5: completion code 0, status 0, next handle, exit status 0
            std::string reply = {
                5, 0, 0, 0, static_cast<char>(h & 0xFF), static_cast<char>(h >> 8), 0};
            Shape shape = m_shape.load();
            // Only the length and the tail change: 5 + 400 = 405 is 0x0195, sent as 95 01. The
            // real answer stays in front, so a reader that leaves the padding unread would take it
            // for the start of the next answer.
            if (shape == Shape::Oversized) {
                reply[0] = static_cast<char>((5 + 400) & 0xFF);
                reply[1] = static_cast<char>((5 + 400) >> 8);
                reply.append(400, '\x55');
            }
            std::vector<std::string> parts = {reply};
            // The seven bytes are split 1, 2 and 4: the first cut falls inside the length field,
            // the second just after the completion code. With 30 ms after each part, an answer
            // still arrives well within the 500 ms bound.
            if (shape == Shape::InParts)
                parts = {reply.substr(0, 1), reply.substr(1, 2), reply.substr(3)};
            for (const std::string& part : parts) {
                if (write(fd, part.data(), part.size()) != static_cast<ssize_t>(part.size()))
                    return;
                if (shape == Shape::InParts)
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
    }
    // Serves one connection at a time; another client waits in the backlog until the current one
    // closes. When a stop ends serveConnection(), the next poll here sees the same unread byte and
    // returns.
    void serve()
    {
        for (;;) {
            struct pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0 || p[1].revents)
                return;
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            serveConnection(fd);
            close(fd);
        }
    }

    std::string m_path;
    int m_listen = -1;
    // Element 0 is polled by the server thread, element 1 is written by the destructor.
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
    // Guards m_requests, which the server thread fills while the test thread copies it.
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::atomic<Shape> m_shape{Shape::Whole};
};

// The sizes sit on both sides of the fragment limits. With its closing NUL a payload of 32
// characters makes 33 bytes and just fills the first fragment, while 33 characters need a second.
// 89 characters make 90 = 33 + 57, and 90 need a third. For 300, the 268 bytes after the first
// fragment take five more.
TEST_F(IpmiTest, FragmentLayoutsCarryHeaderPayloadAndChainedHandles)
{
    const struct {
        size_t chars;
        size_t fragments;
    } cases[] = {{5, 1}, {32, 1}, {33, 2}, {56, 2}, {57, 2}, {89, 2}, {90, 3}, {300, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE("payload of " + std::to_string(c.chars) + " characters");
        FakeController fake(at("/dev/ipmi0"));
        std::string payload;
        for (size_t i = 0; i < c.chars; ++i)
            payload.push_back(static_cast<char>('a' + i % 26));
        // Values that no answer of the fake contains as a status, so any write to the outputs
        // would be noticed, even one of zero.
        uchar status = 0x77, exitStatus = 0x66;
        {
            ipmi::IPMIUtils handle;
            EXPECT_EQ(1, handle.TQV_CLI_Exec("WriteInventory", payload, &status, &exitStatus));
        }
        // A completed transfer leaves the caller's outputs alone.
        EXPECT_EQ(0x77, status);
        EXPECT_EQ(0x66, exitStatus);

        auto reqs = fake.requests();
        ASSERT_EQ(c.fragments, reqs.size());
        const size_t total = c.chars + 1;
        // The closing NUL is part of the transfer and of the announced total, so the comparison
        // below has to include it.
        std::string sent = payload + std::string(1, '\0');
        size_t off = 0;
        for (size_t i = 0; i < reqs.size(); ++i) {
            SCOPED_TRACE("fragment " + std::to_string(i + 1));
            const std::string& d = reqs[i].data;
            EXPECT_EQ(0x3A, reqs[i].netfn);
            EXPECT_EQ(0x80, reqs[i].cmd);
            // Fragments have a fixed size: 27 header bytes and 33 of payload in the first, 3 and
            // 57 in later ones. It is an ASSERT because the indexing below needs all 60 bytes.
            ASSERT_EQ(60u, d.size());
            size_t start, room;
            if (i == 0) {
                EXPECT_EQ(0, d[0]);
                EXPECT_EQ(0, d[1]);
                EXPECT_EQ(20, d[2]);
                EXPECT_EQ(std::string("WriteInventory") + std::string(6, '\0'), d.substr(3, 20));
                // The total is a four-byte number, low byte first: 300 characters plus the NUL
                // give 301 = 0x012D, sent as 2D 01 00 00.
                EXPECT_EQ(total, static_cast<size_t>(static_cast<uchar>(d[23]) |
                                                     (static_cast<uchar>(d[24]) << 8) |
                                                     (static_cast<uchar>(d[25]) << 16) |
                                                     (static_cast<uchar>(d[26]) << 24)));
                start = 27;
                room = 33;
            } else {
                uint16_t h = FakeController::handleAfter(i - 1);
                EXPECT_EQ(static_cast<char>(h & 0xFF), d[0]);
                EXPECT_EQ(static_cast<char>(h >> 8), d[1]);
                EXPECT_EQ(0, d[2]);
                start = 3;
                room = 57;
            }
            // For 90 characters (91 bytes) the chunks are 33, 57 and 1; the last fragment must
            // then end in 56 zero bytes, which the check two lines down covers.
            size_t chunk = std::min(room, total - off);
            EXPECT_EQ(sent.substr(off, chunk), d.substr(start, chunk));
            EXPECT_EQ(std::string(room - chunk, '\0'), d.substr(start + chunk));
            off += chunk;
        }
        EXPECT_EQ(total, off);
    }
}

TEST_F(IpmiTest, AnswersInPartsOrLongerThanTheAreaKeepTheStreamInStep)
{
    // One fake serves both shapes, so its request list and handle sequence run on from the first
    // transfer into the second.
    FakeController fake(at("/dev/ipmi0"));
    std::string payload(150, 'p'); // several fragments
    for (auto shape : {FakeController::Shape::InParts, FakeController::Shape::Oversized}) {
        SCOPED_TRACE(static_cast<int>(shape));
        fake.setShape(shape);
        // Marks where this transfer starts. 150 characters and the NUL make four fragments (33 +
        // 57 + 57 + 4), and the one at index before is skipped in the loop below because a first
        // fragment carries no earlier handle.
        size_t before = fake.requests().size();
        uchar status = 0x77, exitStatus = 0x66;
        {
            ipmi::IPMIUtils handle;
            EXPECT_EQ(1, handle.TQV_CLI_Exec("WriteInventory", payload, &status, &exitStatus));
        }
        EXPECT_EQ(0x77, status);
        std::vector<FakeController::Request> got = fake.requests();
        ASSERT_GE(got.size(), before + 3);
        // Each fragment after the first carries the handle of the answer before it,
        // so every answer was read whole and in its turn.
        for (size_t i = before + 1; i < got.size(); ++i) {
            uint16_t h = FakeController::handleAfter(i - 1);
            EXPECT_EQ(static_cast<char>(h & 0xFF), got[i].data[0]);
            EXPECT_EQ(static_cast<char>(h >> 8), got[i].data[1]);
        }
    }
}

// The name field is 20 bytes and the last one stays NUL, so S is the final letter sent. The
// transfer still succeeds with the shortened name. The payload "x" and its NUL fit one fragment.
TEST_F(IpmiTest, LongCommandNameIsCutToNineteenCharacters)
{
    FakeController fake(at("/dev/ipmi0"));
    uchar status = 0, exitStatus = 0;
    ipmi::IPMIUtils handle;
    EXPECT_EQ(1, handle.TQV_CLI_Exec("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "x", &status, &exitStatus));
    auto reqs = fake.requests();
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(std::string("ABCDEFGHIJKLMNOPQRS") + std::string(1, '\0'),
              reqs[0].data.substr(3, 20));
}

// The null status pointer is refused before anything is sent, which gives -1 where a started
// transfer gives 1.
TEST_F(IpmiTest, TransferWithoutStatusPlaceIsNotStarted)
{
    FakeController fake(at("/dev/ipmi0"));
    ipmi::IPMIUtils handle;
    uchar exitStatus = 0;
    EXPECT_EQ(-1, handle.TQV_CLI_Exec("MPEventGen", "{}", nullptr, &exitStatus));
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_NE(std::string::npos, newLog().find("Provided command / arguments is not valid"));
}

// ---------------------------------------------------------------------------
// Against the simulator.

std::string jsonPayload(size_t chars)
{
    // The opening part is 20 characters and the closing part 2, so the result has exactly the
    // requested length from 22 upwards.
    std::string s = "{\"ID\":\"708\",\"Text\":\"";
    // The letter follows from the position, so a lost, repeated or swapped fragment changes the
    // text that the simulator records.
    while (s.size() < chars - 2)
        s.push_back(static_cast<char>('A' + s.size() % 26));
    return s + "\"}";
}

TEST_F(IpmiTest, DeliveredTransferIsRecordedAndPausesAfterwards)
{
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    std::string payload = jsonPayload(1000);
    ipmi::IPMIUtils caller;
    auto t0 = Clock::now();
    // TQV_CLI_Cmd_Execution returns 0 on delivery, unlike TQV_CLI_Exec, which returns 1.
    EXPECT_EQ(0, caller.TQV_CLI_Cmd_Execution("MPEventGen", payload));
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50)); // the scaled 500 ms pause

    auto recs = sim.records();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ("MPEventGen", recs[0]["command"].asString());
    EXPECT_EQ(payload, recs[0]["payload"].asString());
    // One first fragment plus the rest rounded up to units of 57: 1001 - 33 = 968, and (968 + 56)
    // / 57 = 17, so 18 in all.
    EXPECT_EQ(1 + (1001 - 33 + 56) / 57, recs[0]["fragments"].asInt());
    EXPECT_TRUE(sim.rejected().empty());
    EXPECT_NE(std::string::npos, zuvtest::readFile(at("/var/log/zuv/zuv-debug.log"))
                                     .find("Command to be executed on TQV : MPEventGen {"));
}

// Covers both ends of the range: statuses 1 and 2 let the transfer finish, while the ones above 2
// stop it at whichever fragment they come. Statuses with a text of their own are logged with it,
// and 7, 9 and 255 share the general failure line.
TEST_F(IpmiTest, StatusAboveTwoEndsTheTransferWithItsMessage)
{
    const struct {
        int status;
        int atFragment;
        int result; // of TQV_CLI_Cmd_Execution
        const char* message;
    } cases[] = {
        {5, 2, 1,
         "Transfer Status is 0x5[Provided command not supported] and Cmd Exit Status is 0x7"},
        {3, 1, 1, "Transfer Status is 0x3[Error in index] and Cmd Exit Status is 0x7"},
        {4, 3, 1, "Transfer Status is 0x4[Cli entries full] and Cmd Exit Status is 0x7"},
        {6, 1, 1,
         "Transfer Status is 0x6[Memory could not be allocated] and Cmd Exit Status is 0x7"},
        {8, 2, 1,
         "Transfer Status is 0x8[Request command length exceeded] and Cmd Exit Status is 0x7. "
         "Payload size:200"},
        {7, 1, 1, "TQV Cli Command Execution failed"},
        {9, 2, 1, "TQV Cli Command Execution failed"},
        {255, 2, 1, "TQV Cli Command Execution failed"},
        {1, 2, 0, nullptr}, // 1 and 2 let the transfer go on
        {2, 1, 0, nullptr},
    };
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    std::string payload = jsonPayload(200); // four fragments
    // The simulator's records add up over all cases, so this is the expected running total; a
    // stopped transfer must not raise it.
    size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status) + " at fragment " +
                     std::to_string(c.atFragment));
        Json::Value control;
        control["transferStatus"] = c.status;
        control["exitStatus"] = 7;
        control["atFragment"] = c.atFragment;
        sim.setMisbehaviour(control);
        // Several cases share one message, so the log is cut at this point to keep an earlier
        // case's line from satisfying a later check.
        size_t before = newLog().size();
        ipmi::IPMIUtils caller;
        EXPECT_EQ(c.result, caller.TQV_CLI_Cmd_Execution("WriteInventory", payload));
        std::string log = newLog().substr(before);
        if (c.message != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.message)) << log;
        } else {
            EXPECT_EQ(std::string::npos, log.find("[ERROR]")) << log;
            ++delivered;
        }
        EXPECT_EQ(delivered, sim.records().size());
    }
    sim.clearMisbehaviour();

    // The direct outputs: stopped after the second of four fragments.
    Json::Value control;
    control["transferStatus"] = 5;
    control["exitStatus"] = 9;
    control["atFragment"] = 2;
    sim.setMisbehaviour(control);
    // With the fixture's divisor a wrongly taken pause would last 50 ms and slip under the 400 ms
    // limit below; at full length it cannot.
    zuvTestHook::setWaitDivisor(1); // the full 500 ms pause, far above a local transfer
    ipmi::IPMIUtils handle;
    uchar status = 0, exitStatus = 0;
    auto t0 = Clock::now();
    // The return value is 1 here as well, as for a completed transfer. The difference lies in the
    // outputs, which now hold the reported 5 and 9.
    EXPECT_EQ(1, handle.TQV_CLI_Exec("WriteInventory", payload, &status, &exitStatus));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(400)); // no pause when stopped
    EXPECT_EQ(5, status);
    EXPECT_EQ(9, exitStatus);
    EXPECT_EQ(delivered, sim.records().size());
    EXPECT_TRUE(sim.rejected().empty());
}

// Whatever the fault, the caller sees one result: return value 1, an error line in the main log
// and no recorded transfer. The delay of 700 ms is chosen to exceed the scaled bound of 500 ms.
TEST_F(IpmiTest, FaultyControllerFailsTheTransferWithinTheBound)
{
    const struct {
        const char* what;
        const char* control;
        const char* debugLine; // expected in the debug log, when not null
    } cases[] = {
        {"silent controller", R"({"silent": true, "atFragment": 2})", nullptr},
        {"silent on the first fragment", R"({"silent": true})", nullptr},
        {"non-zero completion code", R"({"completionCode": 193, "atFragment": 2})", nullptr},
        // The received length counts the completion code: 3 bytes, all of them taken.
        {"response shorter than 4 bytes", R"({"shortResponse": true, "atFragment": 3})",
         "size 3, rs 4, dl 3\n"},
        {"dropped connection", R"({"dropConnection": true, "atFragment": 2})", nullptr},
        {"answer later than the bound", R"({"delayMs": 700, "atFragment": 2})", nullptr},
    };
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    std::string payload = jsonPayload(200);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value control;
        Json::CharReaderBuilder b;
        std::string errs;
        std::istringstream in(c.control);
        ASSERT_TRUE(Json::parseFromStream(b, in, &control, &errs));
        sim.setMisbehaviour(control);
        size_t before = newLog().size();
        // The debug log is a separate file, so it needs its own mark; newLog() covers the main log
        // alone.
        size_t debugBefore = zuvtest::readFile(at(kDebugLog)).size();
        ipmi::IPMIUtils caller;
        auto t0 = Clock::now();
        EXPECT_EQ(1, caller.TQV_CLI_Cmd_Execution("MPEventGen", payload));
        // The bound is 5 s, scaled to 500 ms here; well under the unscaled bound.
        EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
        EXPECT_NE(std::string::npos,
                  newLog().substr(before).find("Error occurred while executing TQV_CLI_Exec"));
        if (c.debugLine != nullptr) {
            EXPECT_NE(std::string::npos, zuvtest::readFile(at(kDebugLog))
                                             .substr(debugBefore)
                                             .find(c.debugLine));
        }
        EXPECT_TRUE(sim.records().empty());
        // Clears the fault before the next case and, after the last one, before the closing
        // transfer that has to succeed.
        sim.clearMisbehaviour();
    }
    // The simulator still serves a well-behaved transfer afterwards.
    ipmi::IPMIUtils caller;
    EXPECT_EQ(0, caller.TQV_CLI_Cmd_Execution("MPEventGen", payload));
    EXPECT_EQ(1u, sim.records().size());
}

// The first request gives up after 500 ms and the answer is due at about 800 ms. After the 500 ms
// sleep it would be waiting on an open handle, and the second request would wrongly succeed with
// it. A quick failure shows that the handle was closed.
TEST_F(IpmiTest, HandleWhoseWaitRanOutIsClosed)
{
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    Json::Value control;
    control["delayMs"] = 800;
    control["times"] = 1;
    sim.setMisbehaviour(control);
    ipmi::IPMIUtils handle;
    uchar resp[15] = {0};
    const uchar none = 0, want = 15;
    EXPECT_FALSE(handle.execute(0x06, 0x01, 0, nullptr, none, resp, want));
    // The late answer must not be taken for the next request's: the handle is closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto t0 = Clock::now();
    EXPECT_FALSE(handle.execute(0x06, 0x01, 0, nullptr, none, resp, want));
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(400)); // not another 500 ms wait
    EXPECT_NE(std::string::npos, newLog().find("No response from the IPMI device within 500 ms"));
}

TEST_F(IpmiTest, TwoThreadsTransfersNeverInterleave)
{
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    // Cuts the pause after a delivered transfer from 500 ms to 5 ms, so that ten transfers stay
    // short. The answer bound shrinks as well, from 5 s to 50 ms.
    zuvTestHook::setWaitDivisor(100);
    std::atomic<int> failures{0};
    auto worker = [&](const std::string& command, char fill) {
        for (int i = 0; i < 5; ++i) {
            // A new object per transfer, so the exclusion has to hold between separate IPMIUtils
            // objects and not just within one.
            ipmi::IPMIUtils caller;
            if (caller.TQV_CLI_Cmd_Execution(command, std::string(400, fill)) != 0)
                failures++;
        }
    };
    std::thread a(worker, "WriteInventory", 'a');
    std::thread b(worker, "MPEventGen", 'b');
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    auto recs = sim.records();
    ASSERT_EQ(10u, recs.size());
    for (const Json::Value& r : recs) {
        EXPECT_FALSE(r["overlapped"].asBool());
        // Each command has its own fill letter, so a fragment that strayed into the other transfer
        // would break the comparison of the 400 characters.
        char fill = r["command"].asString() == "WriteInventory" ? 'a' : 'b';
        EXPECT_EQ(std::string(400, fill), r["payload"].asString());
    }
    EXPECT_TRUE(sim.rejected().empty());
}

// The word is 14 letters long. After 240 filler bytes it ends exactly at byte 254 and counts;
// after 250 only its first four letters lie within that range. The text with a NUL inside is built
// with an explicit length of 18, as it would otherwise end at "abc".
TEST_F(IpmiTest, DoorBellAsksForPushOnlyWithTheExactWord)
{
    const struct {
        const char* what;
        std::string text;
        bool push;
    } cases[] = {
        {"word between other characters", "xx;WriteInventory;yy", true},
        {"lower case", "writeinventory", false},
        {"other request", "Ping", false},
        {"word at the end of 254 bytes without NUL", std::string(240, 'z') + "WriteInventory",
         true},
        {"word past the 254th byte", std::string(250, 'z') + "WriteInventory", false},
        {"word after a NUL byte", std::string("abc\0WriteInventory", 18), false},
        {"empty queue", "", false},
    };
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The empty case queues nothing but still calls checkIPMIDBRequest(), which is why seven
        // reads are expected below.
        if (!c.text.empty())
            sim.queueDoorBell(c.text);
        ipmi::IPMIUtils handle;
        EXPECT_EQ(c.push, handle.checkIPMIDBRequest());
    }
    EXPECT_EQ(7u, sim.doorBellReads().size());
    EXPECT_NE(std::string::npos, zuvtest::readFile(at("/var/log/zuv/zuv-debug.log"))
                                     .find("Return buffer from door bell: xx;WriteInventory;yy"));

    // A rejected read counts as no request.
    sim.queueDoorBell("WriteInventory");
    Json::Value control;
    // The queued text would match by itself, so the false result must come from the non-zero
    // completion code.
    control["completionCode"] = 0xC0;
    sim.setMisbehaviour(control);
    ipmi::IPMIUtils handle;
    EXPECT_FALSE(handle.checkIPMIDBRequest());
    EXPECT_NE(std::string::npos,
              newLog().find("An error occurred in checking TQV request via IPMI"));
}

TEST_F(IpmiTest, StandardQueriesReadTheirRecords)
{
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    ipmi::IPMIUtils caller;
    ipmi::_GET_DEVICE_ID id;
    // Zeroed first, so the two values checked below can only come from the answer.
    memset(&id, 0, sizeof(id));
    EXPECT_TRUE(caller.GetDeviceIdInfo(id));
    EXPECT_EQ(0x20, id.deviceId);
    EXPECT_EQ(0x02, id.ipmiVersion);
    ipmi::_GET_BMC_CAPABILITIES caps;
    EXPECT_TRUE(caller.GetCapabilities(caps));
    EXPECT_TRUE(caller.GetPartitionId(0));
}

TEST_F(IpmiTest, MissingDeviceRunsRecoveryTwiceAndFails)
{
    // The major number 243 listed for ipmidev has to turn up in the mknod lines below. The fixture
    // removes this file before each test, so it does not carry over.
    IpmiEnvironment::root->write("/proc/devices", "Character devices:\n  1 mem\n243 ipmidev\n");
    zuvTestHook::setWaitDivisor(30); // two 3 s pauses -> 200 ms
    ipmi::IPMIUtils caller;          // nothing at /dev/ipmi0: recovers, then gives up
    std::vector<std::string> expected;
    // A round is five modprobe calls in this order and then one mknod, so the log must hold
    // exactly twelve lines. It is compared before execute() is called, so both rounds have to come
    // from the constructor.
    for (int round = 0; round < 2; ++round) {
        for (const char* m :
             {"ipmi_msghandler", "ipmi_si", "ipmi_devintf", "ipmi_watchdog", "ipmi_ssif"})
            expected.push_back(std::string("modprobe ") + m);
        expected.push_back("mknod -m 0600 " + at("/dev/ipmi0") + " c 243 0");
    }
    EXPECT_EQ(expected, zuvtest::readLines(at("/simhost/recovery.log")));

    const uchar none = 0, want = 4;
    uchar resp[4];
    // The object can still be used after failed recovery: a request on it returns false.
    EXPECT_FALSE(caller.execute(0x3A, 0x81, 0, nullptr, none, resp, want));
}

// Checks the checker: other tests take an empty sim.rejected() as proof of well-formed fragments,
// which means something only if bad ones do land there. Each case sends a hand-built fragment
// directly through execute().
TEST_F(IpmiTest, SimulatorRejectsMalformedFragments)
{
    const struct {
        const char* what;
        std::function<void(uchar*)> spoil;
        size_t length;
        const char* reason;
    } cases[] = {
        {"data length 59", [](uchar*) {}, 59, "data length 59"},
        {"first fragment without its mark", [](uchar* d) { d[2] = 0; }, 60, "byte 2 = 0"},
        {"name not NUL-padded", [](uchar* d) { d[20] = 'x'; }, 60, "not NUL-padded"},
        {"unknown handle",
         [](uchar* d) {
             // A non-zero handle with byte 2 at zero makes this a continuation fragment. Its
             // handle, 0x1234, belongs to no transfer begun here.
             d[0] = 0x34;
             d[1] = 0x12;
             d[2] = 0;
         },
         60, "unknown transfer handle"},
        {"bytes behind the payload", [](uchar* d) { d[59] = 'x'; }, 60, "zero fill"},
    };
    zuvtest::TqvSim sim(rootPath());
    ASSERT_TRUE(sim.start());
    size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A valid single-fragment transfer before spoil() runs: handle 0, name mark 20, the name
        // in bytes 3 to 12 with zeros up to 22, the total in 23 to 26 and the payload from 27.
        // Hence byte 20 lies in the name's padding and byte 59 behind the payload.
        uchar d[60] = {0};
        d[2] = 20;
        memcpy(d + 3, "MPEventGen", 10);
        d[23] = 3; // "{}" and its NUL
        memcpy(d + 27, "{}", 2);
        c.spoil(d);
        ipmi::IPMIUtils handle;
        uchar resp[4] = {0};
        const uchar len = static_cast<uchar>(c.length), want = 4;
        // The exchange itself succeeds, so execute() returns true; the rejection shows in the
        // first response byte.
        EXPECT_TRUE(handle.execute(0x3A, 0x80, 0, d, len, resp, want));
        EXPECT_EQ(3, resp[0]);
        auto rejected = sim.rejected();
        // Rejections add up over the cases, one for each. The ASSERT also makes sure that back()
        // below has an element and that it is this case's.
        ASSERT_EQ(++n, rejected.size());
        EXPECT_NE(std::string::npos, rejected.back()["reason"].asString().find(c.reason));
    }
    EXPECT_TRUE(sim.records().empty());
}

} // namespace
