#pragma once

// The records that cross the boundary to the RAID vendor library "libstorelib.so".
// Both sides include this one header: the system's wrapper and the project's
// simulated library.
//
// The vendor defines these records for a 32-bit process, in which every address
// field is 4 bytes wide. This build is 64-bit: every field keeps its offset, and
// the address fields (the command record's cmdParam and pData, the direct command
// frame's answer address, the notification function of the AEN registration) are
// pointer-wide instead. A record whose address field does not fall on a pointer
// boundary (the direct command frame, the AEN registration input) is packed, so
// that the field still starts at its offset. Sizes that hold no address are the
// same on every word size. All fields are little-endian.

#include <cstddef>
#include <cstdint>

// Library statuses (uint32, 0 for success) that the system names.
constexpr uint32_t SL_SUCCESS = 0x0000;
constexpr uint32_t SL_ERR_INIT_NOT_DONE = 0x8001;
constexpr uint32_t SL_ERR_FAILED = 0x8002;
constexpr uint32_t SL_ERR_WMI_INIT = 0x8003;
constexpr uint32_t SL_ERR_WMI_REGISTRATION = 0x8004;
constexpr uint32_t SL_ERR_COM_INIT = 0x8006;
constexpr uint32_t SL_ERR_INVALID_EVENT_MASK = 0x8007;
constexpr uint32_t SL_ERR_CMD_TIMEOUT = 0x8009;
constexpr uint32_t SL_ERR_INVALID_CTRL = 0x800A;
constexpr uint32_t SL_ERR_MEMORY_ALLOC = 0x8015;
constexpr uint32_t SL_ERR_LIBSYSFS_NOT_PRESENT = 0x801E;
constexpr uint32_t SL_ERR_ACCESS_LEVEL = 0x802B;
constexpr uint32_t SL_ERR_NOT_PRESENT = 0x802C;

// Command types and commands (cmdType / cmd).
constexpr uint8_t SL_CMD_TYPE_SYSTEM = 0;
constexpr uint8_t SL_CMD_TYPE_CTRL = 1;
constexpr uint8_t SL_CMD_TYPE_PD = 2;
constexpr uint8_t SL_CMD_TYPE_LD = 3;
constexpr uint8_t SL_CMD_TYPE_PASSTHRU = 6;
constexpr uint8_t SL_CMD_TYPE_EVENT = 7;

constexpr uint8_t SL_CMD_SYSTEM_INIT_LIB = 0;
constexpr uint8_t SL_CMD_SYSTEM_REGISTER_AEN = 1;
constexpr uint8_t SL_CMD_SYSTEM_UNREGISTER_AEN = 2;
constexpr uint8_t SL_CMD_SYSTEM_GET_CTRL_LIST = 3;
constexpr uint8_t SL_CMD_SYSTEM_EXIT_LIB = 9;
constexpr uint8_t SL_CMD_CTRL_GET_INFO = 0;
constexpr uint8_t SL_CMD_CTRL_GET_PD_LIST = 4;
constexpr uint8_t SL_CMD_CTRL_GET_ENCL_LIST = 5;
constexpr uint8_t SL_CMD_CTRL_GET_PCI_INFO = 11;
constexpr uint8_t SL_CMD_CTRL_GET_LD_LIST = 13;
constexpr uint8_t SL_CMD_PD_GET_INFO = 0;
constexpr uint8_t SL_CMD_LD_GET_INFO = 0;
constexpr uint8_t SL_CMD_LD_GET_PD_MAP = 11;
constexpr uint8_t SL_CMD_PASSTHRU_DCMD = 3;
constexpr uint8_t SL_CMD_EVENT_GET_SEQ_INFO = 0;

// Controller opcodes of the direct controller command.
constexpr uint32_t MR_DCMD_MFC_MFG_GET = 0x010E0301;
constexpr uint32_t MR_DCMD_SAFEID_GET = 0x01160300;

// Capacities of the list buffers.
constexpr unsigned SL_MAX_CONTROLLERS = 64;
constexpr unsigned MR_MAX_PD_LIST_ENTRIES = 256;
constexpr unsigned MR_MAX_LD_LIST_ENTRIES = 256;
constexpr unsigned MR_MAX_PD_IN_LD = 256;

// One command to the library (36 bytes in a 32-bit process; 40 here).
struct _SL_LIB_CMD_PARAM_T {
    uint8_t cmdType;      // 0
    uint8_t cmd;          // 1
    uint8_t cmdFlags;     // 2: 1 for the init command
    uint8_t reserved0;    // 3
    uint32_t ctrlId;      // 4: full 32-bit controller id
    uint16_t pdDeviceId;  // 8
    uint8_t ldTargetId;   // 10
    uint8_t reserved1[5]; // 11
    uintptr_t cmdParam;   // 16: address of the AEN input record, or a registration id
    uint8_t reserved2[28 - 16 - sizeof(uintptr_t)];
    uint32_t dataSize; // 28
    void* pData;       // 32
};
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmdType) == 0, "cmdType");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmd) == 1, "cmd");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmdFlags) == 2, "cmdFlags");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ctrlId) == 4, "ctrlId");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, pdDeviceId) == 8, "pdDeviceId");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, ldTargetId) == 10, "ldTargetId");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, cmdParam) == 16, "cmdParam");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, dataSize) == 28, "dataSize");
static_assert(offsetof(_SL_LIB_CMD_PARAM_T, pData) == 32, "pData");
static_assert(sizeof(_SL_LIB_CMD_PARAM_T) == 32 + sizeof(void*), "command record size");

// The library's single entry point, "ProcessLibCommand".
typedef uint32_t (*SL_PROCESS_LIB_COMMAND)(_SL_LIB_CMD_PARAM_T* param);

#pragma pack(push, 1)
// Data buffer of the direct controller command (type 6 / 3); 32 bytes in a 32-bit
// process, 28 + pointer here.
struct DirectCmdFrame {
    uint32_t answerLength; // 0
    uint32_t opcode;       // 4
    uint8_t reserved0[4];  // 8
    uint8_t dir;           // 12: always 2
    uint8_t reserved1[3];  // 13
    uint8_t mbox[12];      // 16: mailbox byte 0 at 16, the rest 0
    void* pAnswer;         // 28
};
#pragma pack(pop)
static_assert(offsetof(DirectCmdFrame, answerLength) == 0, "answerLength");
static_assert(offsetof(DirectCmdFrame, opcode) == 4, "opcode");
static_assert(offsetof(DirectCmdFrame, dir) == 12, "dir");
static_assert(offsetof(DirectCmdFrame, mbox) == 16, "mbox");
static_assert(offsetof(DirectCmdFrame, pAnswer) == 28, "pAnswer");
static_assert(sizeof(DirectCmdFrame) == 28 + sizeof(void*), "direct command frame size");

// Controller list (260 bytes): answer of the init and controller-list commands.
struct CtrlListBlock {
    uint16_t count;                      // 0
    uint8_t simulation;                  // 2: 1 in simulation mode
    uint8_t reserved;                    // 3
    uint32_t ctrlId[SL_MAX_CONTROLLERS]; // 4
};
static_assert(offsetof(CtrlListBlock, count) == 0, "count");
static_assert(offsetof(CtrlListBlock, simulation) == 2, "simulation");
static_assert(offsetof(CtrlListBlock, ctrlId) == 4, "ctrlId");
static_assert(sizeof(CtrlListBlock) == 260, "controller list size");

// Controller information (2384 bytes).
struct _MR_CTRL_INFO {
    uint16_t vendorId;    // 0
    uint16_t deviceId;    // 2
    uint16_t subVendorId; // 4
    uint16_t subDeviceId; // 6
    uint8_t reserved0[0x640 - 8];
    char firmwareVersion[2384 - 0x640]; // 0x640, NUL-terminated when shorter
};
static_assert(offsetof(_MR_CTRL_INFO, vendorId) == 0, "vendorId");
static_assert(offsetof(_MR_CTRL_INFO, deviceId) == 2, "deviceId");
static_assert(offsetof(_MR_CTRL_INFO, subVendorId) == 4, "subVendorId");
static_assert(offsetof(_MR_CTRL_INFO, subDeviceId) == 6, "subDeviceId");
static_assert(offsetof(_MR_CTRL_INFO, firmwareVersion) == 0x640, "firmwareVersion");
static_assert(sizeof(_MR_CTRL_INFO) == 2384, "controller information size");

// PCI information (112 bytes).
struct PciInfoBlock {
    uint32_t busNumber;     // 0
    uint8_t deviceNumber;   // 4
    uint8_t functionNumber; // 5
    uint8_t reserved0[80 - 6];
    uint32_t domain; // 80
    uint8_t reserved1[112 - 84];
};
static_assert(offsetof(PciInfoBlock, busNumber) == 0, "busNumber");
static_assert(offsetof(PciInfoBlock, deviceNumber) == 4, "deviceNumber");
static_assert(offsetof(PciInfoBlock, functionNumber) == 5, "functionNumber");
static_assert(offsetof(PciInfoBlock, domain) == 80, "domain");
static_assert(sizeof(PciInfoBlock) == 112, "PCI information size");

// Manufacturing record (32 bytes).
struct _MR_MFC_MFG {
    uint8_t reserved0[2]; // 0
    char boardSerial[30]; // 2, NUL-terminated when shorter
};
static_assert(offsetof(_MR_MFC_MFG, boardSerial) == 2, "boardSerial");
static_assert(sizeof(_MR_MFC_MFG) == 32, "manufacturing record size");

constexpr unsigned MR_SAFEID_SIZE = 41;

// Drive list (6152 bytes with room for 256 entries).
struct _MR_PD_ADDRESS {
    uint16_t deviceId; // 0
    uint8_t reserved[22];
};
static_assert(sizeof(_MR_PD_ADDRESS) == 24, "drive list entry size");
struct _MR_PD_LIST {
    uint32_t size;                               // 0
    uint32_t count;                              // 4
    _MR_PD_ADDRESS addr[MR_MAX_PD_LIST_ENTRIES]; // 8
};
static_assert(offsetof(_MR_PD_LIST, count) == 4, "count");
static_assert(offsetof(_MR_PD_LIST, addr) == 8, "addr");
static_assert(sizeof(_MR_PD_LIST) == 6152, "drive list size");

// Drive information (512 bytes).
struct _MR_PD_INFO {
    uint8_t reserved0[0x14];
    char model[16];   // 0x14
    char revision[4]; // 0x24
    char serial[32];  // 0x28
    uint8_t reserved1[0xA5 - 0x48];
    uint8_t notSupported; // 0xA5: non-zero, the drive is not reported
    uint8_t reserved2[0xB8 - 0xA6];
    uint16_t fwState; // 0xB8
    uint8_t reserved3[0xBD - 0xBA];
    uint8_t interfaceKind; // 0xBD: high four bits
    uint8_t reserved4[0xE8 - 0xBE];
    uint64_t blocks; // 0xE8
    uint8_t reserved5[0x103 - 0xF0];
    uint8_t slotNumber; // 0x103
    uint8_t reserved6[0x172 - 0x104];
    uint8_t mediaType; // 0x172: non-zero for solid-state
    uint8_t reserved7[0x194 - 0x173];
    uint16_t blockSize; // 0x194
    uint8_t reserved8[512 - 0x196];
};
static_assert(offsetof(_MR_PD_INFO, model) == 0x14, "model");
static_assert(offsetof(_MR_PD_INFO, revision) == 0x24, "revision");
static_assert(offsetof(_MR_PD_INFO, serial) == 0x28, "serial");
static_assert(offsetof(_MR_PD_INFO, notSupported) == 0xA5, "notSupported");
static_assert(offsetof(_MR_PD_INFO, fwState) == 0xB8, "fwState");
static_assert(offsetof(_MR_PD_INFO, interfaceKind) == 0xBD, "interfaceKind");
static_assert(offsetof(_MR_PD_INFO, blocks) == 0xE8, "blocks");
static_assert(offsetof(_MR_PD_INFO, slotNumber) == 0x103, "slotNumber");
static_assert(offsetof(_MR_PD_INFO, mediaType) == 0x172, "mediaType");
static_assert(offsetof(_MR_PD_INFO, blockSize) == 0x194, "blockSize");
static_assert(sizeof(_MR_PD_INFO) == 512, "drive information size");

// Volume list (4104 bytes).
struct LdListEntry {
    uint8_t targetId; // 0
    uint8_t reserved[15];
};
static_assert(sizeof(LdListEntry) == 16, "volume list entry size");
struct LdListBlock {
    uint32_t count;                         // 0
    uint32_t reserved;                      // 4
    LdListEntry ld[MR_MAX_LD_LIST_ENTRIES]; // 8
};
static_assert(offsetof(LdListBlock, count) == 0, "count");
static_assert(offsetof(LdListBlock, ld) == 8, "ld");
static_assert(sizeof(LdListBlock) == 4104, "volume list size");

// Volume information (384 bytes).
struct _MR_LD_INFO {
    uint8_t targetId; // 0
    uint8_t reserved0[0x20 - 1];
    uint8_t primaryRaidLevel;   // 0x20
    uint8_t raidLevelQualifier; // 0x21
    uint8_t secondaryRaidLevel; // 0x22
    uint8_t reserved1[2];
    uint8_t spanDepth; // 0x25
    uint8_t state;     // 0x26
    uint8_t reserved2[0x100 - 0x27];
    uint64_t blocks; // 0x100
    uint8_t reserved3[0x138 - 0x108];
    uint8_t guid[16]; // 0x138
    uint8_t reserved4[384 - 0x148];
};
static_assert(offsetof(_MR_LD_INFO, primaryRaidLevel) == 0x20, "primaryRaidLevel");
static_assert(offsetof(_MR_LD_INFO, raidLevelQualifier) == 0x21, "raidLevelQualifier");
static_assert(offsetof(_MR_LD_INFO, secondaryRaidLevel) == 0x22, "secondaryRaidLevel");
static_assert(offsetof(_MR_LD_INFO, spanDepth) == 0x25, "spanDepth");
static_assert(offsetof(_MR_LD_INFO, state) == 0x26, "state");
static_assert(offsetof(_MR_LD_INFO, blocks) == 0x100, "blocks");
static_assert(offsetof(_MR_LD_INFO, guid) == 0x138, "guid");
static_assert(sizeof(_MR_LD_INFO) == 384, "volume information size");

// Volume-to-drive map (516 bytes).
struct LdPdMapBlock {
    uint32_t count;                     // 0
    uint16_t deviceId[MR_MAX_PD_IN_LD]; // 4
};
static_assert(offsetof(LdPdMapBlock, deviceId) == 4, "deviceId");
static_assert(sizeof(LdPdMapBlock) == 516, "volume-to-drive map size");

// Enclosure list (4616 bytes); never read.
struct _MR_ENCL_LIST {
    uint8_t data[4616];
};
static_assert(sizeof(_MR_ENCL_LIST) == 4616, "enclosure list size");

// Event-log information (20 bytes).
struct _MR_EVT_LOG_INFO {
    uint32_t newestSeqNum;   // 0
    uint32_t otherSeqNum[4]; // 4
};
static_assert(offsetof(_MR_EVT_LOG_INFO, otherSeqNum) == 4, "otherSeqNum");
static_assert(sizeof(_MR_EVT_LOG_INFO) == 20, "event-log information size");

// The event detail inside a notification (256 bytes).
struct _MR_EVT_DETAIL {
    uint32_t seqNum;       // 0x00 (0x0C of the notification)
    uint32_t timeStamp;    // 0x04 (0x10)
    uint32_t code;         // 0x08 (0x14)
    uint16_t locale;       // 0x0C (0x18)
    uint8_t reserved0;     // 0x0E (0x1A)
    int8_t evtClass;       // 0x0F (0x1B)
    uint8_t argType;       // 0x10 (0x1C)
    uint8_t reserved1[15]; // 0x11 (0x1D)
    uint8_t args[96];      // 0x20 (0x2C)
    char description[128]; // 0x80 (0x8C), NUL-terminated when shorter
};
static_assert(offsetof(_MR_EVT_DETAIL, code) == 0x08, "code");
static_assert(offsetof(_MR_EVT_DETAIL, locale) == 0x0C, "locale");
static_assert(offsetof(_MR_EVT_DETAIL, evtClass) == 0x0F, "evtClass");
static_assert(offsetof(_MR_EVT_DETAIL, argType) == 0x10, "argType");
static_assert(offsetof(_MR_EVT_DETAIL, args) == 0x20, "args");
static_assert(offsetof(_MR_EVT_DETAIL, description) == 0x80, "description");
static_assert(sizeof(_MR_EVT_DETAIL) == 256, "event detail size");

// The notification the library passes to the registered function (268 bytes).
struct _SL_EVENT_DETAIL_T {
    uint16_t status;          // 0: processed only when 0
    uint8_t reserved0[2];     // 2
    uint32_t ctrlId;          // 4
    uint8_t reserved1[4];     // 8
    _MR_EVT_DETAIL evtDetail; // 0x0C
};
static_assert(offsetof(_SL_EVENT_DETAIL_T, status) == 0, "status");
static_assert(offsetof(_SL_EVENT_DETAIL_T, ctrlId) == 4, "ctrlId");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) == 0x0C, "evtDetail");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) + offsetof(_MR_EVT_DETAIL, code) == 0x14,
              "event code");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) + offsetof(_MR_EVT_DETAIL, locale) == 0x18,
              "locale");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) + offsetof(_MR_EVT_DETAIL, evtClass) == 0x1B,
              "class");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) + offsetof(_MR_EVT_DETAIL, argType) == 0x1C,
              "argument kind");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) + offsetof(_MR_EVT_DETAIL, args) == 0x2C,
              "argument area");
static_assert(offsetof(_SL_EVENT_DETAIL_T, evtDetail) + offsetof(_MR_EVT_DETAIL, description) ==
                  0x8C,
              "description");
static_assert(sizeof(_SL_EVENT_DETAIL_T) == 0x10C, "notification size");

// The function the library calls for each notification, on a thread of its own.
typedef uint32_t (*SL_AEN_CALLBACK)(_SL_EVENT_DETAIL_T* notification);

#pragma pack(push, 1)
// One controller of an AEN registration (12 bytes).
struct SL_REG_AEN_CTRL_ENTRY {
    uint32_t ctrlId;      // 0
    uint16_t localeMask;  // 4
    uint8_t reserved;     // 6
    int8_t evtClass;      // 7
    uint32_t startSeqNum; // 8
};
// AEN registration input (776 bytes in a 32-bit process; 772 + pointer here).
struct _SL_REG_AEN_INPUT_T {
    uint32_t count;                                 // 0
    SL_REG_AEN_CTRL_ENTRY ctrl[SL_MAX_CONTROLLERS]; // 4
    SL_AEN_CALLBACK pFunc;                          // 772
};
#pragma pack(pop)
static_assert(sizeof(SL_REG_AEN_CTRL_ENTRY) == 12, "registration entry size");
static_assert(offsetof(SL_REG_AEN_CTRL_ENTRY, localeMask) == 4, "localeMask");
static_assert(offsetof(SL_REG_AEN_CTRL_ENTRY, reserved) == 6, "reserved");
static_assert(offsetof(SL_REG_AEN_CTRL_ENTRY, evtClass) == 7, "evtClass");
static_assert(offsetof(SL_REG_AEN_CTRL_ENTRY, startSeqNum) == 8, "startSeqNum");
static_assert(offsetof(_SL_REG_AEN_INPUT_T, ctrl) == 4, "ctrl");
static_assert(offsetof(_SL_REG_AEN_INPUT_T, pFunc) == 772, "pFunc");
static_assert(sizeof(_SL_REG_AEN_INPUT_T) == 772 + sizeof(void*), "registration input size");

// AEN registration output (264 bytes).
struct _SL_REG_AEN_OUTPUT_T {
    uint8_t reserved[260]; // 0
    uint32_t uniqueId;     // 260
};
static_assert(offsetof(_SL_REG_AEN_OUTPUT_T, uniqueId) == 260, "uniqueId");
static_assert(sizeof(_SL_REG_AEN_OUTPUT_T) == 264, "registration output size");
