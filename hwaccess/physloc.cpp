/*
 * Converts hardware locations between a field record, an eight-byte code and text, using constant
 * tables that tie sockets, I/O slots, memory channels and fabric ports together. Encoding presets
 * the code and picks an encoder by kind; decoding picks a class decoder from the high nibble of
 * byte 0. Rendering decodes the code first, then fills a format from the string table through the
 * renderer for the kind's class. The cable-end functions chain a decode, a table search and an
 * encode. Calls share no state beyond the constant tables, so encoders and decoders must agree on
 * the meaning of each byte.
 */
#include "hwaccess/physloc.h"

#include <stdio.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Constant tables

const physloc_socket_t physloc_sockets[PHYSLOC_SOCKET_COUNT] = {
    {0, 0, 1},
    {1, 0, 0},
    {2, 1, 1},
    {3, 1, 0},
};

// A slot fixes both its socket and its root port, and no socket lists the same root port twice, so
// the search works in both directions. Slot 4, for instance, belongs to socket 1 and root port 9.
// Slot 17 can be encoded as a root_port but is refused as a pcie_slot.
const physloc_io_slot_t physloc_io_slots[PHYSLOC_IO_SLOT_COUNT] = {
    {0, 0, 0},  {1, 0, 7},  {2, 0, 1},  {3, 0, 5},  {4, 1, 9},  {5, 0, 11},
    {6, 1, 5},  {7, 1, 1},  {8, 1, 7},  {9, 2, 7},  {10, 2, 1}, {11, 2, 5},
    {12, 3, 9}, {13, 2, 9}, {14, 3, 5}, {15, 3, 1}, {16, 3, 7}, {17, 0, 9},
};

// Row i: socket i / 6, controller 0 for the first three channels of a socket and 1 for
// the next three, channel i % 6, and the i-th letter of ABCDEFGHJKLMNPQRSTUVWXYZ.
const physloc_dimm_t physloc_dimms[PHYSLOC_DIMM_COUNT] = {
    {0, 0, 0, 1},  {0, 0, 1, 2},  {0, 0, 2, 3},  {0, 1, 3, 4},  {0, 1, 4, 5},  {0, 1, 5, 6},
    {1, 0, 0, 7},  {1, 0, 1, 8},  {1, 0, 2, 10}, {1, 1, 3, 11}, {1, 1, 4, 12}, {1, 1, 5, 13},
    {2, 0, 0, 14}, {2, 0, 1, 16}, {2, 0, 2, 17}, {2, 1, 3, 18}, {2, 1, 4, 19}, {2, 1, 5, 20},
    {3, 0, 0, 21}, {3, 0, 1, 22}, {3, 0, 2, 23}, {3, 1, 3, 24}, {3, 1, 4, 25}, {3, 1, 5, 26},
};

// Quad and port lead to a connector number, which prints as the character 64 + number: quad 0,
// port 0 gives 17, or Q. 0xFF marks the one port without a connector. The numbers must stay
// unique, because physloc_get_fabric_port searches the table backwards and takes the first hit.
const physloc_fabric_t physloc_fabric_map[PHYSLOC_FABRIC_COUNT] = {
    {0, 0, 17}, {0, 1, 7}, {0, 2, 16}, {0, 3, 6},  {1, 0, 14}, {1, 1, 5},  {1, 2, 13}, {1, 3, 0xFF},
    {2, 0, 1},  {2, 1, 8}, {2, 2, 2},  {2, 3, 10}, {3, 0, 3},  {3, 1, 11}, {3, 2, 4},  {3, 3, 12},
};

// Columns are kind, geo, numeric, prefix and path. The conversions in a format must match, in
// order and type, the arguments its class renderer passes; surplus arguments are ignored by
// snprintf, but missing ones are undefined behaviour. Rows are found by searching for the kind, so
// their order does not matter.
const physloc_string_t physloc_strings[PHYSLOC_TYPE_MAX] = {
    {node, "r%03ui%02ub%02uh%1u", "%u/%u/%u/%u", "node-", "rack%u/chassis_u%u/hub%u/hublet%u"},
    {router, "r%03ue%02ur%02uh%1u", "%u/%u/%u/%u", "router-", "rack%u/chassis_u%u/hub%u/hublet%u"},
    {pcie_slot, "r%03ui%02us%02u", "%u/%u/%u/%u", "pcie_slot-",
     "rack%u/chassis_u%u/cpu%u/pcie_slot%u"},
    {cpu_thread, "r%03ui%02up%uc%02ut%1u", "%u/%u/%u/%u/%u", "cpu_thread-",
     "rack%u/chassis_u%u/cpu%u/core%u/thread%u"},
    {cpu, "r%03ui%02up%u", "%u/%u/%u", "cpu-", "rack%u/chassis_u%u/cpu%u"},
    {cpu_core, "r%03ui%02up%uc%02u", "%u/%u/%u/%u", "cpu_core-", "rack%u/chassis_u%u/cpu%u/core%u"},
    {cpu_upi, "", "%u/%u/%u/%u", "cpu_upi-", "rack%u/chassis_u%u/cpu%u/upi%u"},
    {pcie_link, "", "%u/%u/%u/%u", "pcie_link-", "rack%u/chassis_u%u/cpu%u/pcie_link%u"},
    {uncore, "", "%u/%u/%u", "uncore-", "rack%u/chassis_u%u/cpu%u/uncore"},
    {rom, "", "%u/%u", "rom-", "rack%u/chassis_u%u/rom"},
    {sram, "", "%u/%u", "sram-", "rack%u/chassis_u%u/sram"},
    {nvm, "", "%u/%u", "nvm-", "rack%u/chassis_u%u/nvm"},
    {tpm, "", "%u/%u", "tpm-", "rack%u/chassis_u%u/tpm"},
    {tqv_psu, "", "%u/%u/%u", "tqv_psu-", "rack%u/tqv_u%u/psu%u"},
    {psu, "", "%u/%u/%u", "psu-", "rack%u/chassis_u%u/psu%u"},
    {vrm, "", "%u/%u/%u", "vrm-", "rack%u/chassis_u%u/vrm%u"},
    {hublet, "", "%u/%u/%u/%u", "hublet-", "rack%u/chassis_u%u/hub%u/hublet%u"},
    {vorn, "", "%u/%u/%u", "vorn-", "rack%u/chassis_u%u/vorn%u"},
    {brimlace, "", "%u/%u/%c%u", "brimlace-", "rack%u/chassis_u%u/brimlace%c%u"},
    {vorn_port, "", "%u/%u/%u/%u/%u(%s)", "vorn_port-",
     "rack%u/chassis_u%u/vorn%u/quad%u/port%u(%s)"},
    {vorn_upi, "", "%u/%u/%u/%u", "vorn-upi", "rack%u/chassis_u%u/vorn%u/upi%u"},
    {rack, "", "%u", "rack-", "rack%u"},
    {tqv, "r%03ui%02uc", "%u/%u", "tqv-", "rack%u/tqv_u%u"},
    {chassis, "r%03ui%02ub", "%u/%u", "chassis-", "rack%u/chassis_u%u"},
    {chassis_fan, "", "%u/%u/%u", "chassis_fan-", "rack%u/chassis_u%u/chassis_fan%u"},
    {vorn_fan, "", "%u/%u/%u", "vorn_fan-", "rack%u/chassis_u%u/vorn_fan%u"},
    {front_panel, "", "%u/%u", "front_panel-", "rack%u/chassis_u%u/front_panel"},
    {tqv_sp, "", "%u/%u", "tqv_sp-", "rack%u/tqv_u%u/processor"},
    {lpm, "", "%u/%u", "lpm-", "rack%u/chassis_u%u/lpm"},
    {vorn_board, "", "%u/%u", "vorn_board-", "rack%u/chassis_u%u/vorn_board"},
    {motherboard, "r%03ui%02u", "%u/%u", "motherboard-", "rack%u/chassis_u%u/motherboard"},
    {power_board, "", "%u/%u", "power_board-", "rack%u/chassis_u%u/power_board"},
    {base_io, "", "%u/%u", "base_io-", "rack%u/chassis_u%u/base_io"},
    {bmc_board, "", "%u/%u", "bmc_board-", "rack%u/chassis_u%u/bmc_board"},
    {chassis_mgmt_port, "", "%u/%u", "chassis_mgmt_port-", "rack%u/chassis_u%u/mgmt_port"},
    {chassis_tqv_port, "", "%u/%u", "chassis_tqv_port-", "rack%u/chassis_u%u/tqv_port"},
    {tqv_lan, "", "%u/%u/%u", "tqv_lan-", "rack%u/tqv_u%u/lan%u"},
    {tqv_stack, "", "%u/%u", "tqv_stack-", "rack%u/tqv_u%u/stack"},
    {tqv_wan, "", "%u/%u", "tqv_wan-", "rack%u/tqv_u%u/wan"},
    {tqv_aux, "", "%u/%u", "tqv_aux-", "rack%u/tqv_u%u/aux"},
    {dimm, "r%03ui%02u_P%u-DIMM%c%1u", "%u/%u/%u/%c%u", "dimm-",
     "rack%u/chassis_u%u/cpu%u/dimm%c%u"},
    {mem_controller, "", "%u/%u/%u/%u", "mem_controller-",
     "rack%u/chassis_u%u/cpu%u/mem_controller%u"},
    {mem_channel, "", "%u/%u/%u/%u", "mem_channel-", "rack%u/chassis_u%u/cpu%u/mem_channel%u"},
    {pcie_riser, "", "%u/%u/%u", "pcie_riser-", "rack%u/chassis_u%u/pcie_riser%u"},
    {drive_slot, "", "%u/%u/%u", "drive_slot-", "rack%u/chassis_u%u/drive_slot%u"},
    {drive_slot_1_8in, "", "%u/%u/%u", "1.8-in_drive_slot-",
     "rack%u/chassis_u%u/1.8-in_drive_slot%u"},
    {dvd, "", "%u/%u", "dvd-", "rack%u/chassis_u%u/dvd"},
    {chassis_lan, "", "%u/%u/%u", "chassis_lan-", "rack%u/chassis_u%u/lan%u"},
    {chassis_usb, "", "%u/%u/%u", "chassis_usb-", "rack%u/chassis_u%u/usb%u"},
    {chassis_serial, "", "%u/%u", "chassis_serial-", "rack%u/chassis_u%u/serial_port"},
    {chassis_uart, "", "%u/%u", "chassis_uart-", "rack%u/chassis_u%u/uart_port"},
    {chassis_vga, "", "%u/%u", "chassis_vga-", "rack%u/chassis_u%u/vga"},
    {chassis_disk_assembly, "", "%u/%u", "chassis_disk_assembly-",
     "rack%u/chassis_u%u/disk_assembly"},
    {pch, "", "%u/%u", "pch-", "rack%u/chassis_u%u/pch_asic"},
    {iio, "", "%u/%u/%u", "iio-", "rack%u/chassis_u%u/cpu%u/iio"},
    {root_complex, "", "%u/%u/%u/%u", "root_complex-", "rack%u/chassis_u%u/cpu%u/root_complex%u"},
    {root_port, "", "%u/%u/%u/%u/%u", "root_port-",
     "rack%u/chassis_u%u/cpu%u/root_port%u/io_slot%u"},
    {chassis_fans_zone, "", "%u/%u/%u", "chassis_fans_zone-",
     "rack%u/chassis_u%u/chassis_fans_zone%u"},
    {vorn_fans_zone, "", "%u/%u/%u", "vorn_fans_zone-", "rack%u/chassis_u%u/vorn_fans_zone%u"},
    {power_zone, "", "%u/%u/%u", "power_zone-", "rack%u/chassis_u%u/power_zone%u"},
};

// A status without a row here comes out of physloc_get_rtn_string as an empty text.
const physloc_rtn_string_t physloc_rtn_strings[PHYSLOC_RTN_COUNT] = {
    {PHYSLOC_SUCCESS, "success"},
    {PHYSLOC_NOT_IMPLEMENTED, "not implemented"},
    {PHYSLOC_BAD_POINTER, "bad pointer"},
    {PHYSLOC_INVALID_SLOT, "invalid slot"},
    {PHYSLOC_CANNOT_EXECUTE, "cannot execute"},
    {PHYSLOC_INVALID_PHYSLOC, "invalid physloc"},
    {PHYSLOC_INVALID_RACK, "invalid rack"},
    {PHYSLOC_INVALID_UPOS, "invalid U position"},
    {PHYSLOC_INVALID_DIMM_GROUP, "invalid DIMM group"},
    {PHYSLOC_INVALID_CPU_CORE, "invalid CPU core"},
    {PHYSLOC_INVALID_CPU_LINK, "invalid CPU link"},
    {PHYSLOC_INVALID_LINK, "invalid link"},
    {PHYSLOC_INVALID_INSTANCE, "invalid instance"},
    {PHYSLOC_INVALID_VERSION, "invalid version"},
    {PHYSLOC_INVALID_CPU_SOCKET, "invalid CPU socket"},
    {PHYSLOC_INVALID_FABRIC_PORT, "invalid fabric port"},
    {PHYSLOC_INVALID_HUB, "invalid hub"},
    {PHYSLOC_INVALID_HUBLET, "invalid hublet"},
};

// Source byte classes (high nibble of byte 0).
enum {
    // kind_class returns these same numbers, so the high nibble an encoder writes must equal the
    // class its kind is rendered under: a dimm is written as 0x74 and belongs to class 7. Nibble 2
    // and those above 8 have no class and decode to PHYSLOC_NOT_IMPLEMENTED.
    CLASS_GEOID = 0,
    CLASS_CPU = 1,
    CLASS_PDH = 3,
    CLASS_POWER = 4,
    CLASS_FABRIC = 5,
    CLASS_PLATFORM = 6,
    CLASS_MEMORY = 7,
    CLASS_IO = 8,
};

// U positions count from 1, so both 0 and an unset 0xFF fall outside the accepted range.
#define MAX_UPOS 42

// ---------------------------------------------------------------------------
// Lookups

static const physloc_socket_t* socket_by_data(const physloc_data_t* d)
{
    for (int i = 0; i < PHYSLOC_SOCKET_COUNT; i++) {
        const physloc_socket_t* s = &physloc_sockets[i];
        // Either the socket number or the hub and hublet pair is enough, so callers may fill in
        // just one of them. If the two disagree, the earlier row wins: socket 3 with hub 0, hublet
        // 1 returns row 0, because its pair matches before row 3 is reached.
        if (s->socket == d->socket || (s->hub == d->hub && s->hublet == d->hublet))
            return s;
    }
    return nullptr;
}

// Strict lookup by number alone, for sockets that come from the I/O slot table, where the caller's
// own hub fields must not influence the result.
static const physloc_socket_t* socket_by_number(uint8_t socket)
{
    for (int i = 0; i < PHYSLOC_SOCKET_COUNT; i++)
        if (physloc_sockets[i].socket == socket)
            return &physloc_sockets[i];
    return nullptr;
}

// Used in decoding, where the hub bytes are the authority and the socket number is derived from
// them; both must match.
static const physloc_socket_t* socket_by_hub(uint8_t hub, uint8_t hub_let)
{
    for (int i = 0; i < PHYSLOC_SOCKET_COUNT; i++)
        if (physloc_sockets[i].hub == hub && physloc_sockets[i].hublet == hub_let)
            return &physloc_sockets[i];
    return nullptr;
}

static const physloc_io_slot_t* io_slot_by_slot(uint8_t slot)
{
    for (int i = 0; i < PHYSLOC_IO_SLOT_COUNT; i++)
        if (physloc_io_slots[i].slot == slot)
            return &physloc_io_slots[i];
    return nullptr;
}

// The map is keyed by both values, and callers pass the record's instance as the quad and its link
// as the port.
static const physloc_fabric_t* fabric_by_quad_port(uint8_t quad, uint8_t port)
{
    for (int i = 0; i < PHYSLOC_FABRIC_COUNT; i++)
        if (physloc_fabric_map[i].quad == quad && physloc_fabric_map[i].port == port)
            return &physloc_fabric_map[i];
    return nullptr;
}

static const physloc_string_t* string_row(physloc_type_t type)
{
    for (int i = 0; i < PHYSLOC_TYPE_MAX; i++)
        if (physloc_strings[i].type == type)
            return &physloc_strings[i];
    return nullptr;
}

// Finds a memory row by letter, or by socket and channel with an optional controller. The first
// row that meets one of the three tests is returned, so a caller that wants to search by position
// must pass a letter no row has; the callers here pass 0xFF.
const physloc_dimm_t* physloc_get_dimm_info(uint8_t socket, uint8_t controller, uint8_t channel,
                                            uint8_t letter)
{
    for (int i = 0; i < PHYSLOC_DIMM_COUNT; i++) {
        const physloc_dimm_t* r = &physloc_dimms[i];
        // The letter is unique over all sockets, so a hit here ignores the other arguments.
        if (r->letter == letter)
            return r;
        // With the controller unset, socket and channel still identify one row, because channels 0
        // to 2 sit on controller 0 and 3 to 5 on controller 1. Socket 1, channel 2 gives letter
        // 10, which is J.
        if (controller == PHYSLOC_NONE && r->socket == socket && r->channel == channel)
            return r;
        // A stated controller must fit the channel: controller 1 with channel 2 matches nothing,
        // and the function returns null.
        if (r->socket == socket && r->controller == controller && r->channel == channel)
            return r;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Encoding. Every encoder checks and writes in a fixed order and returns at the first
// failed check; the bytes written up to then stay in the code, and the management
// controller reads the location of a refused element from exactly that code. Byte 0 is
// written last, so a refused code keeps the preset source byte.

static void code_preset(physloc_code_t* c)
{
    // Unused bytes stay 0xFF, and the decoder depends on that: source byte 0x8E stands for four
    // kinds that are told apart by which of bytes 5 to 7 are still 0xFF.
    c->b[0] = 0x00;
    for (int i = 1; i < 8; i++)
        c->b[i] = 0xFF;
}

// Returns from the enclosing encoder, not just from the macro. The do/while wrapper makes it
// behave as one statement, so it can stand in an unbraced if.
#define CHECK(cond, status)  \
    do {                     \
        if (!(cond))         \
            return (status); \
    } while (0)

#define CHECK_U(d) CHECK((d)->upos >= 1 && (d)->upos <= MAX_UPOS, PHYSLOC_INVALID_UPOS)
// For kinds with a single instance: the caller may give 0 or leave the field unset.
#define CHECK_I(d) \
    CHECK((d)->instance == 0 || (d)->instance == PHYSLOC_NONE, PHYSLOC_INVALID_INSTANCE)

// Rack goes to byte 4 and U position to byte 3. Callers run this after their last check, so a
// refused code shows 0xFF in both bytes.
static void put_ru(const physloc_data_t* d, physloc_code_t* c)
{
    c->b[4] = d->rack;
    c->b[3] = d->upos;
}

// Takes hub and hublet from the table row, not from the record, so a caller who gave just a socket
// number still gets both bytes filled.
static void put_hh(const physloc_socket_t* s, physloc_code_t* c)
{
    c->b[1] = s->hub;
    c->b[2] = s->hublet;
}

// Node and router share one layout and differ in the source byte passed in. Bytes 5 to 7 are
// zeroed here, unlike in encode_with_socket, which leaves them at 0xFF.
static physloc_rtn_t physloc_encode_node(const physloc_data_t* d, physloc_code_t* c, uint8_t src)
{
    CHECK_U(d);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    c->b[5] = c->b[6] = c->b[7] = 0;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = src;
    return PHYSLOC_SUCCESS;
}

// The slot alone decides the socket and with it the hub bytes; a socket given in the record is not
// consulted. For slot 6 the table gives socket 1, so hub 0 and hublet 0 are written.
static physloc_rtn_t physloc_encode_io_slot(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    const physloc_io_slot_t* io = io_slot_by_slot(d->slot);
    CHECK(io, PHYSLOC_INVALID_SLOT);
    const physloc_socket_t* s = socket_by_number(io->socket);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    c->b[7] = 0;
    // The table also holds slot 17, so this tighter limit is what refuses it. By then byte 7 is
    // already 0, which shows in the refused code.
    CHECK(d->slot <= 16, PHYSLOC_INVALID_SLOT);
    c->b[6] = d->slot;
    c->b[5] = 0;
    // Placed after the slot bytes, so a code refused for its instance still names the slot in byte
    // 6.
    CHECK_I(d);
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x05;
    return PHYSLOC_SUCCESS;
}

// Byte 6 holds the core and byte 5 the socket; for threads and cores the high nibble of byte 5
// adds the thread number. Byte 0 is set before the rack and hub bytes, but no check follows it, so
// a refused code still keeps its preset source byte.
static physloc_rtn_t physloc_encode_cpu(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    c->b[7] = 0;
    if (d->type == cpu) {
        c->b[6] = 0;
        c->b[5] = s->socket;
        c->b[0] = 0x07;
    } else {
        CHECK(d->core <= 31, PHYSLOC_INVALID_CPU_CORE);
        c->b[6] = d->core;
        // An unset thread counts as thread 0, so decoding later reports instance 0 rather than
        // unset.
        uint8_t thread = d->instance == PHYSLOC_NONE ? 0 : d->instance;
        CHECK(thread <= 1, PHYSLOC_INVALID_INSTANCE);
        // Socket in the low nibble, thread in the high one: socket 2, thread 1 gives 2 + 16 =
        // 0x12, which physloc_decode_geoid_src splits again.
        c->b[5] = (uint8_t)((s->socket & 0x0F) + thread * 16);
        c->b[0] = d->type == cpu_thread ? 0x06 : 0x08;
    }
    put_ru(d, c);
    put_hh(s, c);
    return PHYSLOC_SUCCESS;
}

// Byte 6 separates the two link kinds under one source byte: 0 for cpu_upi with links 0 to 2, 1
// for pcie_link with links 0 to 3. It is written before the link check, so a code refused for its
// link still tells the kind.
static physloc_rtn_t physloc_encode_cpu_link(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    if (d->type == cpu_upi) {
        c->b[6] = 0;
        CHECK(d->link <= 2, PHYSLOC_INVALID_LINK);
    } else {
        c->b[6] = 1;
        CHECK(d->link <= 3, PHYSLOC_INVALID_LINK);
    }
    c->b[5] = d->link;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x14;
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t encode_with_socket(const physloc_data_t* d, physloc_code_t* c, uint8_t src)
{
    CHECK_U(d);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = src;
    return PHYSLOC_SUCCESS;
}

// Kinds that carry only rack and U position, and optionally a fixed byte 5.
static physloc_rtn_t encode_ru(const physloc_data_t* d, physloc_code_t* c, uint8_t src, int b5)
{
    CHECK_U(d);
    // A negative b5 leaves the byte at 0xFF. That matters for pch, which the decoder recognises by
    // bytes 5 to 7 all being 0xFF.
    if (b5 >= 0)
        c->b[5] = (uint8_t)b5;
    put_ru(d, c);
    c->b[0] = src;
    return PHYSLOC_SUCCESS;
}

// Kinds that carry a bounded number in byte 5 (fans, risers, the VRM).
static physloc_rtn_t encode_ru_slot(const physloc_data_t* d, physloc_code_t* c, uint8_t src,
                                    int max_slot)
{
    CHECK_U(d);
    // A negative limit switches the check off, as for the vrm, and then the slot byte is stored
    // whatever its value.
    CHECK(max_slot < 0 || d->slot <= max_slot, PHYSLOC_INVALID_SLOT);
    c->b[5] = d->slot;
    put_ru(d, c);
    c->b[0] = src;
    return PHYSLOC_SUCCESS;
}

// Byte 6 tells the two supply kinds apart. It is written after the slot check, so a refused slot
// leaves bytes 5 and 6 at 0xFF, unlike the link encoder, which marks the kind first.
static physloc_rtn_t physloc_encode_power_supply(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    if (d->type == tqv_psu) {
        CHECK(d->slot <= 1, PHYSLOC_INVALID_SLOT);
        c->b[6] = 0;
    } else {
        CHECK(d->slot <= 3, PHYSLOC_INVALID_SLOT);
        c->b[6] = 1;
    }
    c->b[5] = d->slot;
    put_ru(d, c);
    c->b[0] = 0x44;
    return PHYSLOC_SUCCESS;
}

static bool brimlace_link_valid(uint8_t link)
{
    return link >= 1 && link <= 17 && link != 9 && link != 15;
}

// These kinds are addressed by hub without a hublet: byte 2 stays 0xFF, and byte 1 is taken
// straight from the record, without the socket table.
static physloc_rtn_t encode_fabric(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    switch (d->type) {
    case vorn:
        CHECK(d->hub <= 1, PHYSLOC_INVALID_HUB);
        c->b[0] = 0x52;
        break;
    case brimlace:
        CHECK(brimlace_link_valid(d->link), PHYSLOC_INVALID_LINK);
        c->b[5] = d->link;
        c->b[0] = 0x53;
        break;
    case vorn_port:
        CHECK(d->hub <= 1, PHYSLOC_INVALID_HUB);
        CHECK(d->instance <= 3, PHYSLOC_INVALID_INSTANCE);
        CHECK(d->link <= 3, PHYSLOC_INVALID_LINK);
        // Port in the high nibble, quad in the low one: link 2 with instance 3 gives 0x23. Both
        // are at most 3, so the nibbles cannot overlap.
        c->b[5] = (uint8_t)(d->link * 16 + d->instance);
        c->b[0] = 0x54;
        break;
    default: // vorn_upi
        CHECK(d->hub <= 1, PHYSLOC_INVALID_HUB);
        CHECK(d->link <= 1, PHYSLOC_INVALID_LINK);
        c->b[5] = d->link;
        c->b[0] = 0x55;
        break;
    }
    put_ru(d, c);
    c->b[1] = d->hub;
    return PHYSLOC_SUCCESS;
}

// One source byte covers all management and network ports; byte 5 gives the group and, where a
// group has several members, byte 6 gives the member.
static physloc_rtn_t physloc_encode_chassis_mgmt(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    switch (d->type) {
    case chassis_mgmt_port:
        c->b[5] = 0;
        break;
    case chassis_tqv_port:
        c->b[5] = 1;
        break;
    case tqv_lan:
        CHECK(d->instance >= 1 && d->instance <= 24, PHYSLOC_INVALID_INSTANCE);
        c->b[6] = d->instance;
        c->b[5] = 2;
        break;
    default: // tqv_stack, tqv_wan, tqv_aux
        // Depends on tqv_stack, tqv_wan and tqv_aux being consecutive enumerators: they become 0,
        // 1 and 2, and the decoder adds tqv_stack back.
        c->b[6] = (uint8_t)(d->type - tqv_stack);
        c->b[5] = 3;
        break;
    }
    put_ru(d, c);
    c->b[0] = 0x6D;
    return PHYSLOC_SUCCESS;
}

// In the record, slot is the memory channel and instance the controller. All checks come before
// the first write, so a refused code is the bare preset.
static physloc_rtn_t physloc_encode_dimm(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    CHECK(d->slot <= 5, PHYSLOC_INVALID_SLOT);
    CHECK(d->dimm_group <= 1, PHYSLOC_INVALID_DIMM_GROUP);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    // 0xFF keeps the letter test from matching, so the row is found by position, and an unset
    // controller is allowed. A controller that does not own the channel, such as controller 0 with
    // channel 4, ends in PHYSLOC_INVALID_INSTANCE.
    const physloc_dimm_t* row = physloc_get_dimm_info(s->socket, d->instance, d->slot, 0xFF);
    CHECK(row, PHYSLOC_INVALID_INSTANCE);
    c->b[6] = d->dimm_group;
    // The letter stands for socket, controller and channel together, so neither controller nor
    // channel needs a byte of its own. Socket 1, controller 1, channel 4 is stored as 12.
    c->b[5] = row->letter;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x74;
    return PHYSLOC_SUCCESS;
}

// The controller number must be given here: there is no channel to derive it from.
static physloc_rtn_t physloc_encode_memory_controller(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    CHECK(d->instance <= 1, PHYSLOC_INVALID_INSTANCE);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    c->b[5] = d->instance;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x71;
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t physloc_encode_memory_channel(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    CHECK(d->slot <= 5, PHYSLOC_INVALID_SLOT);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    const physloc_dimm_t* row = physloc_get_dimm_info(s->socket, d->instance, d->slot, 0xFF);
    CHECK(row, PHYSLOC_INVALID_INSTANCE);
    // Both bytes come from the table row, so a controller the caller left unset is stored as its
    // real number and is known after decoding.
    c->b[6] = row->channel;
    c->b[5] = row->controller;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x79;
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t physloc_encode_chassis_disk(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    // Indexed by the distance from drive_slot, so drive_slot, drive_slot_1_8in and dvd must stay
    // consecutive and in this order. The limits give four, two and one slots; a dvd therefore
    // needs slot 0 set explicitly.
    static const uint8_t max_slot[] = {3, 1, 0};
    int which = (int)(d->type - drive_slot);
    // Written ahead of the slot check, so a code refused for its slot still shows which drive kind
    // was meant.
    c->b[6] = (uint8_t)which;
    CHECK(d->slot <= max_slot[which], PHYSLOC_INVALID_SLOT);
    c->b[5] = d->slot;
    put_ru(d, c);
    c->b[0] = 0x86;
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t physloc_encode_chassis_network(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    CHECK(d->instance <= 3, PHYSLOC_INVALID_INSTANCE);
    c->b[5] = d->instance;
    put_ru(d, c);
    c->b[0] = 0x88;
    return PHYSLOC_SUCCESS;
}

// Byte 5 selects usb (0), serial (1) or uart (2). A port number exists for usb alone, in byte 6;
// for the other two that byte stays 0xFF.
static physloc_rtn_t physloc_encode_chassis_serial(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    if (d->type == chassis_usb) {
        // Set before the instance check, so a refused usb port can be recognised by its 0 in byte
        // 5.
        c->b[5] = 0;
        CHECK(d->instance <= 3, PHYSLOC_INVALID_INSTANCE);
        c->b[6] = d->instance;
    } else {
        c->b[5] = d->type == chassis_serial ? 1 : 2;
    }
    put_ru(d, c);
    c->b[0] = 0x89;
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t physloc_encode_iio(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    // Keeps an iio from looking like a pch, which has 0xFF here. Bytes 6 and 7 must stay 0xFF, or
    // the code would decode as a root complex or a root port.
    c->b[5] = 0;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x8E;
    return PHYSLOC_SUCCESS;
}

// Shares 0x8E with the iio and is told from it by the 0 in byte 6, while byte 7 stays 0xFF. An
// unset instance is accepted and decodes as 0.
static physloc_rtn_t physloc_encode_root_complex(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    const physloc_socket_t* s = socket_by_data(d);
    CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    // Written before the instance check, so it remains in a code refused there.
    c->b[6] = 0;
    CHECK_I(d);
    c->b[5] = 0;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x8E;
    return PHYSLOC_SUCCESS;
}

// Accepts a root port either by its I/O slot or by socket and root port number, and stores the
// complete set in both cases, which lets the decoder cross-check all of it.
static physloc_rtn_t physloc_encode_root_port(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    const physloc_io_slot_t* io = nullptr;
    const physloc_socket_t* s = nullptr;
    // A given slot takes precedence: socket and root port come from the table, and the record's
    // own socket, hub and instance are not looked at. Slot 17 is allowed here.
    if (d->slot != PHYSLOC_NONE) {
        CHECK(d->slot <= 17, PHYSLOC_INVALID_SLOT);
        io = io_slot_by_slot(d->slot);
        CHECK(io, PHYSLOC_INVALID_SLOT);
        s = socket_by_number(io->socket);
        CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
    } else {
        s = socket_by_data(d);
        CHECK(s, PHYSLOC_INVALID_CPU_SOCKET);
        // Without a slot, instance is read as the root port number. Socket 1 with instance 5 finds
        // slot 6, so bytes 5, 6 and 7 become 1, 6 and 5. The loop ends at the first hit.
        for (int i = 0; i < PHYSLOC_IO_SLOT_COUNT && !io; i++)
            if (physloc_io_slots[i].socket == s->socket &&
                physloc_io_slots[i].root_port == d->instance)
                io = &physloc_io_slots[i];
        CHECK(io, PHYSLOC_INVALID_INSTANCE);
    }
    c->b[7] = io->root_port;
    c->b[6] = io->slot;
    c->b[5] = s->socket;
    put_ru(d, c);
    put_hh(s, c);
    c->b[0] = 0x8E;
    return PHYSLOC_SUCCESS;
}

// Byte 2, elsewhere the hublet, here tells the zones apart: 0 for chassis fans and 1 for vorn fans
// under 0x60. A power zone must have 0 there, or physloc_decode_power_src refuses it.
static physloc_rtn_t encode_zone(const physloc_data_t* d, physloc_code_t* c)
{
    CHECK_U(d);
    CHECK_I(d);
    // Instance 0 and an unset instance are both stored as 0, so the difference is lost after
    // decoding.
    c->b[5] = 0;
    if (d->type == power_zone) {
        c->b[2] = 0;
        c->b[0] = 0x40;
    } else {
        c->b[2] = d->type == chassis_fans_zone ? 0 : 1;
        c->b[0] = 0x60;
    }
    put_ru(d, c);
    return PHYSLOC_SUCCESS;
}

// Picks the encoder, and for kinds with a simple layout also supplies the source byte and the
// fixed byte 5 or slot limit. These constants must agree with the cases in the class decoders,
// since nothing else links the two sides.
static physloc_rtn_t encode_kind(const physloc_data_t* d, physloc_code_t* c)
{
    switch (d->type) {
    case node:
        return physloc_encode_node(d, c, 0x02);
    case router:
        return physloc_encode_node(d, c, 0x03);
    case pcie_slot:
        return physloc_encode_io_slot(d, c);
    case cpu_thread:
    case cpu:
    case cpu_core:
        return physloc_encode_cpu(d, c);
    case cpu_upi:
    case pcie_link:
        return physloc_encode_cpu_link(d, c);
    case uncore:
        return encode_with_socket(d, c, 0x16);
    case rom:
        return encode_ru(d, c, 0x32, -1);
    case sram:
        return encode_ru(d, c, 0x33, -1);
    case nvm:
        return encode_ru(d, c, 0x34, -1);
    case tpm:
        return encode_ru(d, c, 0x38, -1);
    case tqv_psu:
    case psu:
        return physloc_encode_power_supply(d, c);
    case vrm:
        return encode_ru_slot(d, c, 0x45, -1);
    case hublet:
        return encode_with_socket(d, c, 0x50);
    case vorn:
    case brimlace:
    case vorn_port:
    case vorn_upi:
        return encode_fabric(d, c);
    case rack:
        // A rack has no U position, so none is checked and byte 3 stays 0xFF.
        c->b[4] = d->rack;
        c->b[0] = 0x61;
        return PHYSLOC_SUCCESS;
    case tqv:
        return encode_ru(d, c, 0x62, 0);
    case chassis:
        return encode_ru(d, c, 0x62, 1);
    case chassis_fan:
        return encode_ru_slot(d, c, 0x63, 7);
    case vorn_fan:
        return encode_ru_slot(d, c, 0x64, 1);
    case front_panel:
        return encode_ru(d, c, 0x65, -1);
    case tqv_sp:
        return encode_ru(d, c, 0x66, -1);
    case lpm:
        return encode_ru(d, c, 0x67, -1);
    // The last argument for the five boards is their index in the boards array of
    // physloc_decode_platform_src. It does not follow the order of the cases: bmc_board is 3 and
    // base_io is 4.
    case vorn_board:
        return encode_ru(d, c, 0x69, 0);
    case motherboard:
        return encode_ru(d, c, 0x69, 1);
    case power_board:
        return encode_ru(d, c, 0x69, 2);
    case base_io:
        return encode_ru(d, c, 0x69, 4);
    case bmc_board:
        return encode_ru(d, c, 0x69, 3);
    case chassis_mgmt_port:
    case chassis_tqv_port:
    case tqv_lan:
    case tqv_stack:
    case tqv_wan:
    case tqv_aux:
        return physloc_encode_chassis_mgmt(d, c);
    case dimm:
        return physloc_encode_dimm(d, c);
    case mem_controller:
        return physloc_encode_memory_controller(d, c);
    case mem_channel:
        return physloc_encode_memory_channel(d, c);
    case pcie_riser:
        return encode_ru_slot(d, c, 0x84, 3);
    case drive_slot:
    case drive_slot_1_8in:
    case dvd:
        return physloc_encode_chassis_disk(d, c);
    case chassis_lan:
        return physloc_encode_chassis_network(d, c);
    case chassis_usb:
    case chassis_serial:
    case chassis_uart:
        return physloc_encode_chassis_serial(d, c);
    case chassis_vga:
        return encode_ru(d, c, 0x8B, -1);
    case chassis_disk_assembly:
        return encode_ru(d, c, 0x8D, -1);
    case pch:
        return encode_ru(d, c, 0x8E, -1);
    case iio:
        return physloc_encode_iio(d, c);
    case root_complex:
        return physloc_encode_root_complex(d, c);
    case root_port:
        return physloc_encode_root_port(d, c);
    case chassis_fans_zone:
    case vorn_fans_zone:
    case power_zone:
        return encode_zone(d, c);
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
}

// Sets all fields to unset so that a caller can fill in just those its kind needs; the encoders
// rely on the unset value to tell a missing slot, controller or instance from 0. The version is
// tested before the pointer, so a wrong version is reported even for null.
physloc_rtn_t physloc_init_data(physloc_data_t* data, uint8_t version)
{
    if (version != 0)
        return PHYSLOC_INVALID_VERSION;
    if (!data)
        return PHYSLOC_BAD_POINTER;
    data->type = physloc_none;
    data->rack = data->upos = data->hub = data->hublet = data->socket = data->core = data->link =
        data->slot = data->dimm_group = data->instance = PHYSLOC_NONE;
    return PHYSLOC_SUCCESS;
}

physloc_rtn_t physloc_encode(const physloc_data_t* data, physloc_code_t* code)
{
    if (!data || !code)
        return PHYSLOC_BAD_POINTER;
    // Done before the kind is checked, so a caller who gets PHYSLOC_NOT_IMPLEMENTED still finds a
    // defined code and not leftover bytes.
    code_preset(code);
    if (data->type == physloc_none || data->type > PHYSLOC_TYPE_MAX)
        return PHYSLOC_NOT_IMPLEMENTED;
    return encode_kind(data, code);
}

// ---------------------------------------------------------------------------
// Decoding. Each class decoder fills a scratch record; physloc_decode copies it out
// only when the decoder succeeds.

static physloc_rtn_t set_socket_from_hub(physloc_data_t* d, physloc_rtn_t missing)
{
    // The record's hub and hublet must be set before this call. The caller chooses the status for
    // an unknown pair, since the CPU class reports an invalid socket where the others report an
    // invalid location.
    const physloc_socket_t* s = socket_by_hub(d->hub, d->hublet);
    if (!s)
        return missing;
    d->socket = s->socket;
    return PHYSLOC_SUCCESS;
}

static void set_hub(physloc_data_t* d, const physloc_code_t* c)
{
    d->hub = c->b[1];
    d->hublet = c->b[2];
}

// All kinds of this class need a hub and hublet that name a known socket, so that test comes
// before the low nibble is examined; a bad pair is reported even when the kind is unknown too.
static physloc_rtn_t physloc_decode_geoid_src(const physloc_code_t* c, physloc_data_t* d)
{
    set_hub(d, c);
    physloc_rtn_t rc = set_socket_from_hub(d, PHYSLOC_INVALID_PHYSLOC);
    if (rc != PHYSLOC_SUCCESS)
        return rc;
    switch (c->b[0] & 0x0F) {
    case 2:
        d->type = node;
        break;
    case 3:
        d->type = router;
        break;
    case 5:
        d->type = pcie_slot;
        // The socket stays the one derived from the hub bytes, because a slot code has no socket
        // byte.
        d->slot = c->b[6];
        d->instance = c->b[5];
        break;
    case 7:
        d->type = cpu;
        // The socket stored in byte 5 replaces the one found through the hub bytes.
        d->socket = c->b[5];
        break;
    case 6:
    case 8:
        d->type = (c->b[0] & 0x0F) == 6 ? cpu_thread : cpu_core;
        d->core = c->b[6];
        // Reverses the packing in physloc_encode_cpu: 0x12 gives socket 2 and thread 1.
        d->socket = c->b[5] & 0x0F;
        d->instance = c->b[5] >> 4;
        break;
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t physloc_decode_cpu_src(const physloc_code_t* c, physloc_data_t* d)
{
    set_hub(d, c);
    physloc_rtn_t rc = set_socket_from_hub(d, PHYSLOC_INVALID_CPU_SOCKET);
    if (rc != PHYSLOC_SUCCESS)
        return rc;
    switch (c->b[0] & 0x0F) {
    case 4:
        d->link = c->b[5];
        if (c->b[6] == 0)
            d->type = cpu_upi;
        else if (c->b[6] == 1)
            d->type = pcie_link;
        else
            return PHYSLOC_INVALID_PHYSLOC; // names no link kind
        break;
    case 6:
        d->type = uncore;
        break;
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

// These parts are placed by rack and U position alone, which physloc_decode has already filled in,
// so just the kind is left to find.
static physloc_rtn_t physloc_decode_pdh_src(const physloc_code_t* c, physloc_data_t* d)
{
    switch (c->b[0] & 0x0F) {
    case 2:
        d->type = rom;
        break;
    case 3:
        d->type = sram;
        break;
    case 4:
        d->type = nvm;
        break;
    case 8:
        d->type = tpm;
        break;
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

// The one class decoder that checks the U position itself; the others copy it into the result as
// it stands.
static physloc_rtn_t physloc_decode_power_src(const physloc_code_t* c, physloc_data_t* d)
{
    if (d->upos < 1 || d->upos > MAX_UPOS)
        return PHYSLOC_INVALID_UPOS;
    switch (c->b[0] & 0x0F) {
    case 4:
        d->slot = c->b[5];
        if (c->b[6] == 0) {
            d->type = tqv_psu;
            if (d->slot >= 2)
                return PHYSLOC_INVALID_SLOT;
        } else if (c->b[6] == 1) {
            d->type = psu;
            if (d->slot >= 4)
                return PHYSLOC_INVALID_SLOT;
        } else {
            return PHYSLOC_INVALID_PHYSLOC; // names no power-supply kind
        }
        break;
    case 5:
        d->type = vrm;
        d->slot = c->b[5];
        break;
    case 0:
        // Matches the 0 that encode_zone writes for a power zone.
        if (c->b[2] != 0)
            return PHYSLOC_INVALID_PHYSLOC;
        d->type = power_zone;
        d->instance = c->b[5];
        break;
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

// The socket is looked up for a hublet alone. The other kinds are encoded with byte 2 at 0xFF, so
// a lookup there would refuse codes that encode_fabric has produced.
static physloc_rtn_t physloc_decode_fabric_src(const physloc_code_t* c, physloc_data_t* d)
{
    set_hub(d, c);
    switch (c->b[0] & 0x0F) {
    case 0: {
        d->type = hublet;
        physloc_rtn_t rc = set_socket_from_hub(d, PHYSLOC_INVALID_PHYSLOC);
        if (rc != PHYSLOC_SUCCESS)
            return rc;
        break;
    }
    case 2:
        d->type = vorn;
        break;
    case 3:
        d->type = brimlace;
        d->link = c->b[5];
        break;
    case 4:
        d->type = vorn_port;
        // Port from the high nibble, quad from the low one, so 0x23 is port 2 on quad 3.
        d->link = c->b[5] >> 4;
        d->instance = c->b[5] & 0x0F;
        break;
    case 5:
        d->type = vorn_upi;
        d->link = c->b[5];
        break;
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

// An unknown low nibble gives PHYSLOC_INVALID_PHYSLOC here, while the other class decoders answer
// PHYSLOC_NOT_IMPLEMENTED.
static physloc_rtn_t physloc_decode_platform_src(const physloc_code_t* c, physloc_data_t* d)
{
    switch (c->b[0] & 0x0F) {
    case 0:
        if (c->b[2] == 0)
            d->type = chassis_fans_zone;
        else if (c->b[2] == 1)
            d->type = vorn_fans_zone;
        else
            return PHYSLOC_INVALID_PHYSLOC;
        d->instance = c->b[5];
        break;
    case 1:
        d->type = rack;
        break;
    case 2:
        if (c->b[5] == 0)
            d->type = tqv;
        else if (c->b[5] == 1)
            d->type = chassis;
        else
            return PHYSLOC_INVALID_PHYSLOC;
        break;
    case 3:
        d->type = chassis_fan;
        d->slot = c->b[5];
        break;
    case 4:
        d->type = vorn_fan;
        d->slot = c->b[5];
        break;
    case 5:
        d->type = front_panel;
        break;
    case 6:
        d->type = tqv_sp;
        break;
    case 7:
        d->type = lpm;
        break;
    case 9: {
        // Indexed by byte 5, so the order must follow the numbers encode_kind passes for the
        // boards.
        static const physloc_type_t boards[] = {vorn_board, motherboard, power_board, bmc_board,
                                                base_io};
        if (c->b[5] > 4)
            return PHYSLOC_INVALID_PHYSLOC;
        d->type = boards[c->b[5]];
        break;
    }
    case 13:
        switch (c->b[5]) {
        case 0:
            d->type = chassis_mgmt_port;
            break;
        case 1:
            d->type = chassis_tqv_port;
            break;
        case 2:
            d->type = tqv_lan;
            d->instance = c->b[6];
            break;
        case 3:
            // Keeps the sum below within tqv_stack, tqv_wan and tqv_aux.
            if (c->b[6] > 2)
                return PHYSLOC_INVALID_PHYSLOC;
            d->type = (physloc_type_t)(tqv_stack + c->b[6]);
            break;
        default:
            return PHYSLOC_INVALID_PHYSLOC;
        }
        break;
    default:
        return PHYSLOC_INVALID_PHYSLOC;
    }
    return PHYSLOC_SUCCESS;
}

// Hub and hublet must lead to a known socket for all three kinds; a dimm's letter is then checked
// against that socket.
static physloc_rtn_t physloc_decode_memory_src(const physloc_code_t* c, physloc_data_t* d)
{
    set_hub(d, c);
    physloc_rtn_t rc = set_socket_from_hub(d, PHYSLOC_INVALID_PHYSLOC);
    if (rc != PHYSLOC_SUCCESS)
        return rc;
    switch (c->b[0] & 0x0F) {
    case 4: {
        d->type = dimm;
        d->dimm_group = c->b[6];
        const physloc_dimm_t* row = nullptr;
        // Searches by letter alone. physloc_get_dimm_info would also accept a row by position,
        // which is not known yet at this point.
        for (int i = 0; i < PHYSLOC_DIMM_COUNT && !row; i++)
            if (physloc_dimms[i].letter == c->b[5])
                row = &physloc_dimms[i];
        // The letter implies a socket, and it has to be the one the hub bytes name. Letter 10
        // belongs to socket 1, so it is accepted with hub 0, hublet 0 and refused with hub 0,
        // hublet 1.
        if (!row || row->socket != d->socket)
            return PHYSLOC_INVALID_PHYSLOC;
        // Controller and channel are recovered from the row, since the code carries just the
        // letter.
        d->instance = row->controller;
        d->slot = row->channel;
        break;
    }
    case 9:
        d->type = mem_channel;
        d->slot = c->b[6];
        d->instance = c->b[5];
        break;
    case 1:
        d->type = mem_controller;
        d->instance = c->b[5];
        break;
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

static physloc_rtn_t physloc_decode_io_src(const physloc_code_t* c, physloc_data_t* d)
{
    switch (c->b[0] & 0x0F) {
    case 4:
        d->type = pcie_riser;
        d->slot = c->b[5];
        break;
    case 6:
        // Bounds the offset so that the cast yields drive_slot, drive_slot_1_8in or dvd.
        if (c->b[6] > 2)
            return PHYSLOC_INVALID_PHYSLOC;
        d->type = (physloc_type_t)(drive_slot + c->b[6]);
        d->slot = c->b[5];
        break;
    case 8:
        if (c->b[5] > 3)
            return PHYSLOC_INVALID_PHYSLOC;
        d->type = chassis_lan;
        d->instance = c->b[5];
        break;
    case 9:
        switch (c->b[5]) {
        case 0:
            d->type = chassis_usb;
            d->instance = c->b[6];
            break;
        case 1:
            d->type = chassis_serial;
            break;
        case 2:
            d->type = chassis_uart;
            break;
        default:
            return PHYSLOC_INVALID_PHYSLOC;
        }
        break;
    case 11:
        d->type = chassis_vga;
        break;
    case 13:
        d->type = chassis_disk_assembly;
        break;
    case 14: {
        // The four kinds under this source byte are told apart by how many trailing bytes are
        // unset, and the order of the tests matters. A pch has to be picked out before the hub
        // lookup, because its hub bytes are 0xFF and would be refused.
        if (c->b[5] == 0xFF && c->b[6] == 0xFF && c->b[7] == 0xFF) {
            d->type = pch;
            break;
        }
        set_hub(d, c);
        physloc_rtn_t rc = set_socket_from_hub(d, PHYSLOC_INVALID_PHYSLOC);
        if (rc != PHYSLOC_SUCCESS)
            return rc;
        // An iio leaves bytes 6 and 7 unset, a root complex leaves byte 7 unset, and a root port
        // fills both.
        if (c->b[6] == 0xFF && c->b[7] == 0xFF) {
            d->type = iio;
        } else if (c->b[7] == 0xFF) {
            d->type = root_complex;
            d->instance = c->b[6];
        } else {
            d->type = root_port;
            d->instance = c->b[7];
            d->slot = c->b[6];
            const physloc_io_slot_t* io = io_slot_by_slot(d->slot);
            // Socket byte, hub bytes, slot and root port describe the same thing, so all must
            // agree with the slot table. Hub 0, hublet 0 with bytes 5 to 7 of 1, 6 and 5 passes;
            // changing any one of the last three makes the code invalid.
            if (c->b[5] != d->socket || !io || io->socket != d->socket ||
                io->root_port != d->instance)
                return PHYSLOC_INVALID_PHYSLOC;
        }
        break;
    }
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
    return PHYSLOC_SUCCESS;
}

physloc_rtn_t physloc_decode(physloc_code_t code, physloc_data_t* data)
{
    if (!data)
        return PHYSLOC_BAD_POINTER;
    // Clears the caller's record before anything can fail, so after an error it holds unset fields
    // and no stale location. The call cannot fail itself, as the version is 0 and the pointer has
    // been checked.
    physloc_init_data(data, 0);
    // Class decoders may set a kind or slot before they find a fault; in this copy such partial
    // results stay hidden from the caller.
    physloc_data_t work = *data;
    // Rack and U position have the same place in all classes. For a rack code the U position
    // simply comes out as the stored byte.
    work.rack = code.b[4];
    work.upos = code.b[3];
    physloc_rtn_t rc;
    switch (code.b[0] >> 4) {
    case CLASS_GEOID:
        rc = physloc_decode_geoid_src(&code, &work);
        break;
    case CLASS_CPU:
        rc = physloc_decode_cpu_src(&code, &work);
        break;
    case CLASS_PDH:
        rc = physloc_decode_pdh_src(&code, &work);
        break;
    case CLASS_POWER:
        rc = physloc_decode_power_src(&code, &work);
        break;
    case CLASS_FABRIC:
        rc = physloc_decode_fabric_src(&code, &work);
        break;
    case CLASS_PLATFORM:
        rc = physloc_decode_platform_src(&code, &work);
        break;
    case CLASS_MEMORY:
        rc = physloc_decode_memory_src(&code, &work);
        break;
    case CLASS_IO:
        rc = physloc_decode_io_src(&code, &work);
        break;
    default:
        rc = PHYSLOC_NOT_IMPLEMENTED;
        break;
    }
    if (rc == PHYSLOC_SUCCESS)
        *data = work;
    return rc;
}

// ---------------------------------------------------------------------------
// Rendering

static int kind_class(physloc_type_t t)
{
    // The tests are ranges over the enumerators, so a new kind must be placed inside the block of
    // its class to be rendered there. The three zone kinds are matched by name because they do not
    // lie in the ranges of their classes.
    if (t >= node && t <= cpu_core)
        return CLASS_GEOID;
    if (t >= cpu_upi && t <= uncore)
        return CLASS_CPU;
    if (t >= rom && t <= tpm)
        return CLASS_PDH;
    if ((t >= tqv_psu && t <= vrm) || t == power_zone)
        return CLASS_POWER;
    if (t >= hublet && t <= vorn_upi)
        return CLASS_FABRIC;
    if ((t >= rack && t <= tqv_aux) || t == chassis_fans_zone || t == vorn_fans_zone)
        return CLASS_PLATFORM;
    if (t >= dimm && t <= mem_channel)
        return CLASS_MEMORY;
    if (t >= pcie_riser && t <= root_port)
        return CLASS_IO;
    // No class: physloc_get_string then falls through to the I/O renderer, which rejects the kind.
    return -1;
}

// Small integers are promoted to int when passed to snprintf; the cast gives %u the unsigned
// argument it expects.
#define U(x) ((unsigned int)(x))

static physloc_rtn_t put_text(int n, size_t room)
{
    // A text cut short by the room is still a text; only a formatting error fails.
    (void)room;
    return n < 0 ? PHYSLOC_CANNOT_EXECUTE : PHYSLOC_SUCCESS;
}

// Takes the style because a pcie_slot has a different argument list in the geo form. buf is null
// when the caller of physloc_get_string gave no buffer, and that is reported here, after decoding
// has succeeded.
static physloc_rtn_t physloc_get_geoid_string(const physloc_data_t* d, uint32_t style,
                                              const char* fmt, char* buf, size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    switch (d->type) {
    case node:
    case router:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->hub), U(d->hublet)),
                        room);
    case pcie_slot:
        // The geo form leaves out the socket. Slot 5 in rack 1 at U 10 is r001i10s05, while the
        // numeric form is 1/10/0/5 with the socket before the slot.
        if (style == PHYSLOC_STYLE_GEO)
            return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->slot)), room);
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->slot)),
                        room);
    case cpu_thread:
        // Rack 1, U 10, socket 2, core 3, thread 1 gives r001i10p2c03t1 in the geo form.
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->core),
                                 U(d->instance)),
                        room);
    case cpu:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket)), room);
    case cpu_core:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->core)),
                        room);
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
}

static physloc_rtn_t physloc_get_cpu_string(const physloc_data_t* d, const char* fmt, char* buf,
                                            size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    switch (d->type) {
    case cpu_upi:
    case pcie_link:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->link)),
                        room);
    case uncore:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket)), room);
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
}

// All kinds of this class take the same two arguments, so a test of the class replaces a switch.
static physloc_rtn_t physloc_get_pdh_string(const physloc_data_t* d, const char* fmt, char* buf,
                                            size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    if (kind_class(d->type) != CLASS_PDH)
        return PHYSLOC_NOT_IMPLEMENTED;
    return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos)), room);
}

static physloc_rtn_t physloc_get_power_string(const physloc_data_t* d, const char* fmt, char* buf,
                                              size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    switch (d->type) {
    case tqv_psu:
    case psu:
    case vrm:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->slot)), room);
    case power_zone:
        // Zones are numbered by instance, whereas the supplies and the vrm use slot.
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->instance)), room);
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
}

static physloc_rtn_t physloc_get_fabric_string(const physloc_data_t* d, const char* fmt, char* buf,
                                               size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    switch (d->type) {
    case hublet:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->hub), U(d->hublet)),
                        room);
    case vorn:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->hub)), room);
    case brimlace:
        // The decoder passes the link on as stored, so it is checked here before it is turned into
        // a letter.
        if (!brimlace_link_valid(d->link))
            return PHYSLOC_INVALID_PHYSLOC;
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), 64 + d->link, U(d->hub)),
                        room);
    case vorn_port: {
        // For a vorn_port, instance is the quad and link the port, the same reading as in the
        // encoder.
        const physloc_fabric_t* row = fabric_by_quad_port(d->instance, d->link);
        // Exactly eight characters and the terminator. It stays in place when the pair has no row
        // or its connector is 0xFF, so quad 1, port 3 ends in (internal).
        char connector[9] = "internal";
        if (row && row->connector != 0xFF) {
            // The connector's letter and the hub, at most two characters.
            snprintf(connector, sizeof(connector), "%c%u", 64 + row->connector, U(d->hub));
            // A letter and a one-digit hub already make two characters, such as Q0 for quad 0,
            // port 0 on hub 0; a longer hub number is cut to its first digit.
            connector[2] = '\0';
        }
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->hub), U(d->instance),
                                 U(d->link), connector),
                        room);
    }
    case vorn_upi:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->hub), U(d->link)),
                        room);
    default:
        return PHYSLOC_NOT_IMPLEMENTED;
    }
}

static physloc_rtn_t physloc_get_platform_string(const physloc_data_t* d, const char* fmt,
                                                 char* buf, size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    switch (d->type) {
    case rack:
        return put_text(snprintf(buf, room, fmt, U(d->rack)), room);
    case chassis_fan:
    case vorn_fan:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->slot)), room);
    case tqv_lan:
    case chassis_fans_zone:
    case vorn_fans_zone:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->instance)), room);
    // The remaining platform kinds are named by rack and U position. The class test is needed
    // because this default would otherwise accept kinds of other classes.
    default:
        if (kind_class(d->type) != CLASS_PLATFORM)
            return PHYSLOC_NOT_IMPLEMENTED;
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos)), room);
    }
}

static physloc_rtn_t physloc_get_memory_string(const physloc_data_t* d, const char* fmt, char* buf,
                                               size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    if (kind_class(d->type) != CLASS_MEMORY)
        return PHYSLOC_NOT_IMPLEMENTED;
    // Done here because the memory decoder does not check the U position; a code outside 1 to 42
    // decodes but has no text.
    if (d->upos < 1 || d->upos > MAX_UPOS)
        return PHYSLOC_INVALID_UPOS;
    switch (d->type) {
    case dimm: {
        // Decoding turned the letter into controller and channel, and this lookup gets it back.
        // Letter 10 in rack 1 at U 10, group 0, prints as 1/10/1/J0 in the numeric form.
        const physloc_dimm_t* row = physloc_get_dimm_info(d->socket, d->instance, d->slot, 0xFF);
        if (!row)
            return PHYSLOC_INVALID_PHYSLOC;
        if (d->dimm_group > 1)
            return PHYSLOC_INVALID_DIMM_GROUP;
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket),
                                 64 + row->letter, U(d->dimm_group)),
                        room);
    }
    case mem_controller:
        return put_text(
            snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->instance)), room);
    default: // mem_channel
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->slot)),
                        room);
    }
}

// Riser and drives print their slot, network and usb ports their instance, and a root port prints
// both, root port number first.
static physloc_rtn_t physloc_get_io_string(const physloc_data_t* d, const char* fmt, char* buf,
                                           size_t room)
{
    if (!buf)
        return PHYSLOC_BAD_POINTER;
    switch (d->type) {
    case pcie_riser:
    case drive_slot:
    case drive_slot_1_8in:
    case dvd:
        // The dvd formats have two conversions and ignore the slot passed here, so the four kinds
        // can share one call.
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->slot)), room);
    case chassis_lan:
    case chassis_usb:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->instance)), room);
    case iio:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket)), room);
    case root_complex:
        return put_text(
            snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket), U(d->instance)), room);
    case root_port:
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos), U(d->socket),
                                 U(d->instance), U(d->slot)),
                        room);
    default:
        // Also catches kinds without a class, since physloc_get_string sends those here.
        if (kind_class(d->type) != CLASS_IO)
            return PHYSLOC_NOT_IMPLEMENTED;
        return put_text(snprintf(buf, room, fmt, U(d->rack), U(d->upos)), room);
    }
}

// buffer must have room for PHYSLOC_STRING_SIZE bytes, since that many are copied on success
// however short the text is. On failure it holds an empty string.
physloc_rtn_t physloc_get_string(uint32_t style, physloc_code_t code, char* buffer)
{
    if (buffer)
        buffer[0] = '\0';
    // Relies on PHYSLOC_STYLE_GEO being the highest style; a lower value that is not handled by
    // name below gets the prefixed form.
    if (style > PHYSLOC_STYLE_GEO)
        return PHYSLOC_NOT_IMPLEMENTED;
    physloc_data_t d;
    // The decoder's detailed status is dropped: whatever made the code undecodable, the caller
    // sees an invalid location.
    if (physloc_decode(code, &d) != PHYSLOC_SUCCESS)
        return PHYSLOC_INVALID_PHYSLOC;
    const physloc_string_t* row = string_row(d.type);
    if (!row)
        return PHYSLOC_NOT_IMPLEMENTED;

    // The text is built here and copied at the end, so a renderer that fails after the prefix has
    // been written leaves nothing in the caller's buffer.
    char text[PHYSLOC_STRING_SIZE];
    // A null buffer is passed on as a null pointer, so an undecodable code is reported ahead of
    // the missing buffer.
    char* out = buffer ? text : nullptr;
    size_t used = 0;
    const char* fmt;
    switch (style) {
    case PHYSLOC_STYLE_PATH:
        fmt = row->path;
        break;
    case PHYSLOC_STYLE_NUMERIC:
        fmt = row->numeric;
        break;
    case PHYSLOC_STYLE_GEO:
        fmt = row->geo;
        break;
    default: { // prefix, then the numeric form
        fmt = row->numeric;
        if (out) {
            int n = snprintf(out, sizeof(text), "%s", row->prefix);
            // The prefix must fit completely, which also keeps room above zero for the renderer.
            if (n < 0 || (size_t)n >= sizeof(text))
                return PHYSLOC_CANNOT_EXECUTE;
            used = (size_t)n;
        }
        break;
    }
    }
    // The renderer writes directly behind the prefix, over its terminator. In the other styles
    // used is 0 and it starts at the beginning.
    char* at = out ? out + used : nullptr;
    size_t room = sizeof(text) - used;

    // A kind without a geo form renders as an empty text, after the class's own checks.
    physloc_rtn_t rc;
    switch (kind_class(d.type)) {
    case CLASS_GEOID:
        rc = physloc_get_geoid_string(&d, style, fmt, at, room);
        break;
    case CLASS_CPU:
        rc = physloc_get_cpu_string(&d, fmt, at, room);
        break;
    case CLASS_PDH:
        rc = physloc_get_pdh_string(&d, fmt, at, room);
        break;
    case CLASS_POWER:
        rc = physloc_get_power_string(&d, fmt, at, room);
        break;
    case CLASS_FABRIC:
        rc = physloc_get_fabric_string(&d, fmt, at, room);
        break;
    case CLASS_PLATFORM:
        rc = physloc_get_platform_string(&d, fmt, at, room);
        break;
    case CLASS_MEMORY:
        rc = physloc_get_memory_string(&d, fmt, at, room);
        break;
    default:
        rc = physloc_get_io_string(&d, fmt, at, room);
        break;
    }
    // Success implies a buffer, because the renderers return PHYSLOC_BAD_POINTER for a null one.
    if (rc == PHYSLOC_SUCCESS)
        memcpy(buffer, text, sizeof(text));
    return rc;
}

const char* physloc_get_rtn_string(physloc_rtn_t rtn)
{
    for (int i = 0; i < PHYSLOC_RTN_COUNT; i++)
        if (physloc_rtn_strings[i].code == rtn)
            return physloc_rtn_strings[i].text;
    // An unknown status gives an empty text and not null, so the result can be printed directly.
    return "";
}

// ---------------------------------------------------------------------------
// Fabric cable ends

physloc_rtn_t physloc_get_fabric_connector(physloc_code_t code, physloc_data_t* work,
                                           physloc_code_t* result)
{
    // work is both scratch space and a second result: it receives the decoded port and is then
    // rewritten as the connector. A null work is caught by the decoder.
    physloc_rtn_t rc = physloc_decode(code, work);
    if (rc != PHYSLOC_SUCCESS)
        return rc;
    if (work->type != vorn_port)
        return PHYSLOC_INVALID_PHYSLOC;
    const physloc_fabric_t* row = fabric_by_quad_port(work->instance, work->link);
    if (!row)
        return PHYSLOC_INVALID_PHYSLOC;
    // A brimlace has no quad, so the old value is cleared. The hub is kept, as it belongs to both
    // ends: quad 2, port 1 becomes link 8 on the same hub.
    work->instance = PHYSLOC_NONE;
    work->type = brimlace;
    work->link = row->connector;
    // Tested after the record is complete, so a caller without a result pointer still finds the
    // connector in work despite the error.
    if (!result)
        return PHYSLOC_BAD_POINTER;
    // For the port without a connector the link is now 0xFF, which the encoder refuses; the caller
    // then gets PHYSLOC_INVALID_PHYSLOC.
    return physloc_encode(work, result) == PHYSLOC_SUCCESS ? PHYSLOC_SUCCESS
                                                           : PHYSLOC_INVALID_PHYSLOC;
}

// The reverse of physloc_get_fabric_connector, with the same use of work and the same order of
// errors. Connector 8 leads back to quad 2, port 1.
physloc_rtn_t physloc_get_fabric_port(physloc_code_t code, physloc_data_t* work,
                                      physloc_code_t* result)
{
    physloc_rtn_t rc = physloc_decode(code, work);
    if (rc != PHYSLOC_SUCCESS)
        return rc;
    if (work->type != brimlace)
        return PHYSLOC_INVALID_PHYSLOC;
    const physloc_fabric_t* row = nullptr;
    for (int i = 0; i < PHYSLOC_FABRIC_COUNT && !row; i++)
        if (physloc_fabric_map[i].connector == work->link)
            row = &physloc_fabric_map[i];
    if (!row)
        return PHYSLOC_INVALID_PHYSLOC;
    // Kind, quad and port are replaced together, since link changes its meaning from connector
    // number to port number; rack, U position and hub carry over.
    work->type = vorn_port;
    work->instance = row->quad;
    work->link = row->port;
    if (!result)
        return PHYSLOC_BAD_POINTER;
    return physloc_encode(work, result) == PHYSLOC_SUCCESS ? PHYSLOC_SUCCESS
                                                           : PHYSLOC_INVALID_PHYSLOC;
}

// Byte 0 becomes the lowest byte of the number, whatever the byte order of the host. A node in
// rack 1 at U 10, hub 0, hublet 1 gives 0x000000010A010002.
uint64_t physloc_code_value(physloc_code_t code)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | code.b[i];
    return v;
}

// Exact inverse of physloc_code_value. The bytes are not checked, so an unusable value shows up
// when the code is decoded.
physloc_code_t physloc_code_from_value(uint64_t value)
{
    physloc_code_t c;
    for (int i = 0; i < 8; i++)
        c.b[i] = (uint8_t)(value >> (8 * i));
    return c;
}
