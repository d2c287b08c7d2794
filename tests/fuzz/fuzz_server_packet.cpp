// Request packets as the server reads them: payload text, CliMode check, test request
// split and the document it would forward.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/zuvMsgInfra.h"
#include "engine/zuvServer.h"
#include "foundation/Logger.h"
#include "tests/support/testRoot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static zuvtest::TestRoot root;
    root.write("/etc/config/kvo/zuv/zuv.conf",
               "{\"CliMode\": \"inject\", \"LoggingLevel\": \"Error\","
               " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
               " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
    Logger::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    _ZUV_MESSAGE_PACKET packet;
    memset(&packet, 0, sizeof(packet));
    memcpy(&packet, data, size < sizeof(packet) ? size : sizeof(packet));

    std::string text = ZUVServer::requestText(packet);
    if (text.size() > ZUV_PAYLOAD_SIZE)
        __builtin_trap();
    ZUVServer::isRequestAllowed(packet.header.messageCode, text);
    int eventId = 0;
    std::string location;
    ZUVServer::splitTestRequest(text, eventId, location);
    getEventType(eventId);
    std::string document;
    bool accepted = zuvDocumentAccepted(ZUVServer::forwardedDocument(text, document));
    if (accepted != !document.empty())
        __builtin_trap(); // a document goes out exactly when the checks let it through
    return 0;
}
