#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

// The message that the client zuvCli and the daemon's request server exchange over
// two named pipes: one fixed 4096-byte packet in each direction, packed, integers in
// host byte order. A sender zeroes all 4096 bytes before it fills the fields.

#pragma pack(push, 1)
struct _ZUV_MESSAGE_HEADER {
    uint8_t headerLength;   // 9 in both directions
    uint8_t reserved[2];    //
    uint16_t messageCode;   // request: ZUV_MSG_* below; reply: 0
    uint32_t payloadLength; // request: text length without its NUL; reply: 8
};

struct _ZUV_MESSAGE_PACKET {
    _ZUV_MESSAGE_HEADER header; // offsets 0 to 8
    int32_t clientPID;          // offset 9: names the client's reply FIFO
    uint8_t reserved[4];        // offset 13
    // Offset 17. A request carries text, NUL-terminated when shorter than the field;
    // a text of exactly ZUV_PAYLOAD_SIZE bytes has no NUL, so a reader stops at the
    // first NUL or at the end of the field. A reply carries the int32 status at the
    // start of the field and an int32 0 after it.
    char payload[4079];
};
#pragma pack(pop)

constexpr size_t ZUV_PACKET_SIZE = 4096;
constexpr size_t ZUV_HEADER_SIZE = 9;
constexpr size_t ZUV_PAYLOAD_OFFSET = 17;
constexpr size_t ZUV_PAYLOAD_SIZE = 4079;
// Longest request text that still leaves room for its NUL.
constexpr size_t ZUV_MAX_REQUEST_TEXT = ZUV_PAYLOAD_SIZE - 1;

static_assert(sizeof(_ZUV_MESSAGE_PACKET) == ZUV_PACKET_SIZE, "packet is 4096 bytes");
static_assert(offsetof(_ZUV_MESSAGE_PACKET, clientPID) == 9, "clientPID at offset 9");
static_assert(offsetof(_ZUV_MESSAGE_PACKET, payload) == ZUV_PAYLOAD_OFFSET, "payload at 17");

// Request message codes.
constexpr uint16_t ZUV_MSG_JSON_TEXT = 256;  // event document given as text
constexpr uint16_t ZUV_MSG_JSON_FILE = 257;  // event document read from a file
constexpr uint16_t ZUV_MSG_TEST_EVENT = 258; // "<event id>[ <physical location>]"

// Reply status words.
constexpr int32_t ZUV_REPLY_SENT = 0;
constexpr int32_t ZUV_REPLY_NOT_SENT = 1;
constexpr int32_t ZUV_REPLY_MISSING_MEMBERS = 2; // a document refused by the document checks

// Target-shaped FIFO paths; the reply FIFO is the prefix followed by the client's
// process id in decimal ("%s%d" into a 50-byte buffer).
constexpr const char* ZUV_REQUEST_PIPE = "/var/run/kvozuv";
constexpr const char* ZUV_REPLY_PIPE_PREFIX = "/var/run/kvozuvcli";
constexpr size_t ZUV_REPLY_PIPE_PATH_SIZE = 50;

// How long zuvReadPipe waits for a whole packet by default. A generic test event asks
// every enabled manager whether it runs, which can take well over half a minute.
constexpr int ZUV_REPLY_WAIT_MS = 120000;

// A zeroed packet from calloc, or null when there is no memory.
using zuvPacketPtr = std::unique_ptr<_ZUV_MESSAGE_PACKET, decltype(&free)>;
zuvPacketPtr zuvNewPacket();

// True when the descriptor is open on a FIFO.
bool zuvIsFifo(int fd);

// Creates a FIFO with mode 0666. False when it cannot, also when the path exists (an
// existing FIFO is left unchanged).
bool zuvCreatePipe(const char* path);

// Opens the FIFO read-only without blocking and without following a symbolic link,
// checks that it is a FIFO and reads one whole packet, waiting at most timeoutMs for
// a writer and its bytes (the wait is a fixed one, scaled by the test hook). True only
// when all 4096 bytes arrived; the packet should be zeroed by the caller beforehand.
bool zuvReadPipe(const char* path, _ZUV_MESSAGE_PACKET* packet, int timeoutMs = ZUV_REPLY_WAIT_MS);

// How long a writer waits by default for room in a full FIFO.
constexpr int ZUV_WRITE_WAIT_MS = 2000;

// Opens the FIFO write-only without blocking and without following a symbolic link,
// retrying for a short bounded time (2 s) while no reader has it open; refuses anything
// that is not a FIFO; writes the 4096 bytes with one write, waiting at most roomWaitMs
// for room while the FIFO is full (both waits scaled by the test hook). A reader that
// has gone away makes the write fail with EPIPE; the SIGPIPE that comes with it is kept
// from the process. True when the whole packet was written; otherwise errno tells why:
// ENOENT or ENXIO no FIFO or no reader, ENOTSUP not a FIFO, EAGAIN no room in time,
// EPIPE the reader went away.
bool zuvWritePipe(const char* path, _ZUV_MESSAGE_PACKET* packet,
                  int roomWaitMs = ZUV_WRITE_WAIT_MS);

// The event id of a text: the decimal value of its leading digits (blanks and a sign
// first allowed), 0 without digits, -1 for a value outside int (no event id).
int zuvParseEventId(const char* text);

// Handler type of an event id: 1 generic test event (708); 2 host (356, 359, 360, 434,
// 435); 3 Ethernet (678, 680); 5 storage (397, 398, 538, 539, 540, 681, 683); -1 any
// other id. Types 4 and 6 are never returned.
int getEventType(int eventId);
