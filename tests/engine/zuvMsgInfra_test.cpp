/*
 * Checks how event ids are sorted into types and how one fixed-size packet travels through a FIFO,
 * both when it arrives and when either end has to give up. The pipe tests share a fixture that
 * supplies a test root and shortens the waits. A FIFO has to be created before either end uses it,
 * and where both ends must be active at once, one runs in an async task while the test thread
 * plays its peer.
 */
#include "engine/zuvMsgInfra.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "tests/support/testRoot.h"

namespace {

using Clock = std::chrono::steady_clock;

// The pipe functions take paths as the product writes them, such as fifo, while direct system
// calls here need root.at() to reach the same file under the test root.
class PipeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.mkdirs("/var/run");
        zuvTestHook::setWaitDivisor(1000); // reader 120 ms, writer 2 ms
    }
    // The divisor outlives the fixture, so it goes back to 1 even after a test has changed it
    // itself.
    void TearDown() override { zuvTestHook::setWaitDivisor(1); }

    zuvtest::TestRoot root;
    const char* fifo = "/var/run/kvozuvtest";
};

TEST(EventType, ClassifiesEveryOwnedIdAndNothingElse)
{
    // The -1 rows probe near misses: 707 and 709 sit beside 708, 682 lies between two ids of type
    // 5, and 7080 merely begins with 708.
    const struct {
        int id;
        int type;
    } cases[] = {
        {708, 1}, {434, 2},  {435, 2},  {356, 2},  {359, 2},  {360, 2},   {678, 3},
        {680, 3}, {397, 5},  {398, 5},  {538, 5},  {539, 5},  {540, 5},   {681, 5},
        {683, 5}, {383, -1}, {384, -1}, {385, -1}, {386, -1}, {388, -1},  {390, -1},
        {0, -1},  {707, -1}, {709, -1}, {-1, -1},  {682, -1}, {7080, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(c.type, getEventType(c.id));
    }
}

TEST_F(PipeTest, CreateGivesMode0666AndRefusesAnExistingPath)
{
    // Both ends' FIFOs are open to every local user: with the umask cleared the mode
    // shows whole.
    mode_t savedMask = umask(0);
    bool created = zuvCreatePipe(fifo);
    // Restored before the assertion, whose early return would otherwise leave the whole process
    // with a cleared umask.
    umask(savedMask);
    ASSERT_TRUE(created);
    struct stat before;
    ASSERT_EQ(0, stat(root.at(fifo).c_str(), &before));
    EXPECT_TRUE(S_ISFIFO(before.st_mode));
    EXPECT_EQ(0666u, before.st_mode & 0777);

    EXPECT_FALSE(zuvCreatePipe(fifo));
    struct stat after;
    ASSERT_EQ(0, stat(root.at(fifo).c_str(), &after));
    // An unchanged inode number shows that the refused call did not replace the FIFO with a new
    // one.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
}

TEST_F(PipeTest, FullPacketWithUnterminatedPayloadCrossesUnchanged)
{
    ASSERT_TRUE(zuvCreatePipe(fifo));
    _ZUV_MESSAGE_PACKET sent;
    memset(&sent, 0, sizeof(sent));
    sent.header.headerLength = 9;
    sent.header.messageCode = ZUV_MSG_JSON_TEXT;
    sent.header.payloadLength = ZUV_PAYLOAD_SIZE;
    sent.clientPID = 4711;
    memset(sent.payload, 'x', sizeof(sent.payload)); // no NUL anywhere in the payload

    auto reader = std::async(std::launch::async, [this] {
        _ZUV_MESSAGE_PACKET got;
        memset(&got, 0, sizeof(got));
        // The factor 1000 offsets the fixture's divisor, so this reader outlasts the writer's
        // retries.
        bool ok = zuvReadPipe(fifo, &got, 5000 * 1000);
        return std::make_pair(ok, std::string(reinterpret_cast<char*>(&got), sizeof(got)));
    });
    // The writer retries while the reader is not there yet.
    bool written = false;
    for (int i = 0; i < 500 && !written; ++i)
        written = zuvWritePipe(fifo, &sent);
    ASSERT_TRUE(written);
    auto result = reader.get();
    EXPECT_TRUE(result.first);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&sent), sizeof(sent)), result.second);
    // Pins the byte layout: the process id follows the 9-byte header, low byte first. 4711 is 103
    // + 18 * 256, so byte 9 holds 103 and byte 10 holds 18.
    EXPECT_EQ(4711, static_cast<int>(static_cast<unsigned char>(result.second[9])) +
                        (static_cast<unsigned char>(result.second[10]) << 8));
    EXPECT_EQ(256, static_cast<unsigned char>(result.second[3]) +
                       (static_cast<unsigned char>(result.second[4]) << 8));
}

TEST_F(PipeTest, WriterRefusesWhatIsNoListeningFifo)
{
    _ZUV_MESSAGE_PACKET packet;
    memset(&packet, 0, sizeof(packet));

    // A FIFO nobody reads: no wait without end.
    ASSERT_TRUE(zuvCreatePipe(fifo));
    auto start = Clock::now();
    EXPECT_FALSE(zuvWritePipe(fifo, &packet));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

    // Missing path.
    EXPECT_FALSE(zuvWritePipe("/var/run/nothing-here", &packet));

    // A regular file is neither written nor changed.
    root.write("/var/run/plain", "keep");
    EXPECT_FALSE(zuvWritePipe("/var/run/plain", &packet));
    EXPECT_EQ("keep", zuvtest::readFile(root.at("/var/run/plain")));

    // A symbolic link is not followed, even to a FIFO that has a reader.
    int readerFd = open(root.at(fifo).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readerFd, 0);
    ASSERT_EQ(0, symlink("kvozuvtest", root.at("/var/run/link").c_str()));
    EXPECT_FALSE(zuvWritePipe("/var/run/link", &packet));
    char byte;
    // With no writer left, an empty FIFO reads as 0 bytes; a delivered packet would give 1.
    EXPECT_EQ(0, read(readerFd, &byte, 1)); // nothing arrived
    close(readerFd);
}

TEST_F(PipeTest, ReaderThatGoesAwayMidWriteIsAFailureNotASignal)
{
    zuvTestHook::setWaitDivisor(1); // the writer's own 2 s bound
    struct sigaction dflt = {};
    dflt.sa_handler = SIG_DFL;
    struct sigaction saved;
    ASSERT_EQ(0, sigaction(SIGPIPE, &dflt, &saved)); // a stray SIGPIPE ends this test

    ASSERT_TRUE(zuvCreatePipe(fifo));
    int readerFd = open(root.at(fifo).c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readerFd, 0);
    // A non-blocking open for writing fails with ENXIO unless a reader exists, so readerFd has to
    // be opened first.
    int fillFd = open(root.at(fifo).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fillFd, 0);
    // A full FIFO: the packet has to wait for room while its reader is still there.
    char chunk[ZUV_PACKET_SIZE] = {};
    while (write(fillFd, chunk, sizeof(chunk)) > 0) {
    }
    ASSERT_EQ(EAGAIN, errno);

    auto writer = std::async(std::launch::async, [this] {
        _ZUV_MESSAGE_PACKET packet;
        memset(&packet, 0, sizeof(packet));
        return zuvWritePipe(fifo, &packet);
    });
    // Gives the writer time to open the FIFO and block, well within its 2 s bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto gone = Clock::now();
    close(readerFd); // the reader leaves: the waiting write fails with EPIPE
    EXPECT_EQ(std::future_status::ready, writer.wait_for(std::chrono::seconds(5)));
    EXPECT_FALSE(writer.get());
    // A time-out would come about 1.8 s after the close, since 200 ms of the 2 s were already
    // spent; 1.5 s tells the two failures apart.
    EXPECT_LT(Clock::now() - gone, std::chrono::milliseconds(1500)) << "not the open's time-out";

    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // A blocked SIGPIPE would not end the process but stay pending, so that case is checked
    // separately.
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
    close(fillFd);
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST_F(PipeTest, ReaderFailsWithoutAWholePacketInTime)
{
    const struct {
        const char* what;
        size_t bytes; // written by a peer that then closes; 0: no writer at all
    } cases[] = {
        {"no writer", 0},
        {"short packet", 10},
        {"one byte less than a packet", ZUV_PACKET_SIZE - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // zuvCreatePipe refuses an existing path, so the previous case's FIFO must go first.
        unlink(root.at(fifo).c_str());
        ASSERT_TRUE(zuvCreatePipe(fifo));
        auto reader = std::async(std::launch::async, [this] {
            _ZUV_MESSAGE_PACKET got;
            memset(&got, 0, sizeof(got));
            return zuvReadPipe(fifo, &got);
        });
        if (c.bytes > 0) {
            int fd = open(root.at(fifo).c_str(), O_WRONLY); // waits for the reader
            ASSERT_GE(fd, 0);
            std::string data(c.bytes, 'a');
            ASSERT_EQ(static_cast<ssize_t>(c.bytes), write(fd, data.data(), data.size()));
            // Closing the only writer gives the reader end-of-file after, say, 10 bytes, so the
            // packet can no longer be completed.
            close(fd);
        }
        EXPECT_EQ(std::future_status::ready, reader.wait_for(std::chrono::seconds(5)));
        EXPECT_FALSE(reader.get());
    }

    _ZUV_MESSAGE_PACKET got;
    EXPECT_FALSE(zuvReadPipe("/var/run/nothing-here", &got));
    // The file holds exactly one packet's worth of bytes, so its length cannot be the reason for
    // the refusal.
    root.write("/var/run/plain", std::string(ZUV_PACKET_SIZE, 'p'));
    EXPECT_FALSE(zuvReadPipe("/var/run/plain", &got));
}

} // namespace
