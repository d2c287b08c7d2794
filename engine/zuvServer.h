#pragma once

#include <pthread.h>

#include <string>

struct _ZUV_MESSAGE_PACKET;

// The daemon's named-pipe request server: one thread that waits on the request FIFO
// "/var/run/kvozuv" and, for each packet from zuvCli, either raises a test event by id
// or forwards an event JSON document to the TQV, then answers on the client's reply
// FIFO. The class holds no instance data; callers use temporary instances.
//
// Test-event dispatch. Ids of handler type 1 (see getEventType) raise the generic test
// event of this class. Types 2 (host), 3 (Ethernet) and 5 (storage) are raised by the
// manager that owns them, which joins the dispatch from a static initialiser in its
// own .cpp:
//
//     namespace {
//     void raiseHostTestEvent(int id, const std::string&)
//     {
//         HostResourceManager temporary; // not the singleton
//         temporary.generateTestEvent(id);
//     }
//     const bool kTestEventJoined = ZUVServer::registerTestEventHandler(2, raiseHostTestEvent);
//     } // namespace
//
// The Ethernet manager does the same with a temporary NICResourceManager and
// generateTestEvent(id, location); the storage manager calls its class-wide
// SASResourceManager::generateTestEvent(id, location, false). The location is the text
// the client sent after the id, or "FFFFFFFFFFFFFFFF" when it sent none. Until a type
// has a handler its ids are answered as invalid ("Invalid eventId." on standard
// output). The reply to a test request says whether the event reached the TQV: status
// 0 when every event it raised was delivered, 1 otherwise (also when none was raised).
class ZUVServer {
public:
    using TestEventHandler = void (*)(int eventId, const std::string& physicalLocation);

    // Creates the stop pipe and then the server thread.
    void initializeZUVServer();
    // Writes the stop byte, joins the server thread and closes the stop pipe.
    void stopZUVServer();

    // The server thread; the argument is not used. Returns null.
    static void* startTestEventServer(void* arg);

    // Test request text "<id>[ <location>]": raises the test event of the id's type.
    void sendTestEventWithEventId(char* payload);
    // The generic test event (708), listing the enabled and the running modules.
    void generateTestEvent(int eventId);
    // One reply packet carrying status, to "/var/run/kvozuvcli<clientPID>".
    void sendResponseToClient(int clientPID, int status);
    // 0 when the text parses as an object of more than one member, else -1.
    int jsonValidate(char* text);
    // Sends the text with "MPEventGen"; 0 delivered, 1 failed.
    int sendToTQV(char* text);

    // Sets (or, with a null handler, removes) the test-event handler of a handler type
    // (2, 3 or 5). Safe to call from static initialisers of other translation units.
    // True when stored, so that a registration can initialise a file-level constant;
    // false for any other type.
    static bool registerTestEventHandler(int eventType, TestEventHandler handler);

    // How the server reads a request (also the seams of its tests and fuzzers):
    // the payload text, which ends at its first NUL or at the end of the packet;
    static std::string requestText(const _ZUV_MESSAGE_PACKET& packet);
    // the id and location of a test request "<id>[ <location>]" (no blank: the location
    // is "FFFFFFFFFFFFFFFF"; an id text without leading digits gives 0);
    static void splitTestRequest(const std::string& text, int& eventId, std::string& location);
    // whether the configured "CliMode" lets a request through: "inject" serves all,
    // "test" only the test request for 708;
    static bool isRequestAllowed(int messageCode, const std::string& text);
    // and the document it forwards for a request that carries one: compact JSON, with
    // "Source" set to "ZUV-CLI" when the root is an object of more than one member.
    static std::string forwardedDocument(const std::string& text);

    // Handle of the server thread; valid while a thread has been created and not joined.
    static pthread_t thread;
};
