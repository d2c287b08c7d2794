/*
 * Carries IPMI requests to the controller behind /dev/ipmi0 and brings back its answers, through
 * the kernel driver or, when the path is a Unix socket, in small length-prefixed frames. Which of
 * the two it is gets settled when a handle opens the device, and one exchange routine then serves
 * both. Each handle owns its descriptor; once an exchange has closed it, later requests on that
 * handle fail at once. Command transfers are cut into fragments sent one exchange at a time on a
 * handle of their own, and a class-wide lock keeps them apart from the door-bell poll. The device,
 * capability and partition queries each open a short-lived handle.
 */
#include "engine/zuvipmi.h"

#include <fcntl.h>
#include <linux/ipmi.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "foundation/Logger.h"
#include "foundation/zuvDeadline.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"

namespace ipmi {

// Shared by all handles. A command transfer holds it from before its handle is opened until its
// last fragment is answered, so a door-bell poll cannot fall between two fragments.
std::mutex IPMIUtils::mlock;

namespace {

constexpr const char* kTag = "IPMI";
constexpr const char* kDevicePath = "/dev/ipmi0";

constexpr uchar kOemNetFn = 0x3A;
constexpr uchar kTransferCmd = 0x80;
constexpr uchar kDoorBellCmd = 0x81;
constexpr uchar kAppNetFn = 0x06;
constexpr uchar kGetDeviceIdCmd = 0x01;
constexpr uchar kGetCapabilitiesCmd = 0x36;
constexpr uchar kPartitionNetFn = 0x34;
constexpr uchar kGetPartitionIdCmd = 0x08;

// Each transfer request goes out at this full size; the unused tail of a short fragment stays
// zero.
constexpr size_t kFragmentBytes = 60;
// With the next constant this sets the fragment count: a 100-character payload is 101 bytes with
// its NUL and goes out as 33 + 57 + 11, three requests.
constexpr size_t kFirstPayloadBytes = 33;
constexpr size_t kNextPayloadBytes = 57;
// Longer command names are cut to this many characters without an error.
constexpr size_t kCommandNameChars = 19;
constexpr uchar kFirstFragmentMark = 20;
// Transfer statuses 0 to 2 let the next fragment go out; a higher one ends the transfer.
constexpr uchar kLastGoOnStatus = 2;
// Must stay at 255 or below, because execute() takes its lengths as uchar.
constexpr size_t kDoorBellBytes = 254;

// Receive areas of one response: data (completion code first) and address.
constexpr size_t kReceiveDataBytes = 272;
constexpr size_t kReceiveAddressBytes = 40;

// Waited after each run of the recovery commands, before the device is tried again or given up.
constexpr std::chrono::milliseconds kRecoveryPause(3000);
constexpr std::chrono::milliseconds kTransferPause(500);
// Lower limit for the response bound once the test hook has scaled it.
constexpr int kMinResponseTimeoutMs = 200;

using Clock = std::chrono::steady_clock;

// Waits until fd is readable; false when the deadline passes or poll fails.
// After an interruption the wait goes on for what is left of the deadline.
bool waitReadable(int fd, Clock::time_point deadline, bool* timedOut)
{
    *timedOut = false;
    // The remaining time is worked out anew on each pass, so repeated signals cannot stretch the
    // wait beyond the deadline.
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int rc = poll(&p, 1, zuvMsLeft(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (rc == 0) {
            *timedOut = true;
            return false;
        }
        // Hang-up and error count as readable, so that the receive that follows runs and reports
        // the actual failure.
        return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
}

// ---- Unix-socket frames (simulated controller) ----

bool socketWriteAll(int fd, const uchar* bytes, size_t len)
{
    // A stream socket may accept only part of the bytes; off marks how far the frame has gone, and
    // a partial send continues from there.
    size_t off = 0;
    while (off < len) {
        // MSG_NOSIGNAL: a controller that went away must not raise SIGPIPE here.
        ssize_t n = send(fd, bytes + off, len - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

// Sets how long one receive on the socket may block; false when it cannot be set.
bool setReceiveTimeout(int fd, int ms)
{
    struct timeval tv;
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    if (tv.tv_sec == 0 && tv.tv_usec == 0)
        tv.tv_usec = 1; // zero would mean no bound at all
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
}

// Sends one request frame: network function, command, data length as u16 LE, then the data.
// Returns 0 when the whole frame was written and -1 otherwise, so that exchange() can test it like
// the result of driverSend.
int socketSend(int fd, uchar netfn, uchar cmd, const uchar* data, size_t dataLen)
{
    uchar frame[4 + 255];
    if (dataLen > 255)
        return -1;
    frame[0] = netfn;
    frame[1] = cmd;
    frame[2] = static_cast<uchar>(dataLen & 0xFF);
    frame[3] = static_cast<uchar>((dataLen >> 8) & 0xFF);
    if (dataLen != 0)
        memcpy(frame + 4, data, dataLen);
    return socketWriteAll(fd, frame, 4 + dataLen) ? 0 : -1;
}

// Silent means that not one byte came before the deadline. Broken covers a frame that stopped
// halfway, a closed connection and any other socket error. exchange() closes the socket after
// either, but logs only silence as a warning.
enum class FrameResult { Complete, Silent, Broken };

// One response frame: length (u16 LE), then completion code and data, read with
// blocking receives bounded by the socket's receive timeout; a whole frame
// normally comes in one receive. What does not fit the receive area is read and
// dropped, so the stream stays in step. *boundChanged tells that the timeout was
// shortened for the rest of the deadline and must be set again before the next
// exchange.
FrameResult socketReceive(int fd, uchar* area, size_t areaLen, size_t* received,
                          Clock::time_point deadline, bool* boundChanged)
{
    // Room for the length field and a full receive area. A frame announcing 300 bytes is 302 long:
    // 274 land here and the last 28 go through the sink.
    uchar frame[2 + kReceiveDataBytes];
    size_t have = 0;     // bytes of the frame read so far
    size_t frameLen = 0; // 2 + m once the length is known
    for (;;) {
        uchar sink[256];
        uchar* dst;
        size_t want;
        if (frameLen == 0 || have < sizeof(frame)) {
            dst = frame + have;
            want = sizeof(frame) - have;
            // Once the length is known, a read never asks for more than the rest of this frame, so
            // it leaves the bytes of a following frame in the socket.
            if (frameLen != 0 && want > frameLen - have)
                want = frameLen - have;
        } else {
            dst = sink;
            want = frameLen - have < sizeof(sink) ? frameLen - have : sizeof(sink);
        }
        ssize_t n = recv(fd, dst, want, 0);
        if (n < 0) {
            // EAGAIN is how an expired receive timeout shows on this blocking socket. With part of
            // a frame already read the stream is out of step, hence Broken instead of Silent.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return have == 0 ? FrameResult::Silent : FrameResult::Broken;
            if (errno != EINTR)
                return FrameResult::Broken;
        } else if (n == 0) {
            return FrameResult::Broken; // the controller closed the connection
        } else {
            have += static_cast<size_t>(n);
            // The length field itself can arrive split, so it is decoded only when both bytes are
            // there. Bytes 05 00 give a frame of 2 + 5 = 7.
            if (frameLen == 0 && have >= 2)
                frameLen = 2 + (static_cast<size_t>(frame[0]) | (static_cast<size_t>(frame[1]) << 8));
            if (frameLen != 0 && have >= frameLen)
                break;
        }
        // Interrupted, or a frame in parts: go on for what is left of the deadline.
        int left = zuvMsLeft(deadline);
        // Checked before the timeout is set, since setReceiveTimeout would turn 0 into one more
        // short wait instead of ending here.
        if (left <= 0)
            return have == 0 ? FrameResult::Silent : FrameResult::Broken;
        if (!setReceiveTimeout(fd, left))
            return FrameResult::Broken;
        *boundChanged = true;
    }
    size_t m = frameLen - 2;
    // A frame of length 0 is still Complete with nothing received; exchange() then rejects it for
    // lacking a completion code.
    size_t keep = m < areaLen ? m : areaLen;
    memcpy(area, frame + 2, keep);
    *received = keep;
    return FrameResult::Complete;
}

// ---- IPMI driver character device ----

int driverSend(int fd, uchar netfn, uchar cmd, const uchar* data, size_t dataLen)
{
    // Addresses the controller itself over the system interface, at LUN 0.
    struct ipmi_system_interface_addr addr;
    memset(&addr, 0, sizeof(addr));
    addr.addr_type = IPMI_SYSTEM_INTERFACE_ADDR_TYPE;
    addr.channel = IPMI_BMC_CHANNEL;
    addr.lun = 0;

    struct ipmi_req req;
    memset(&req, 0, sizeof(req));
    req.addr = reinterpret_cast<unsigned char*>(&addr);
    req.addr_len = sizeof(addr);
    // The id is the same for each request and driverReceive does not compare it, so an answer
    // belongs to a request only by order. That is why exchange() gives up the descriptor after a
    // silent request.
    req.msgid = 0;
    req.msg.netfn = netfn;
    req.msg.cmd = cmd;
    req.msg.data_len = static_cast<unsigned short>(dataLen);
    // The kernel structure has a non-const pointer, though a send only reads the data.
    req.msg.data = dataLen != 0 ? const_cast<uchar*>(data) : nullptr;

    int rc;
    do {
        rc = ioctl(fd, IPMICTL_SEND_COMMAND, &req);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Fetches one queued response into area, completion code first. Call it once the descriptor is
// readable. *received is set only on success and never exceeds areaLen.
bool driverReceive(int fd, uchar* area, size_t areaLen, size_t* received)
{
    uchar address[kReceiveAddressBytes];
    memset(address, 0, sizeof(address));
    struct ipmi_recv recv;
    memset(&recv, 0, sizeof(recv));
    recv.addr = address;
    recv.addr_len = sizeof(address);
    recv.msg.data = area;
    recv.msg.data_len = static_cast<unsigned short>(areaLen);

    int rc;
    do {
        // The truncating variant takes an oversized message off the queue; the plain receive would
        // leave it there to be met by the next request.
        rc = ioctl(fd, IPMICTL_RECEIVE_MSG_TRUNC, &recv);
    } while (rc < 0 && errno == EINTR);
    // With truncation the driver fills the area and reports EMSGSIZE.
    if (rc < 0 && errno != EMSGSIZE)
        return false;
    size_t got = recv.msg.data_len;
    *received = got < areaLen ? got : areaLen;
    return true;
}

// Opens the device; *socketDevice tells which of the two it is, decided once here.
int openDevice(bool* socketDevice)
{
    *socketDevice = false;
    std::string path = zuvHostRoot::map(kDevicePath);
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        struct sockaddr_un sa;
        memset(&sa, 0, sizeof(sa));
        sa.sun_family = AF_UNIX;
        // The path must leave room for its terminating NUL, which the memset above has already put
        // in place.
        if (path.size() >= sizeof(sa.sun_path)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(sa.sun_path, path.c_str(), path.size());
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        int rc;
        do {
            rc = connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa));
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            // close() may overwrite errno, and the constructor logs the errno of the failed open.
            int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        *socketDevice = true;
        return fd;
    }
    // Also reached when stat() failed, so a missing node is reported through the errno of open().
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Loads the driver modules and creates the device node. Fixed texts except the
// mapped paths of the node and of the device list.
void runRecoveryCommands()
{
    // ipmi_devintf is the module that provides the character device and its "ipmidev" entry in
    // /proc/devices, so the modules must be loaded before the mknod below.
    static const char* const kModules[] = {"ipmi_msghandler", "ipmi_si", "ipmi_devintf",
                                           "ipmi_watchdog", "ipmi_ssif"};
    for (const char* module : kModules) {
        std::string command = std::string("modprobe ") + module + " > /dev/null 2>&1";
        // Only -1 ends the loop; after any other result the next module is tried.
        if (zuvUtils::runShellCommand(command) == -1)
            break;
    }
    // The major number is assigned at load time, so awk takes it from the device list: a line "239
    // ipmidev" yields 239, used with minor 0. Without such a line mknod lacks an operand and
    // creates nothing.
    std::string mknod = "mknod -m 0600 " + zuvHostRoot::quoted(kDevicePath) +
                        " c $(awk '$2 == \"ipmidev\" {print $1}' " +
                        zuvHostRoot::quoted("/proc/devices") + " 2>/dev/null) 0 > /dev/null 2>&1";
    if (zuvUtils::runShellCommand(mknod) == -1)
        return;
}

} // namespace

IPMIUtils::IPMIUtils() : IPMIUtils(true) {}

// Opens the device, running the recovery commands and trying a second time if that fails and
// recover is set. It does not throw on failure: the handle keeps a negative descriptor and its
// exchanges return false. A failed recovery blocks the caller for two pauses of three seconds plus
// the commands.
IPMIUtils::IPMIUtils(bool recover)
{
    m_fd = openDevice(&m_socket);
    if (m_fd >= 0 || !recover)
        return;
    runRecoveryCommands();
    std::this_thread::sleep_for(zuvTestHook::scaled(kRecoveryPause));
    m_fd = openDevice(&m_socket);
    if (m_fd >= 0)
        return;
    // Saved now because the commands below may change errno before it is logged.
    int err = errno;
    // This second run is not followed by another open here. m_recoveryFailed records that, and
    // TQV_CLI_Cmd_Execution then opens its own handle without repeating the recovery.
    runRecoveryCommands();
    std::this_thread::sleep_for(zuvTestHook::scaled(kRecoveryPause));
    m_recoveryFailed = true;
    ZUV_LOG_ERROR(kTag, "Unable to open the IPMI device %s: errno %d (%s)", kDevicePath, err,
                  strerror(err));
}

IPMIUtils::~IPMIUtils()
{
    closeDevice();
}

// May be called repeatedly. The remembered receive timeout is cleared because it belonged to the
// socket just closed.
void IPMIUtils::closeDevice()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
    m_boundMs = 0;
}

// Form of exchange() for callers that do not need the received length; a short answer shows only
// as a zero-filled tail in resp. Lengths are limited to 255 and the LUN is ignored.
bool IPMIUtils::execute(uchar netfn, uchar cmd, uchar /*lun*/, const uchar* data,
                        const uchar& dataLen, uchar* resp, const uchar& respLen)
{
    size_t received = 0;
    return exchange(netfn, cmd, data, dataLen, resp, respLen, &received);
}

// One request and its answer, without taking mlock. True means completion code 0; resp then holds
// up to respLen bytes, without that code. On failure resp is left untouched and *received is 0. On
// success *received is the length that arrived, which can be larger than respLen.
bool IPMIUtils::exchange(uchar netfn, uchar cmd, const uchar* data, size_t dataLen, uchar* resp,
                         size_t respLen, size_t* received)
{
    *received = 0;
    ZUV_LOG_DEBUG(kTag, "rs %d\n", static_cast<int>(respLen));
    if (m_fd < 0)
        return false;
    if (dataLen != 0 && data == nullptr)
        return false;

    int rc = m_socket ? socketSend(m_fd, netfn, cmd, data, dataLen)
                      : driverSend(m_fd, netfn, cmd, data, dataLen);
    if (rc < 0) {
        ZUV_LOG_DEBUG(kTag, "Request ioctl failure with error code : %d", rc);
        return false;
    }

    // Tests may shorten the bound, never below what a local answer needs.
    int boundMs = static_cast<int>(
        zuvTestHook::scaled(std::chrono::milliseconds(kResponseTimeoutMs)).count());
    if (boundMs < kMinResponseTimeoutMs)
        boundMs = kMinResponseTimeoutMs;
    // The clock starts after the request has gone out, so the time spent sending does not count.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(boundMs);

    uchar area[kReceiveDataBytes];
    size_t got = 0;
    bool ok;
    bool silent = false;
    if (m_socket) {
        // The receive timeout is the bound; it is set again only when it changed.
        if (m_boundMs != boundMs) {
            // The request is already on its way, so keeping the socket would leave its answer to
            // be read by the next request.
            if (!setReceiveTimeout(m_fd, boundMs)) {
                ZUV_LOG_DEBUG(kTag, "Response ioctl failure");
                closeDevice();
                return false;
            }
            m_boundMs = boundMs;
        }
        bool boundChanged = false;
        FrameResult fr = socketReceive(m_fd, area, sizeof(area), &got, deadline, &boundChanged);
        if (boundChanged)
            m_boundMs = 0;
        silent = fr == FrameResult::Silent;
        ok = fr == FrameResult::Complete;
    } else {
        bool timedOut = false;
        ok = waitReadable(m_fd, deadline, &timedOut);
        silent = !ok && timedOut;
        if (ok) {
            memset(area, 0, sizeof(area));
            ok = driverReceive(m_fd, area, sizeof(area), &got);
        } else if (!timedOut) {
            return false;
        }
    }
    if (silent) {
        // A late answer would be read as the answer to the next request.
        ZUV_LOG_WARNING(kTag, "No response from the IPMI device within %d ms", boundMs);
        closeDevice();
        return false;
    }
    if (!ok) {
        ZUV_LOG_DEBUG(kTag, "Response ioctl failure");
        if (m_socket)
            closeDevice(); // the frame stream is out of step now
        return false;
    }

    // The received length counts the completion code; only what follows it is copied.
    size_t dataGot = got > 0 ? got - 1 : 0;
    // Example: 6 bytes received are a completion code and 5 data bytes; with respLen 4 only 4 are
    // copied. With 3 received, 2 are copied and the other 2 bytes of resp are zero.
    size_t n = respLen < dataGot ? respLen : dataGot;
    size_t logged = respLen < got ? respLen : got;
    ZUV_LOG_DEBUG(kTag, "size %d, rs %d, dl %d\n", static_cast<int>(logged),
                  static_cast<int>(respLen), static_cast<int>(got));
    if (got == 0) {
        ZUV_LOG_DEBUG(kTag, "Response without completion code");
        return false;
    }
    // The controller refused the request, but its answer was read in full, so the handle stays
    // usable.
    if (area[0] != 0) {
        ZUV_LOG_DEBUG(kTag, "Completion code 0x%x for network function 0x%x command 0x%x", area[0],
                      netfn, cmd);
        return false;
    }
    // With respLen 0 resp is not touched and may be null.
    if (respLen != 0) {
        memset(resp, 0, respLen);
        memcpy(resp, area + 1, n);
    }
    *received = dataGot;
    return true;
}

// Sends payload to the named command in fragments, each waiting for its response. Returns -1 for a
// null transferStatus, 0 when an exchange failed, and 1 when the controller answered, even with an
// error status. After a full run neither output is written, so the caller presets both to 0, as
// TQV_CLI_Cmd_Execution does.
int IPMIUtils::TQV_CLI_Exec(const std::string& command, const std::string& payload,
                            uchar* transferStatus, uchar* exitStatus)
{
    if (transferStatus == nullptr) {
        ZUV_LOG_ERROR(kTag, "Provided command / arguments is not valid");
        return -1;
    }
    const size_t total = payload.size() + 1; // with its NUL byte
    // The fragments are cut straight from the payload: c_str() ends with the NUL.
    const uchar* buffer = reinterpret_cast<const uchar*>(payload.c_str());

    // Zeroed so that a failure on the first fragment reports status 0; the return value, not the
    // status, tells that failure from success.
    _TQV_CLI_RESPONSE last;
    memset(&last, 0, sizeof(last));
    size_t offset = 0;
    // The NUL makes total at least 1, so even an empty payload sends the first fragment and
    // reaches the command.
    while (offset < total) {
        _TQV_CLI_REQUEST request;
        memset(&request, 0, sizeof(request));
        size_t chunk;
        uchar* dst;
        if (offset == 0) {
            // Every transfer, however short, starts with the named first fragment.
            request.firstFragment = kFirstFragmentMark;
            size_t nameLen =
                command.size() < kCommandNameChars ? command.size() : kCommandNameChars;
            memcpy(request.body.first.commandName, command.data(), nameLen);
            uint32_t n32 = static_cast<uint32_t>(total);
            // Lowest byte first: a total of 300 is stored as 2C 01 00 00.
            for (int i = 0; i < 4; ++i)
                request.body.first.totalLength[i] = static_cast<uchar>((n32 >> (8 * i)) & 0xFF);
            chunk = total < kFirstPayloadBytes ? total : kFirstPayloadBytes;
            dst = request.body.first.payload;
        } else {
            // The handle from the latest response ties this fragment to the transfer begun by the
            // first one.
            request.transferHandle[0] = last.transferHandle[0];
            request.transferHandle[1] = last.transferHandle[1];
            chunk = total - offset < kNextPayloadBytes ? total - offset : kNextPayloadBytes;
            dst = request.body.payload;
        }
        memcpy(dst, buffer + offset, chunk);
        offset += chunk;

        uchar resp[sizeof(_TQV_CLI_RESPONSE)];
        size_t received = 0;
        bool ok = exchange(kOemNetFn, kTransferCmd, reinterpret_cast<const uchar*>(&request),
                           kFragmentBytes, resp, sizeof(resp), &received);
        // exchange() fills the missing tail with zeros, and a zero status would pass for a good
        // one, so a short response counts as a failed exchange.
        if (ok && received < sizeof(resp)) {
            ZUV_LOG_DEBUG(kTag, "Transfer response of %d bytes is too short",
                          static_cast<int>(received));
            ok = false;
        }
        if (!ok) {
            *transferStatus = last.transferStatus;
            if (exitStatus != nullptr)
                *exitStatus = last.exitStatus;
            return 0;
        }
        memcpy(&last, resp, sizeof(last));
        if (last.transferStatus > kLastGoOnStatus) {
            *transferStatus = last.transferStatus;
            if (exitStatus != nullptr)
                *exitStatus = last.exitStatus;
            return 1;
        }
    }
    std::this_thread::sleep_for(zuvTestHook::scaled(kTransferPause));
    return 1;
}

// Runs one command transfer on a fresh handle and turns the outcome into 0 for success or 1 for
// any failure, with the reason logged.
int IPMIUtils::TQV_CLI_Cmd_Execution(const std::string& command, const std::string& payload)
{
    // Taken before the handle is created, so a recovery run by its constructor also happens under
    // the lock.
    std::unique_lock<std::mutex> guard(mlock);
    // When the caller's handle has just run the recovery in vain, the transfer's own
    // handle tries the device once more without it: one transfer, one recovery.
    std::unique_ptr<IPMIUtils> handle(new IPMIUtils(!m_recoveryFailed));
    ZUV_LOG_DEBUG(kTag, "Command to be executed on TQV : %s %s", command.c_str(), payload.c_str());

    uchar transferStatus = 0;
    uchar exitStatus = 0;
    int rc = handle->TQV_CLI_Exec(command, payload, &transferStatus, &exitStatus);
    int result = 1;
    if (rc == 1 && transferStatus == 0) {
        result = 0;
    } else if (rc == 0) {
        ZUV_LOG_ERROR(kTag, "Error occurred while executing TQV_CLI_Exec");
    } else if (rc == 1) {
        // Only statuses above 2 get here, since TQV_CLI_Exec reports no lower one when it stops a
        // transfer early.
        switch (transferStatus) {
        case 3:
            ZUV_LOG_ERROR(kTag,
                          "Transfer Status is 0x%x[Error in index] and Cmd Exit Status is 0x%x",
                          transferStatus, exitStatus);
            break;
        case 4:
            ZUV_LOG_ERROR(kTag,
                          "Transfer Status is 0x%x[Cli entries full] and Cmd Exit Status is 0x%x",
                          transferStatus, exitStatus);
            break;
        case 5:
            ZUV_LOG_ERROR(kTag,
                          "Transfer Status is 0x%x[Provided command not supported] and Cmd Exit "
                          "Status is 0x%x",
                          transferStatus, exitStatus);
            break;
        case 6:
            ZUV_LOG_ERROR(kTag,
                          "Transfer Status is 0x%x[Memory could not be allocated] and Cmd Exit "
                          "Status is 0x%x",
                          transferStatus, exitStatus);
            break;
        case 8:
            ZUV_LOG_ERROR(kTag,
                          "Transfer Status is 0x%x[Request command length exceeded] and Cmd Exit "
                          "Status is 0x%x. Payload size:%zu",
                          transferStatus, exitStatus, payload.size());
            break;
        default:
            ZUV_LOG_ERROR(kTag, "TQV Cli Command Execution failed");
            break;
        }
    }
    // The lock is released first; closing the transfer's own descriptor does not need it.
    guard.unlock();
    handle.reset();
    return result;
}

// Polls the door bell on this object's own handle and tells whether the returned text contains
// "WriteInventory". A failed exchange also gives false, so the caller cannot tell it from an idle
// door bell except by the log.
bool IPMIUtils::checkIPMIDBRequest()
{
    ZUV_LOG_DEBUG(kTag, "Checking IPMI door bell request");
    // One byte more than is requested, so the text stays terminated for strstr even when all 254
    // bytes arrive.
    uchar text[kDoorBellBytes + 1];
    memset(text, 0, sizeof(text));
    bool ok;
    {
        std::lock_guard<std::mutex> guard(mlock);
        const uchar noData = 0;
        const uchar expect = static_cast<uchar>(kDoorBellBytes);
        ok = execute(kOemNetFn, kDoorBellCmd, 0, nullptr, noData, text, expect);
    }
    if (!ok) {
        ZUV_LOG_ERROR(kTag, "An error occurred in checking TQV request via IPMI");
        return false;
    }
    text[kDoorBellBytes] = 0;
    const char* s = reinterpret_cast<const char*>(text);
    ZUV_LOG_DEBUG(kTag, "Return buffer from door bell: %s", s);
    return strstr(s, "WriteInventory") != nullptr;
}

// Opens its own handle, so with the device absent the call can block for the whole recovery. info
// is overwritten in any case: all zero on failure, and with a zero tail when the answer was short.
bool IPMIUtils::GetDeviceIdInfo(_GET_DEVICE_ID& info)
{
    IPMIUtils handle;
    uchar resp[sizeof(_GET_DEVICE_ID)] = {0};
    const uchar noData = 0;
    const uchar expect = sizeof(resp);
    bool ok = handle.execute(kAppNetFn, kGetDeviceIdCmd, 0, nullptr, noData, resp, expect);
    memcpy(&info, resp, sizeof(info));
    return ok;
}

// Works like GetDeviceIdInfo, including the zeroed result on failure.
bool IPMIUtils::GetCapabilities(_GET_BMC_CAPABILITIES& caps)
{
    IPMIUtils handle;
    uchar resp[sizeof(_GET_BMC_CAPABILITIES)] = {0};
    const uchar noData = 0;
    const uchar expect = sizeof(resp);
    bool ok = handle.execute(kAppNetFn, kGetCapabilitiesCmd, 0, nullptr, noData, resp, expect);
    memcpy(&caps, resp, sizeof(caps));
    return ok;
}

// True when the exchange succeeds and bit 0 of the first data byte is set: 0x03 gives true, 0x02
// false. The argument has no influence on the request.
bool IPMIUtils::GetPartitionId(unsigned int /*partition*/)
{
    // Memory from calloc must go back through free, hence the custom deleter, which covers each
    // return path.
    std::unique_ptr<uchar, decltype(&free)> resp(static_cast<uchar*>(calloc(4, 1)), free);
    if (!resp) {
        ZUV_LOG_ERROR(kTag, "Unable to malloc enough memory for responseBuffer.");
        return false;
    }
    IPMIUtils handle;
    const uchar noData = 0;
    const uchar expect = 4;
    bool ok =
        handle.execute(kPartitionNetFn, kGetPartitionIdCmd, 0, nullptr, noData, resp.get(), expect);
    return ok && (resp.get()[0] & 0x01) != 0;
}

} // namespace ipmi
