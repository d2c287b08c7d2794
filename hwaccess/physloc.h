#pragma once

// Physical-location codec: a location (rack, U position and the element's place in
// the chassis) as an 8-byte code, and the code as text.

#include <stdint.h>

// Location kinds. 0 is no kind; 1 to 60 name a kind each.
typedef enum : uint32_t {
    physloc_none = 0,
    node = 1,
    router = 2,
    pcie_slot = 3,
    cpu_thread = 4,
    cpu = 5,
    cpu_core = 6,
    cpu_upi = 7,
    pcie_link = 8,
    uncore = 9,
    rom = 10,
    sram = 11,
    nvm = 12,
    tpm = 13,
    tqv_psu = 14,
    psu = 15,
    vrm = 16,
    hublet = 17,
    vorn = 18,
    brimlace = 19,
    vorn_port = 20,
    vorn_upi = 21,
    rack = 22,
    tqv = 23,
    chassis = 24,
    chassis_fan = 25,
    vorn_fan = 26,
    front_panel = 27,
    tqv_sp = 28,
    lpm = 29,
    vorn_board = 30,
    motherboard = 31,
    power_board = 32,
    base_io = 33,
    bmc_board = 34,
    chassis_mgmt_port = 35,
    chassis_tqv_port = 36,
    tqv_lan = 37,
    tqv_stack = 38,
    tqv_wan = 39,
    tqv_aux = 40,
    dimm = 41,
    mem_controller = 42,
    mem_channel = 43,
    pcie_riser = 44,
    drive_slot = 45,
    drive_slot_1_8in = 46,
    dvd = 47,
    chassis_lan = 48,
    chassis_usb = 49,
    chassis_serial = 50,
    chassis_uart = 51,
    chassis_vga = 52,
    chassis_disk_assembly = 53,
    pch = 54,
    iio = 55,
    root_complex = 56,
    root_port = 57,
    chassis_fans_zone = 58,
    vorn_fans_zone = 59,
    power_zone = 60,
} physloc_type_t;

#define PHYSLOC_TYPE_MAX 60
// A byte field that is not given.
#define PHYSLOC_NONE 0xFF

// Status of every codec operation.
typedef enum {
    PHYSLOC_SUCCESS = 0,
    PHYSLOC_NOT_IMPLEMENTED = 1,
    PHYSLOC_BAD_POINTER = 2,
    PHYSLOC_INVALID_SLOT = 3,
    PHYSLOC_CANNOT_EXECUTE = 4,
    PHYSLOC_INVALID_PHYSLOC = 5,
    PHYSLOC_INVALID_RACK = 6,
    PHYSLOC_INVALID_UPOS = 7,
    PHYSLOC_INVALID_DIMM_GROUP = 8,
    PHYSLOC_INVALID_CPU_CORE = 9,
    PHYSLOC_INVALID_CPU_LINK = 10,
    PHYSLOC_INVALID_LINK = 11,
    PHYSLOC_INVALID_INSTANCE = 12,
    PHYSLOC_INVALID_VERSION = 13,
    PHYSLOC_INVALID_CPU_SOCKET = 14,
    PHYSLOC_INVALID_FABRIC_PORT = 15,
    PHYSLOC_INVALID_HUB = 16,
    PHYSLOC_INVALID_HUBLET = 17,
} physloc_rtn_t;

// Rendering styles of physloc_get_string.
enum {
    PHYSLOC_STYLE_PATH = 0,    // rack1/chassis_u5/cpu0/pcie_slot3
    PHYSLOC_STYLE_NUMERIC = 1, // 1/5/0/3
    PHYSLOC_STYLE_PREFIX = 2,  // pcie_slot-1/5/0/3
    PHYSLOC_STYLE_GEO = 3,     // r001i05s03
};

#define PHYSLOC_STRING_SIZE 64

// A decoded location; every byte field FFh when not given.
typedef struct {
    physloc_type_t type;
    uint8_t rack;
    uint8_t upos; // U position of the chassis, 1 to 42
    uint8_t hub;
    uint8_t hublet;
    uint8_t socket;
    uint8_t core;
    uint8_t link; // link, connector or port, by kind
    uint8_t slot; // slot, fan, power supply, riser or memory channel, by kind
    uint8_t dimm_group;
    uint8_t instance; // thread, LAN port, quad, root port or memory controller, by kind
} physloc_data_t;

// The 8-byte code: byte 0 source (class << 4 | sub-kind), 1 hub, 2 hublet,
// 3 U position, 4 rack, 5 to 7 kind-specific.
typedef struct {
    uint8_t b[8];
} physloc_code_t;

typedef struct {
    uint8_t socket;
    uint8_t hub;
    uint8_t hublet;
} physloc_socket_t;

typedef struct {
    uint8_t slot;
    uint8_t socket;
    uint8_t root_port;
} physloc_io_slot_t;

typedef struct {
    uint8_t socket;
    uint8_t controller;
    uint8_t channel;
    uint8_t letter; // position in the alphabet, A = 1
} physloc_dimm_t;

typedef struct {
    uint8_t quad;
    uint8_t port;
    uint8_t connector; // FFh: internal
} physloc_fabric_t;

typedef struct {
    physloc_type_t type;
    const char* geo; // empty when the kind has no geo form
    const char* numeric;
    const char* prefix;
    const char* path;
} physloc_string_t;

typedef struct {
    physloc_rtn_t code;
    const char* text;
} physloc_rtn_string_t;

#define PHYSLOC_SOCKET_COUNT 4
#define PHYSLOC_IO_SLOT_COUNT 18
#define PHYSLOC_DIMM_COUNT 24
#define PHYSLOC_FABRIC_COUNT 16
#define PHYSLOC_RTN_COUNT 18

extern const physloc_socket_t physloc_sockets[PHYSLOC_SOCKET_COUNT];
extern const physloc_io_slot_t physloc_io_slots[PHYSLOC_IO_SLOT_COUNT];
extern const physloc_dimm_t physloc_dimms[PHYSLOC_DIMM_COUNT];
extern const physloc_fabric_t physloc_fabric_map[PHYSLOC_FABRIC_COUNT];
extern const physloc_string_t physloc_strings[PHYSLOC_TYPE_MAX];
extern const physloc_rtn_string_t physloc_rtn_strings[PHYSLOC_RTN_COUNT];

// Resets every byte field to FFh and the type to 0. Version must be 0.
physloc_rtn_t physloc_init_data(physloc_data_t* data, uint8_t version);
// Encodes a location. The code is preset (byte 0 00h, bytes 1 to 7 FFh); a refused
// location leaves the preset plus the bytes its encoder wrote before the failed check.
physloc_rtn_t physloc_encode(const physloc_data_t* data, physloc_code_t* code);
// Decodes a code. On failure the record is left reset (as physloc_init_data).
physloc_rtn_t physloc_decode(physloc_code_t code, physloc_data_t* data);
// Renders a code in one of the styles into a buffer of PHYSLOC_STRING_SIZE bytes.
// On failure the buffer holds an empty text.
physloc_rtn_t physloc_get_string(uint32_t style, physloc_code_t code, char* buffer);
// Text of a status; "" for a code not in the table.
const char* physloc_get_rtn_string(physloc_rtn_t rtn);
// The brimlace connector code of a vorn_port code, and back.
physloc_rtn_t physloc_get_fabric_connector(physloc_code_t code, physloc_data_t* work,
                                           physloc_code_t* result);
physloc_rtn_t physloc_get_fabric_port(physloc_code_t code, physloc_data_t* work,
                                      physloc_code_t* result);
// The first DIMM row matching the letter, or (socket, channel) with controller FFh, or
// (socket, controller, channel); null when none.
const physloc_dimm_t* physloc_get_dimm_info(uint8_t socket, uint8_t controller, uint8_t channel,
                                            uint8_t letter);
// The code as the little-endian 64-bit number it stands for.
uint64_t physloc_code_value(physloc_code_t code);
physloc_code_t physloc_code_from_value(uint64_t value);
