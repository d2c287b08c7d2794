/*
 * Checks event requests from the command line, hands them to the daemon through its request FIFO
 * and prints what the daemon answers. validateSendJsonContent bounds and checks the content, then
 * exchange creates a reply FIFO named after the process id, writes one packet and reads one reply.
 * The FIFO's path and the flag that it was created are process-wide state, so only one exchange
 * may run at a time.
 */
#include "cli/zuvCli.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <json/json.h>

#include "engine/zuvDocumentCheck.h"
#include "engine/zuvMsgInfra.h"
#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"

char zuvserverResPipe[50];

namespace {

constexpr const char* kTag = "ZUV_CLI";

// The reply FIFO in zuvserverResPipe was created by this process and not yet removed.
bool g_replyPipeCreated = false;

// The client's debug lines carry fixed line numbers, the same in every build.
void cliDebug(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
void cliDebug(int line, const char* format, ...)
{
    Logger* logger = Logger::getInstance();
    // A message is formatted when the debug level is 1 or the general level is at most 1;
    // otherwise it is dropped before any formatting work.
    if (logger->getDebugLoglevel() != 1 && logger->getLoglevel() > 1)
        return;
    char buf[4096];
    va_list args;
    va_start(args, format);
    // Text beyond 4095 characters is cut off, and the buffer stays NUL-terminated.
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    logger->debug(buf, kTag, line);
}

void printInvalidFormat(const std::string& errors)
{
    printf("zuvCli: Unable to send TEST EVENT due to invalid format of json string.\n");
    printf("Error: %s\n", errors.c_str());
}

// Why a request could not be handed to the daemon, from zuvWritePipe's errno.
void printWriteFailure(int error)
{
    // ENOENT means the request FIFO does not exist; ENXIO means it exists but no process has it
    // open for reading.
    if (error == ENOENT || error == ENXIO)
        printf("zuvCli: The ZUV daemon is not running: nothing reads %s.\n", ZUV_REQUEST_PIPE);
    else if (error == EAGAIN)
        printf("zuvCli: The ZUV daemon did not take the request within %d seconds.\n",
               ZUV_REPLY_WAIT_MS / 1000);
    else
        printf("zuvCli: Unable to send the request to %s: %s.\n", ZUV_REQUEST_PIPE,
               strerror(error));
}

// Reads at most limit + 1 bytes, so that a file over the limit is known without being
// read whole. False on an open or read error.
bool readLimited(const char* name, size_t limit, std::string& out)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(name, "rbe"), fclose);
    if (!file)
        return false;
    // With a limit of 10, a file of 10 bytes comes back with size 10, while files of 11 or 5000
    // bytes both come back with size 11, which the caller takes as too big.
    out.assign(limit + 1, '\0');
    size_t got = 0;
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell the two
    // apart after the loop.
    while (got < out.size()) {
        size_t n = fread(&out[got], 1, out.size() - got, file.get());
        if (n == 0)
            break;
        got += n;
    }
    if (ferror(file.get()))
        return false;
    out.resize(got);
    return true;
}

// Sends one packet and waits for its reply. The content is copied into the payload without a
// length check here, so the caller must keep it within ZUV_MAX_REQUEST_TEXT. Returns 0 when the
// event was sent, 1 for any other status, and -1 when no reply was obtained.
int exchange(uint16_t messageCode, const std::string& content)
{
    // With the prefix /var/run/kvozuvcli and process id 1234 the path becomes
    // /var/run/kvozuvcli1234, so clients running side by side do not share a reply FIFO.
    snprintf(zuvserverResPipe, sizeof(zuvserverResPipe), "%s%d", ZUV_REPLY_PIPE_PREFIX,
             static_cast<int>(getpid()));
    if (!zuvCreatePipe(zuvserverResPipe)) {
        cliDebug(132, "%s creation failed.", ZUV_REPLY_PIPE_PREFIX);
        return -1;
    }
    // Set only after the creation succeeded, so the clean-up never unlinks a path this process did
    // not make.
    g_replyPipeCreated = true;
    // Held open for reading from before the request goes out, so the daemon finds a
    // reader however soon it answers; zuvReadPipe then reads the reply from the FIFO.
    int earlyReader = open(zuvHostRoot::map(zuvserverResPipe).c_str(),
                           O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);

    // Stays -1 through every failure below; only a reply that was read changes it.
    int result = -1;
    zuvPacketPtr request = zuvNewPacket();
    if (!request) {
        cliDebug(137, "malloc for msgToServer failed.");
    } else {
        request->header.headerLength = ZUV_HEADER_SIZE;
        request->header.messageCode = messageCode;
        request->header.payloadLength = static_cast<uint32_t>(content.size());
        request->clientPID = static_cast<int32_t>(getpid());
        memcpy(request->payload, content.data(), content.size());

        // The request waits for room behind the requests queued ahead of it, each of
        // which may take a transfer, as long as the reply may take.
        if (!zuvWritePipe(ZUV_REQUEST_PIPE, request.get(), ZUV_REPLY_WAIT_MS)) {
            // Saved first, because the logging call that follows may overwrite errno.
            int writeErrno = errno;
            cliDebug(152, "Write to %s failed.", ZUV_REQUEST_PIPE);
            printWriteFailure(writeErrno);
        } else {
            zuvPacketPtr reply = zuvNewPacket();
            if (!reply) {
                cliDebug(158, "malloc for respFromServer failed.");
            } else if (!zuvReadPipe(zuvserverResPipe, reply.get())) {
                printf("zuvCli: No reply came from the ZUV daemon (waited up to %d seconds).\n",
                       ZUV_REPLY_WAIT_MS / 1000);
            } else {
                int32_t status = 0;
                memcpy(&status, reply->payload, sizeof(status));
                if (status == ZUV_REPLY_SENT)
                    printf("zuvCli: Test Event sent to TQV. Please check logs for details.\n");
                else if (status == ZUV_REPLY_NOT_SENT)
                    printf("zuvCli: Test Event couldn't be sent to TQV. Please check logs for "
                           "details.\n");
                else if (status == ZUV_REPLY_MISSING_MEMBERS)
                    printf("zuvCli: Test Event not sent to TQV due to missing json "
                           "properties.\n");
                // A status that matches none of the three known values prints nothing, yet still
                // counts as not delivered.
                result = status == ZUV_REPLY_SENT ? 0 : 1;
            }
        }
    }
    if (earlyReader >= 0)
        close(earlyReader);
    // Every path after the FIFO's creation comes through here, so a later exchange in the same run
    // can create it again under the same name.
    zuvCliRemoveReplyPipe();
    return result;
}

} // namespace

bool zuvCliParse(std::string text)
{
    Json::Value root;
    std::string errors;
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a verdict is added. The return after the switch refuses any value outside the list.
    switch (zuvCheckEventDocument(text, root, errors)) {
    case zuvDocumentVerdict::Accepted:
        return true;
    // An unclassified document is still sent; only the debug log tells that its content was not
    // validated for the event ID.
    case zuvDocumentVerdict::AcceptedUnclassified:
        cliDebug(65, "Packet/file content is not validated for eventID.\n");
        return true;
    case zuvDocumentVerdict::InvalidFormat:
        printInvalidFormat(errors);
        return false;
    case zuvDocumentVerdict::Incomplete:
        printf("zuvCli: Unable to send TEST EVENT as json string is incomplete.\n");
        return false;
    case zuvDocumentVerdict::IdNotANumber:
        printInvalidFormat("\"ID\" is not a non-negative number.");
        return false;
    case zuvDocumentVerdict::NoPhysicalLocation:
        printf("zuvCli: Unable to send TEST EVENT as json string is incomplete.PhysicalLocation "
               "is missing.\n");
        return false;
    }
    return false;
}

// Each kind enforces the size limit before exchange copies the content, and picks the message code
// that tells the daemon how the content arrived. The two JSON kinds must also pass zuvCliParse,
// which prints its own reason for a refusal.
int validateSendJsonContent(int kind, const char* argument)
{
    if (argument == nullptr)
        return -2;
    std::string content;
    uint16_t code = 0;
    switch (kind) {
    case ZUV_CLI_JSON_TEXT:
        // Measured on the raw argument, so an oversized text is refused before it is copied or
        // parsed.
        if (strlen(argument) > ZUV_MAX_REQUEST_TEXT) {
            printf("zuvCli: Json Packet is too big to process.\n");
            return -1;
        }
        content = argument;
        if (!zuvCliParse(content))
            return -2;
        code = ZUV_MSG_JSON_TEXT;
        break;
    case ZUV_CLI_JSON_FILE:
        if (!readLimited(argument, ZUV_MAX_REQUEST_TEXT, content)) {
            printf("zuvCli: Open of JSON input File %s failed.\n", argument);
            return -1;
        }
        // readLimited succeeds on an oversized file too, returning one byte more than the limit,
        // so this check must follow it.
        if (content.size() > ZUV_MAX_REQUEST_TEXT) {
            printf("zuvCli: Json File is too big to process.\n");
            return -1;
        }
        if (!zuvCliParse(content))
            return -2;
        code = ZUV_MSG_JSON_FILE;
        break;
    case ZUV_CLI_TEST_EVENT:
        // This text is not JSON and skips zuvCliParse; the command line builds it from an event id
        // it has already checked, for example "708".
        content = argument;
        if (content.size() > ZUV_MAX_REQUEST_TEXT) {
            cliDebug(__LINE__, "Test event request of %zu bytes is too big to send.",
                     content.size());
            return -1;
        }
        code = ZUV_MSG_TEST_EVENT;
        break;
    default:
        return -2;
    }
    return exchange(code, content);
}

// Runs at the end of an exchange and again when the command line exits. Clearing the flag makes
// the second call do nothing.
void zuvCliRemoveReplyPipe()
{
    if (g_replyPipeCreated) {
        unlink(zuvHostRoot::map(zuvserverResPipe).c_str());
        g_replyPipeCreated = false;
    }
}
