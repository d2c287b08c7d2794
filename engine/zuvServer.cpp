#include "engine/zuvServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <json/json.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvDocumentCheck.h"
#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJobManager.h"
#include "engine/zuvMsgInfra.h"
#include "engine/zuvResourceManager.h"
#include "engine/zuvipmi.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"

pthread_t ZUVServer::thread;

namespace {

constexpr const char* kTag = "ZUV_SERVER";

constexpr int kGenericTestEventId = 708;
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
constexpr int kStopWriteTries = 3;
constexpr int kHandlerTypes = 7; // handler types 0 to 6 index the table

// Read and write end of the stop pipe. Created before the server thread starts, so a
// stop that comes early still reaches the thread; closed by the stopper after the join.
int serStopPipeFd[2] = {-1, -1};
bool g_threadCreated = false;

struct HandlerTable {
    std::mutex mutex;
    ZUVServer::TestEventHandler handlers[kHandlerTypes] = {};
};

// Function-local, so that registrations from static initialisers of other translation
// units find it constructed whatever the order of initialisation.
HandlerTable& handlerTable()
{
    static HandlerTable table;
    return table;
}

ZUVServer::TestEventHandler handlerFor(int type)
{
    if (type < 0 || type >= kHandlerTypes)
        return nullptr;
    HandlerTable& table = handlerTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    return table.handlers[type];
}

// Opens the request FIFO for reading and writing without blocking. Anything else found
// at its path (a file, a symbolic link) is removed and the FIFO made anew, once.
int openRequestPipe()
{
    const std::string mapped = zuvHostRoot::map(ZUV_REQUEST_PIPE);
    for (int attempt = 0; attempt < 2; ++attempt) {
        zuvCreatePipe(ZUV_REQUEST_PIPE); // a FIFO left from an earlier run is reused
        int fd = open(mapped.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && zuvIsFifo(fd))
            return fd;
        if (fd >= 0)
            close(fd);
        else if (errno != ELOOP)
            return -1;
        ZUV_LOG_WARNING(kTag, "%s is not a FIFO; replacing it.", ZUV_REQUEST_PIPE);
        unlink(mapped.c_str());
    }
    return -1;
}

// One request: the status for its reply.
int handleRequest(int messageCode, std::string& payload, int clientPID)
{
    if (!ZUVServer::isRequestAllowed(messageCode, payload)) {
        ZUV_LOG_WARNING(kTag, "Request refused in CLI test mode: message code %d from process %d.",
                        messageCode, clientPID);
        return ZUV_REPLY_NOT_SENT;
    }
    if (messageCode == ZUV_MSG_TEST_EVENT) {
        // The client reports what the reply says: sent only when the event reached the
        // TQV, not when it was refused, dropped before the first push, or never raised.
        zuvDeliveryRecord record;
        ZUVServer().sendTestEventWithEventId(&payload[0]);
        return record.delivered() ? ZUV_REPLY_SENT : ZUV_REPLY_NOT_SENT;
    }
    ZUV_LOG_INFO(kTag, "%s", payload.c_str());
    std::string text;
    zuvDocumentVerdict verdict = ZUVServer::forwardedDocument(payload, text);
    if (!zuvDocumentAccepted(verdict)) {
        ZUV_LOG_WARNING(kTag,
                        "Document from process %d refused (message code %d): %s. Nothing is "
                        "sent to the TQV.",
                        clientPID, messageCode, zuvDocumentVerdictText(verdict));
        return ZUV_REPLY_MISSING_MEMBERS;
    }
    ZUV_LOG_INFO(kTag, "%s", text.c_str());
    return zuvEventHandler::sendEventToTQV(text);
}

enum class ReadOutcome { Whole, Short, Nothing, Failed };

// Reads one packet from the request FIFO into packet with one read; got receives the
// byte count. A client writes its packet whole, with one write no larger than
// PIPE_BUF, so it arrives whole: a read of fewer bytes is something else, refused at
// once, and the next read starts a new request.
ReadOutcome readRequest(int fd, _ZUV_MESSAGE_PACKET& packet, size_t& got)
{
    got = 0;
    ssize_t n = read(fd, &packet, ZUV_PACKET_SIZE);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? ReadOutcome::Nothing : ReadOutcome::Failed;
    if (n == 0)
        return ReadOutcome::Nothing;
    got = static_cast<size_t>(n);
    return got == ZUV_PACKET_SIZE ? ReadOutcome::Whole : ReadOutcome::Short;
}

// Refuses what a read took that is no whole packet; answered only when the bytes reach
// as far as the process id.
void refuseShortRequest(size_t got, int clientPID)
{
    ZUV_LOG_WARNING(kTag,
                    "Request of %zu bytes that did not come as one %zu-byte packet refused. "
                    "Nothing is sent to the TQV.",
                    got, ZUV_PACKET_SIZE);
    if (got >= offsetof(_ZUV_MESSAGE_PACKET, clientPID) + sizeof(_ZUV_MESSAGE_PACKET::clientPID))
        ZUVServer().sendResponseToClient(clientPID, ZUV_REPLY_NOT_SENT);
}

// Reads and answers one request. False when the request FIFO cannot be read any more.
bool handleOneRequest(int fd)
{
    ZUV_LOG_DEBUG(kTag, "Descriptor %d is ready.\n", fd);
    zuvPacketPtr request = zuvNewPacket();
    if (!request) {
        ZUV_LOG_DEBUG(kTag, "malloc failed.");
        return true;
    }
    size_t got = 0;
    ReadOutcome outcome = readRequest(fd, *request, got);
    if (outcome == ReadOutcome::Failed) {
        ZUV_LOG_ERROR(kTag, "recv failed");
        return false;
    }
    if (outcome == ReadOutcome::Nothing)
        return true; // nothing arrived; not a request

    const int messageCode = request->header.messageCode;
    const int clientPID = request->clientPID;
    std::string payload = ZUVServer::requestText(*request);
    ZUV_LOG_DEBUG(kTag, "done reading (%zu bytes)\n", got);
    ZUV_LOG_DEBUG(kTag, "msgFromClient->header.messageCode = %d", messageCode);
    ZUV_LOG_DEBUG(kTag, "msgFromClient->payload = %s", payload.c_str());
    ZUV_LOG_DEBUG(kTag, "msgFromClient->clientPID = %d", clientPID);

    if (outcome == ReadOutcome::Short) {
        refuseShortRequest(got, clientPID);
        return true;
    }
    int status = handleRequest(messageCode, payload, clientPID);
    ZUVServer().sendResponseToClient(clientPID, status);
    return true;
}

// What a read at the stop took from the request FIFO.
struct QueuedRequest {
    int clientPID;
    size_t got;
};

// Takes the requests that the FIFO holds when the server stops: as many bytes as are
// there now, with no wait for more.
std::vector<QueuedRequest> takeQueuedRequests(int fd)
{
    std::vector<QueuedRequest> queued;
    int left = 0;
    if (ioctl(fd, FIONREAD, &left) != 0)
        return queued;
    _ZUV_MESSAGE_PACKET packet;
    while (left > 0) {
        memset(&packet, 0, sizeof(packet));
        size_t got = 0;
        if (readRequest(fd, packet, got) == ReadOutcome::Failed || got == 0)
            break;
        queued.push_back({packet.clientPID, got});
        left -= static_cast<int>(got);
    }
    return queued;
}

} // namespace

void ZUVServer::initializeZUVServer()
{
    if (pipe2(serStopPipeFd, O_CLOEXEC) != 0) {
        serStopPipeFd[0] = serStopPipeFd[1] = -1;
        ZUV_LOG_ERROR(kTag, "Unable to open a pipe for serStopPipeFd file descriptor");
        return;
    }
    if (zuvJobManager::createServiceThread(&thread, &ZUVServer::startTestEventServer, nullptr) !=
        0) {
        ZUV_LOG_DEBUG(kTag, "Unable to spawn a thread to handle event.");
        close(serStopPipeFd[0]);
        close(serStopPipeFd[1]);
        serStopPipeFd[0] = serStopPipeFd[1] = -1;
        return;
    }
    g_threadCreated = true;
}

void* ZUVServer::startTestEventServer(void*)
{
    ZUV_LOG_DEBUG(kTag, "ZUV Server Thread started.");
    int fd = openRequestPipe();
    if (fd < 0) {
        ZUV_LOG_DEBUG(kTag, "Open of pipe %s failed.", ZUV_REQUEST_PIPE);
        return nullptr;
    }
    ZUV_LOG_DEBUG(kTag, "fd in read= %d .\n", fd);

    struct pollfd fds[2] = {{fd, POLLIN, 0}, {serStopPipeFd[0], POLLIN, 0}};
    bool stopped = false;
    bool servedAfterStop = false;
    for (;;) {
        int n = poll(fds, 2, -1);
        ZUV_LOG_DEBUG(kTag, "value of n = %d", n);
        if (n <= 0) {
            if (n == 0)
                ZUV_LOG_DEBUG(kTag, "select() timed out");
            else
                ZUV_LOG_DEBUG(kTag, "select returned -1.");
            sched_yield();
            continue;
        }
        // The stop byte is never read, so it shows at every wait once written. A request
        // that is ready together with it is still served, one and no more: a writer that
        // keeps the FIFO full cannot hold off the stop.
        const bool stopping = fds[1].revents != 0;
        if (stopping && (servedAfterStop || fds[0].revents == 0)) {
            stopped = true;
            break;
        }
        if (fds[0].revents != 0) {
            if (!handleOneRequest(fd))
                break;
            servedAfterStop = stopping;
            sched_yield();
        }
    }
    // Gone from the file system first, so that a client that comes now learns at once
    // that no server is there. The requests still queued are answered "not sent"
    // without being handled, so that their clients do not wait for a reply that would
    // never come; the FIFO is closed before that, so that a client that had it open
    // and writes now sees its write fail.
    unlink(zuvHostRoot::map(ZUV_REQUEST_PIPE).c_str());
    std::vector<QueuedRequest> queued;
    if (stopped)
        queued = takeQueuedRequests(fd);
    close(fd);
    for (const QueuedRequest& request : queued) {
        if (request.got < ZUV_PACKET_SIZE) {
            refuseShortRequest(request.got, request.clientPID);
            continue;
        }
        ZUV_LOG_WARNING(kTag, "Request from process %d not served: the server is stopping.",
                        request.clientPID);
        ZUVServer().sendResponseToClient(request.clientPID, ZUV_REPLY_NOT_SENT);
    }
    return nullptr;
}

void ZUVServer::stopZUVServer()
{
    ZUV_LOG_INFO(kTag, "Stopping ZUV Server.");
    for (int attempt = 0;; ++attempt) {
        if (serStopPipeFd[1] < 0) {
            ZUV_LOG_ERROR(kTag, "Invalid file descriptor");
            break;
        }
        ssize_t written = write(serStopPipeFd[1], "S", 1);
        if (written == 1)
            break;
        ZUV_LOG_ERROR(kTag, "Unable to write to pipe fd, result: %d, Error: %s",
                      static_cast<int>(written), strerror(errno));
        if (attempt + 1 >= kStopWriteTries) {
            ZUV_LOG_ERROR(kTag, "Unable to write to pipe fd");
            return;
        }
    }
    ZUV_LOG_DEBUG(kTag, "For ZUV Server to stop, write on serStopPipeFd.");
    if (g_threadCreated) {
        pthread_join(thread, nullptr);
        g_threadCreated = false;
    }
    for (int& end : serStopPipeFd) {
        if (end >= 0)
            close(end);
        end = -1;
    }
    ZUV_LOG_INFO(kTag, "Signalled for stop");
}

void ZUVServer::sendTestEventWithEventId(char* payload)
{
    int eventId = 0;
    std::string location;
    splitTestRequest(payload != nullptr ? payload : "", eventId, location);
    int type = getEventType(eventId);

    if (type == 1) {
        generateTestEvent(eventId);
        return;
    }
    TestEventHandler handler = handlerFor(type);
    if (type > 1 && handler != nullptr) {
        handler(eventId, location);
        return;
    }
    fputs("Invalid eventId.\n", stdout);
    fflush(stdout);
}

void ZUVServer::generateTestEvent(int eventId)
{
    Json::Value variableData(Json::objectValue);
    variableData["EnabledResourceType"] = Json::Value(Json::arrayValue);
    variableData["OperationalResourceType"] = Json::Value(Json::arrayValue);

    zuvConfig* config = zuvConfig::getInstance();
    for (int id = ZUV_MODULE_HOST; id <= ZUV_MODULE_ETHERNET; ++id) {
        if (!config->isResourceEnabled(id))
            continue;
        auto name = ZUV_MODULE_NAME_MAP.find(id);
        if (name == ZUV_MODULE_NAME_MAP.end())
            continue;
        variableData["EnabledResourceType"].append(name->second);
        zuvResourceManager* manager = zuvFactory().createInstance(id);
        if (manager != nullptr && manager->isRunning())
            variableData["OperationalResourceType"].append(name->second);
    }
    variableData["EventInfo"] = "ZUV Test Event";
    variableData["Type"] = "Test Event";

    zuvEvent event(eventId, "TESTEVENT", false, zuvUtils::getTime(), variableData, "ZUV-CLI");
    zuvEventHandler().generateEvent(event);
}

void ZUVServer::sendResponseToClient(int clientPID, int status)
{
    char path[ZUV_REPLY_PIPE_PATH_SIZE];
    snprintf(path, sizeof(path), "%s%d", ZUV_REPLY_PIPE_PREFIX, clientPID);
    ZUV_LOG_DEBUG(kTag, "Writing to the response named pipe.");
    zuvPacketPtr reply = zuvNewPacket();
    if (!reply)
        return;
    reply->header.headerLength = ZUV_HEADER_SIZE;
    reply->header.payloadLength = 8;
    int32_t word = status;
    memcpy(reply->payload, &word, sizeof(word));
    // A reply nobody takes is lost; zuvWritePipe has logged why.
    zuvWritePipe(path, reply.get());
}

int ZUVServer::jsonValidate(char* text)
{
    Json::Value root;
    std::string errors;
    if (zuvParseDocument(text != nullptr ? text : "", root, errors) && root.isObject() &&
        root.size() > 1)
        return 0;
    ZUV_LOG_DEBUG(kTag, "zuvServer:Json packets are invalid");
    ZUV_LOG_DEBUG(kTag, "Error: %s", errors.c_str());
    return -1;
}

int ZUVServer::sendToTQV(char* text)
{
    ipmi::IPMIUtils transport;
    int result = transport.TQV_CLI_Cmd_Execution("MPEventGen", text != nullptr ? text : "");
    if (result == 1)
        ZUV_LOG_DEBUG(kTag, "FAILURE in logging event to TQV");
    else
        ZUV_LOG_DEBUG(kTag, "SUCCESS in delivering event to TQV");
    return result;
}

bool ZUVServer::registerTestEventHandler(int eventType, TestEventHandler handler)
{
    if (eventType != 2 && eventType != 3 && eventType != 5)
        return false;
    HandlerTable& table = handlerTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    table.handlers[eventType] = handler;
    return true;
}

std::string ZUVServer::requestText(const _ZUV_MESSAGE_PACKET& packet)
{
    return std::string(packet.payload, strnlen(packet.payload, ZUV_PAYLOAD_SIZE));
}

void ZUVServer::splitTestRequest(const std::string& text, int& eventId, std::string& location)
{
    size_t blank = text.find(' ');
    location = blank == std::string::npos ? std::string(kNoLocation) : text.substr(blank + 1);
    const std::string id = blank == std::string::npos ? text : text.substr(0, blank);
    eventId = zuvParseEventId(id.c_str());
}

bool ZUVServer::isRequestAllowed(int messageCode, const std::string& text)
{
    // The request FIFO is open to every local user: in test mode nothing but the
    // generic test event is served, as the client itself allows.
    if (zuvConfig::isEquals(zuvConfig::getInstance()->getTestEventSettings(), "inject"))
        return true;
    if (messageCode != ZUV_MSG_TEST_EVENT)
        return false;
    int eventId = 0;
    std::string location;
    splitTestRequest(text, eventId, location);
    return eventId == kGenericTestEventId;
}

zuvDocumentVerdict ZUVServer::forwardedDocument(const std::string& text, std::string& document)
{
    Json::Value root;
    std::string errors;
    document.clear();
    zuvDocumentVerdict verdict = zuvCheckEventDocument(text, root, errors);
    if (verdict == zuvDocumentVerdict::InvalidFormat) {
        ZUV_LOG_DEBUG(kTag, "Json packets are invalid");
        ZUV_LOG_DEBUG(kTag, "Error: %s", errors.c_str());
    }
    if (!zuvDocumentAccepted(verdict))
        return verdict;
    root["Source"] = "ZUV-CLI";
    document = zuvWriteCompactJson(root);
    return verdict;
}
