/*
 * Pins down the eight-byte location codes in both directions: fields to code, code to fields, and
 * code to text in four styles. Most tests start from a blank record, set the fields a kind needs,
 * encode it and compare the code as 16 hex digits or as bytes. Refusals are checked as closely as
 * successes, because the output left behind by a failed call is part of the expected behaviour.
 * The remaining tests cover the text wrapper, the pairing of fabric ports with connectors, the
 * status texts and the DIMM table.
 */
#include "hwaccess/physloc.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwaccess/zuvPhyLoc.h"

namespace {

// The text shows the highest byte first, so c.b[0] is its last pair of digits. The buffer holds 16
// digits and the terminating zero.
std::string hex(physloc_code_t c)
{
    char t[17];
    snprintf(t, sizeof(t), "%016llX", (unsigned long long)physloc_code_value(c));
    return t;
}

// Initialising sets the other fields to 0xFF, which stands for "not given". A test therefore has
// to fill in just the fields its kind uses, and a field left out by mistake reaches the encoder as
// 0xFF, not as 0.
physloc_data_t blank(physloc_type_t type)
{
    physloc_data_t d;
    physloc_init_data(&d, 0);
    d.type = type;
    return d;
}

// Puts the whole record into one comparable value, so a single check covers all eleven fields and
// does not depend on padding bytes. A field added to the record must be added here too, or the
// reset check will miss it.
std::vector<unsigned> fields(const physloc_data_t& d)
{
    return {d.type, d.rack, d.upos, d.hub,        d.hublet,  d.socket,
            d.core, d.link, d.slot, d.dimm_group, d.instance};
}

// What the encoder leaves when it refuses a location before writing any byte of its own: 0 in
// c.b[0] and 0xFF in the other seven.
const char* kPreset = "FFFFFFFFFFFFFF00";

} // namespace

TEST(PhyLocInit, VersionIsTestedBeforeThePointer)
{
    // Both arguments are bad here, and the version is the one reported.
    EXPECT_EQ(PHYSLOC_INVALID_VERSION, physloc_init_data(nullptr, 1));
    EXPECT_EQ(PHYSLOC_BAD_POINTER, physloc_init_data(nullptr, 0));
    physloc_data_t d;
    d.type = pcie_slot;
    // The sevens differ from both 0 and 0xFF, so they show that a wrong version leaves the record
    // untouched and that a successful call overwrites each field.
    d.rack = d.upos = d.hub = d.hublet = d.socket = d.core = d.link = d.slot = d.dimm_group =
        d.instance = 7;
    EXPECT_EQ(PHYSLOC_INVALID_VERSION, physloc_init_data(&d, 1));
    EXPECT_EQ(7, d.rack);
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_init_data(&d, 0));
    EXPECT_EQ(physloc_none, d.type);
    for (uint8_t v : {d.rack, d.upos, d.hub, d.hublet, d.socket, d.core, d.link, d.slot,
                      d.dimm_group, d.instance})
        EXPECT_EQ(0xFF, v);
}

TEST(PhyLocEncode, UnknownKindsAndNullPointers)
{
    physloc_code_t c;
    for (uint32_t t : {0u, 61u, 1000u}) {
        SCOPED_TRACE(t);
        physloc_data_t d = blank((physloc_type_t)t);
        d.rack = 1;
        d.upos = 5;
        // The code starts with unrelated digits, so the preset found afterwards must have been
        // written by the refused call itself.
        c = physloc_code_from_value(0x1122334455667788ULL);
        EXPECT_EQ(PHYSLOC_NOT_IMPLEMENTED, physloc_encode(&d, &c));
        EXPECT_EQ(kPreset, hex(c));
    }
    physloc_data_t d = blank(pcie_slot);
    EXPECT_EQ(PHYSLOC_BAD_POINTER, physloc_encode(nullptr, &c));
    EXPECT_EQ(PHYSLOC_BAD_POINTER, physloc_encode(&d, nullptr));
}

TEST(PhyLocEncode, CodeBytesOfTheRunningKinds)
{
    // Bytes are listed from c.b[0] up, the reverse of the text form: 05 00 01 05 01 00 03 00 reads
    // as 0003000105010005. In these rows byte 3 is the U position and byte 4 the rack. For the
    // DIMM, socket 2 and slot 4 select letter 19, stored as 0x13 in byte 5, with the group in byte
    // 6.
    const struct {
        const char* what;
        physloc_type_t type;
        uint8_t rack, upos, socket, slot, dimm_group, instance;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"pcie slot 3",
         pcie_slot,
         1,
         5,
         0xFF,
         3,
         0xFF,
         0xFF,
         {0x05, 0x00, 0x01, 0x05, 0x01, 0x00, 0x03, 0x00}},
        {"drive slot 2",
         drive_slot,
         1,
         5,
         0xFF,
         2,
         0xFF,
         0xFF,
         {0x86, 0xFF, 0xFF, 0x05, 0x01, 0x02, 0x00, 0xFF}},
        {"chassis lan 1",
         chassis_lan,
         1,
         5,
         0xFF,
         0xFF,
         0xFF,
         1,
         {0x88, 0xFF, 0xFF, 0x05, 0x01, 0x01, 0xFF, 0xFF}},
        {"dimm S on socket 2",
         dimm,
         0,
         7,
         2,
         4,
         1,
         0xFF,
         {0x74, 0x01, 0x01, 0x07, 0x00, 0x13, 0x01, 0xFF}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Hub, hublet, core and link are not in the table and stay 0xFF, so these kinds encode
        // without them.
        physloc_data_t d = blank(tc.type);
        d.rack = tc.rack;
        d.upos = tc.upos;
        d.socket = tc.socket;
        d.slot = tc.slot;
        d.dimm_group = tc.dimm_group;
        d.instance = tc.instance;
        physloc_code_t c;
        ASSERT_EQ(PHYSLOC_SUCCESS, physloc_encode(&d, &c));
        EXPECT_EQ(tc.bytes, std::vector<uint8_t>(c.b, c.b + 8));
    }
}

// A refused location keeps the bytes written before the failed check on top of the
// preset: the management controller reads exactly these texts.
TEST(PhyLocEncode, RefusedLocationKeepsTheBytesWrittenBeforeTheCheck)
{
    // The text tells how far the encoder got. Slot 20 leaves the bare preset, while slot 17 is
    // refused one step later, after the top byte was set to 00. For CPU thread 2 the 00 and the
    // core number 07 are already in place when the instance is refused. Reordering the checks or
    // writes in the encoder changes these texts even if the statuses stay the same.
    const struct {
        const char* what;
        physloc_type_t type;
        uint8_t upos, slot, instance, hub, link, socket, core;
        physloc_rtn_t status;
        const char* text;
    } cases[] = {
        {"pcie slot not in the table", pcie_slot, 5, 20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         PHYSLOC_INVALID_SLOT, kPreset},
        {"pcie slot 17 beyond the bound", pcie_slot, 5, 17, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         PHYSLOC_INVALID_SLOT, "00FFFFFFFFFFFF00"},
        {"pcie slot with a port", pcie_slot, 5, 3, 1, 0xFF, 0xFF, 0xFF, 0xFF,
         PHYSLOC_INVALID_INSTANCE, "000300FFFFFFFF00"},
        {"U position 0", pcie_slot, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, PHYSLOC_INVALID_UPOS,
         kPreset},
        {"U position 43", drive_slot, 43, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, PHYSLOC_INVALID_UPOS,
         kPreset},
        {"drive slot 5", drive_slot, 5, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, PHYSLOC_INVALID_SLOT,
         "FF00FFFFFFFFFF00"},
        {"dvd slot 1", dvd, 5, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, PHYSLOC_INVALID_SLOT,
         "FF02FFFFFFFFFF00"},
        {"chassis lan port 4", chassis_lan, 5, 0xFF, 4, 0xFF, 0xFF, 0xFF, 0xFF,
         PHYSLOC_INVALID_INSTANCE, kPreset},
        {"chassis lan without port", chassis_lan, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         PHYSLOC_INVALID_INSTANCE, kPreset},
        {"chassis usb port 4", chassis_usb, 5, 0xFF, 4, 0xFF, 0xFF, 0xFF, 0xFF,
         PHYSLOC_INVALID_INSTANCE, "FFFF00FFFFFFFF00"},
        {"cpu core 32", cpu_core, 5, 0xFF, 0xFF, 0xFF, 0xFF, 1, 32, PHYSLOC_INVALID_CPU_CORE,
         "00FFFFFFFFFFFF00"},
        {"cpu thread 2", cpu_thread, 5, 0xFF, 2, 0xFF, 0xFF, 1, 7, PHYSLOC_INVALID_INSTANCE,
         "0007FFFFFFFFFF00"},
        {"pcie link 4", pcie_link, 5, 0xFF, 0xFF, 0xFF, 4, 0, 0xFF, PHYSLOC_INVALID_LINK,
         "FF01FFFFFFFFFF00"},
        {"root complex with an instance", root_complex, 5, 0xFF, 1, 0xFF, 0xFF, 0, 0xFF,
         PHYSLOC_INVALID_INSTANCE, "FF00FFFFFFFFFF00"},
        {"vorn port on hub 2", vorn_port, 5, 0xFF, 0, 2, 0, 0xFF, 0xFF, PHYSLOC_INVALID_HUB,
         kPreset},
        {"brimlace connector 9", brimlace, 5, 0xFF, 0xFF, 0, 9, 0xFF, 0xFF, PHYSLOC_INVALID_LINK,
         kPreset},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        physloc_data_t d = blank(tc.type);
        d.rack = 1;
        d.upos = tc.upos;
        d.slot = tc.slot;
        d.instance = tc.instance;
        d.hub = tc.hub;
        d.link = tc.link;
        d.socket = tc.socket;
        d.core = tc.core;
        physloc_code_t c;
        // The status does not stop the case when it differs, since the code is defined after a
        // refusal as well and is compared either way.
        EXPECT_EQ(tc.status, physloc_encode(&d, &c));
        EXPECT_EQ(tc.text, hex(c));
    }
}

TEST(PhyLocWrapper, GeoIdPartsToText)
{
    // The ids are rack, U position and slot as text, and each number is cut to its low 8 bits: 257
    // is 0x101 and becomes 1. The port follows C number prefixes, so 0x2 is 2 and 03 is octal.
    // "NA" means no port, and for a PCIe slot port 0 gives the same code as "NA".
    const struct {
        const char* what;
        std::vector<std::string> ids;
        physloc_type_t kind;
        const char* port;
        const char* text;
    } cases[] = {
        {"controller in slot 3", {"001", "05", "03"}, pcie_slot, "NA", "0003000105010005"},
        {"only the low 8 bits count", {"257", "5", "3"}, pcie_slot, "NA", "0003000105010005"},
        {"controller in slot 16", {"1", "5", "16"}, pcie_slot, "NA", "0010000105000105"},
        {"drive in slot 2", {"1", "5", "2"}, drive_slot, "NA", "FF00020105FFFF86"},
        {"drive in slot 0", {"001", "05", "0"}, drive_slot, "NA", "FF00000105FFFF86"},
        {"embedded port 1", {"1", "5", "00"}, chassis_lan, "1", "FFFF010105FFFF88"},
        {"hex port", {"1", "5", "00"}, chassis_lan, "0x2", "FFFF020105FFFF88"},
        {"octal port", {"1", "5", "00"}, chassis_lan, "03", "FFFF030105FFFF88"},
        // Refused locations: the preset plus the bytes written before the failed check.
        {"slot not in the table", {"1", "5", "20"}, pcie_slot, "NA", kPreset},
        {"slot 17", {"1", "5", "17"}, pcie_slot, "NA", "00FFFFFFFFFFFF00"},
        {"pcie slot with a port", {"1", "5", "3"}, pcie_slot, "1", "000300FFFFFFFF00"},
        {"pcie slot with port 0", {"1", "5", "3"}, pcie_slot, "0", "0003000105010005"},
        {"drive slot 4", {"1", "5", "4"}, drive_slot, "NA", "FF00FFFFFFFFFF00"},
        {"drive slot 5", {"1", "5", "5"}, drive_slot, "NA", "FF00FFFFFFFFFF00"},
        {"lan port 4", {"1", "5", "00"}, chassis_lan, "4", kPreset},
        {"U position 0", {"1", "0", "3"}, pcie_slot, "NA", kPreset},
        {"text without numbers", {"rack", "u", "s"}, pcie_slot, "NA", kPreset},
        {"kind 0", {"1", "5", "3"}, physloc_none, "NA", kPreset},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The wrapper returns a text and no status, so a refused location can be told from a good
        // one by its digits alone.
        EXPECT_EQ(tc.text, zuvPhyLoc::getPhyLoc(tc.ids, tc.kind, tc.port));
    }
}

TEST(PhyLocDecode, PcieSlotCodeAndItsTexts)
{
    // This is the code that rack 1, U position 5, slot 3 encodes to. The socket and hublet checked
    // below were not needed as input for it; they are tied to the slot number.
    physloc_code_t c = physloc_code_from_value(0x0003000105010005ULL);
    physloc_data_t d;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_decode(c, &d));
    EXPECT_EQ(pcie_slot, d.type);
    EXPECT_EQ(1, d.rack);
    EXPECT_EQ(5, d.upos);
    EXPECT_EQ(0, d.hub);
    EXPECT_EQ(1, d.hublet);
    EXPECT_EQ(0, d.socket);
    EXPECT_EQ(3, d.slot);
    EXPECT_EQ(0, d.instance);

    // The index is the style number, so the order must not change: path, plain numbers, numbers
    // after the kind's name, geo id. In 1/5/0/3 the numbers are rack, U position, socket and slot;
    // the geo form leaves the socket out.
    const char* texts[] = {"rack1/chassis_u5/cpu0/pcie_slot3", "1/5/0/3", "pcie_slot-1/5/0/3",
                           "r001i05s03"};
    for (uint32_t style = 0; style < 4; style++) {
        SCOPED_TRACE(style);
        char buf[PHYSLOC_STRING_SIZE];
        ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_string(style, c, buf));
        EXPECT_STREQ(texts[style], buf);
    }
}

TEST(PhyLocDecode, RefusalsLeaveTheRecordReset)
{
    // Several rows are valid codes with one byte changed. The LAN code with port 1 is
    // FFFF010105FFFF88, and here byte 5 is 04. The DIMM code for socket 2 is FF01130007010174, and
    // here letter 0x13 is replaced by 0x01, which does not belong to that socket. The class nibble
    // is the upper half of the lowest byte.
    const struct {
        const char* what;
        uint64_t code;
        physloc_rtn_t status;
    } cases[] = {
        {"class nibble 2", 0xFFFFFFFF05010020ULL, PHYSLOC_NOT_IMPLEMENTED},
        {"class nibble 15", 0xFFFFFFFF050100F0ULL, PHYSLOC_NOT_IMPLEMENTED},
        {"geoid hub without socket", 0x0003000105050505ULL, PHYSLOC_INVALID_PHYSLOC},
        {"drive code with byte 6 = 3", 0xFF03020105FFFF86ULL, PHYSLOC_INVALID_PHYSLOC},
        {"lan port 4", 0xFFFF040105FFFF88ULL, PHYSLOC_INVALID_PHYSLOC},
        {"cpu link kind 2", 0xFF02010105010014ULL, PHYSLOC_INVALID_PHYSLOC},
        {"psu slot 4", 0xFF01040105FFFF44ULL, PHYSLOC_INVALID_SLOT},
        {"dimm letter on the wrong socket", 0xFF01010007010174ULL, PHYSLOC_INVALID_PHYSLOC},
        {"root port slot of another socket", 0x090400010501008EULL, PHYSLOC_INVALID_PHYSLOC},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The kind and rack 9 are leftovers that a refused decode has to wipe; a caller must not
        // count on its old values surviving a failure.
        physloc_data_t d = blank(pcie_slot);
        d.rack = 9;
        EXPECT_EQ(tc.status, physloc_decode(physloc_code_from_value(tc.code), &d));
        physloc_data_t reset = blank(physloc_none);
        EXPECT_EQ(fields(reset), fields(d));
        char buf[PHYSLOC_STRING_SIZE] = "stale";
        // The renderer gives this one status for a code that does not decode, whatever reason the
        // decoder had: PSU slot 4 is an invalid slot there and an invalid location here. The
        // buffer is emptied too.
        EXPECT_EQ(PHYSLOC_INVALID_PHYSLOC,
                  physloc_get_string(PHYSLOC_STYLE_PATH, physloc_code_from_value(tc.code), buf));
        EXPECT_STREQ("", buf);
    }
    physloc_code_t c = physloc_code_from_value(0);
    EXPECT_EQ(PHYSLOC_BAD_POINTER, physloc_decode(c, nullptr));
}

// Every kind that the encoder accepts decodes back to the same kind and fields.
TEST(PhyLocRoundTrip, EveryKindDecodesToWhatWasEncoded)
{
    // One row per kind, holding the fields to encode and the expected text. Rack 1 and U position
    // 5 are the same in all rows and are set in the loop.
    struct Case {
        physloc_type_t type;
        uint8_t socket, core, link, slot, dimm_group, instance, hub;
        const char* numeric; // style 2
    };
    const uint8_t N = 0xFF;
    // Some texts show numbers that the row does not supply, because they follow from others. PCIe
    // slot 9 is given without a socket and renders as 1/5/2/9, so the slot implies socket 2. Root
    // port slot 14 likewise renders with socket 3. The DIMM on socket 1, slot 2 gets the letter J,
    // and its group 0 becomes the digit after it.
    const Case cases[] = {
        {node, 2, N, N, N, N, N, N, "node-1/5/1/1"},
        {router, 3, N, N, N, N, N, N, "router-1/5/1/0"},
        {pcie_slot, N, N, N, 9, N, 0, N, "pcie_slot-1/5/2/9"},
        {cpu_thread, 1, 12, N, N, N, 1, N, "cpu_thread-1/5/1/12/1"},
        {cpu, 3, N, N, N, N, N, N, "cpu-1/5/3"},
        {cpu_core, 2, 31, N, N, N, N, N, "cpu_core-1/5/2/31"},
        {cpu_upi, 0, N, 2, N, N, N, N, "cpu_upi-1/5/0/2"},
        {pcie_link, 1, N, 3, N, N, N, N, "pcie_link-1/5/1/3"},
        {uncore, 2, N, N, N, N, N, N, "uncore-1/5/2"},
        {rom, N, N, N, N, N, N, N, "rom-1/5"},
        {sram, N, N, N, N, N, N, N, "sram-1/5"},
        {nvm, N, N, N, N, N, N, N, "nvm-1/5"},
        {tpm, N, N, N, N, N, N, N, "tpm-1/5"},
        {tqv_psu, N, N, N, 1, N, N, N, "tqv_psu-1/5/1"},
        {psu, N, N, N, 3, N, N, N, "psu-1/5/3"},
        {vrm, N, N, N, 200, N, N, N, "vrm-1/5/200"},
        {hublet, 1, N, N, N, N, N, N, "hublet-1/5/0/0"},
        {vorn, N, N, N, N, N, N, 1, "vorn-1/5/1"},
        {brimlace, N, N, 17, N, N, N, 1, "brimlace-1/5/Q1"},
        {vorn_port, N, N, 2, N, N, 3, 0, "vorn_port-1/5/0/3/2(D0)"},
        {vorn_upi, N, N, 1, N, N, N, 1, "vorn-upi1/5/1/1"},
        {rack, N, N, N, N, N, N, N, "rack-1"},
        {tqv, N, N, N, N, N, N, N, "tqv-1/5"},
        {chassis, N, N, N, N, N, N, N, "chassis-1/5"},
        {chassis_fan, N, N, N, 7, N, N, N, "chassis_fan-1/5/7"},
        {vorn_fan, N, N, N, 1, N, N, N, "vorn_fan-1/5/1"},
        {front_panel, N, N, N, N, N, N, N, "front_panel-1/5"},
        {tqv_sp, N, N, N, N, N, N, N, "tqv_sp-1/5"},
        {lpm, N, N, N, N, N, N, N, "lpm-1/5"},
        {vorn_board, N, N, N, N, N, N, N, "vorn_board-1/5"},
        {motherboard, N, N, N, N, N, N, N, "motherboard-1/5"},
        {power_board, N, N, N, N, N, N, N, "power_board-1/5"},
        {base_io, N, N, N, N, N, N, N, "base_io-1/5"},
        {bmc_board, N, N, N, N, N, N, N, "bmc_board-1/5"},
        {chassis_mgmt_port, N, N, N, N, N, N, N, "chassis_mgmt_port-1/5"},
        {chassis_tqv_port, N, N, N, N, N, N, N, "chassis_tqv_port-1/5"},
        {tqv_lan, N, N, N, N, N, 24, N, "tqv_lan-1/5/24"},
        {tqv_stack, N, N, N, N, N, N, N, "tqv_stack-1/5"},
        {tqv_wan, N, N, N, N, N, N, N, "tqv_wan-1/5"},
        {tqv_aux, N, N, N, N, N, N, N, "tqv_aux-1/5"},
        {dimm, 1, N, N, 2, 0, 0, N, "dimm-1/5/1/J0"},
        {mem_controller, 3, N, N, N, N, 1, N, "mem_controller-1/5/3/1"},
        {mem_channel, 0, N, N, 4, N, 1, N, "mem_channel-1/5/0/4"},
        {pcie_riser, N, N, N, 3, N, N, N, "pcie_riser-1/5/3"},
        {drive_slot, N, N, N, 3, N, N, N, "drive_slot-1/5/3"},
        {drive_slot_1_8in, N, N, N, 1, N, N, N, "1.8-in_drive_slot-1/5/1"},
        {dvd, N, N, N, 0, N, N, N, "dvd-1/5"},
        {chassis_lan, N, N, N, N, N, 3, N, "chassis_lan-1/5/3"},
        {chassis_usb, N, N, N, N, N, 2, N, "chassis_usb-1/5/2"},
        {chassis_serial, N, N, N, N, N, N, N, "chassis_serial-1/5"},
        {chassis_uart, N, N, N, N, N, N, N, "chassis_uart-1/5"},
        {chassis_vga, N, N, N, N, N, N, N, "chassis_vga-1/5"},
        {chassis_disk_assembly, N, N, N, N, N, N, N, "chassis_disk_assembly-1/5"},
        {pch, N, N, N, N, N, N, N, "pch-1/5"},
        {iio, 2, N, N, N, N, N, N, "iio-1/5/2"},
        {root_complex, 1, N, N, N, N, 0, N, "root_complex-1/5/1/0"},
        {root_port, N, N, N, 14, N, N, N, "root_port-1/5/3/5/14"},
        {chassis_fans_zone, N, N, N, N, N, 0, N, "chassis_fans_zone-1/5/0"},
        {vorn_fans_zone, N, N, N, N, N, N, N, "vorn_fans_zone-1/5/0"},
        {power_zone, N, N, N, N, N, 0, N, "power_zone-1/5/0"},
    };
    // Counts rows, not distinct kinds: a new kind needs its own row and a higher number here, and
    // a duplicated row would hide a missing one.
    ASSERT_EQ(60u, sizeof(cases) / sizeof(cases[0]));
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.numeric);
        physloc_data_t d = blank(tc.type);
        d.rack = 1;
        d.upos = 5;
        d.socket = tc.socket;
        d.core = tc.core;
        d.link = tc.link;
        d.slot = tc.slot;
        d.dimm_group = tc.dimm_group;
        d.instance = tc.instance;
        d.hub = tc.hub;
        physloc_code_t c;
        ASSERT_EQ(PHYSLOC_SUCCESS, physloc_encode(&d, &c));
        physloc_data_t back;
        ASSERT_EQ(PHYSLOC_SUCCESS, physloc_decode(c, &back));
        EXPECT_EQ(tc.type, back.type);
        // Kind and rack are compared directly. The other fields may come back filled in where the
        // input had 0xFF, so they are checked through the rendered text and by encoding the
        // decoded record again.
        EXPECT_EQ(1, back.rack);
        char buf[PHYSLOC_STRING_SIZE];
        ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_string(PHYSLOC_STYLE_PREFIX, c, buf));
        EXPECT_STREQ(tc.numeric, buf);
        // Decoding and encoding again gives the same code.
        physloc_code_t again;
        ASSERT_EQ(PHYSLOC_SUCCESS, physloc_encode(&back, &again));
        EXPECT_EQ(hex(c), hex(again));
    }
}

TEST(PhyLocRender, GeoTextsAndStyleChecks)
{
    char buf[PHYSLOC_STRING_SIZE];
    // Socket 2 with slot 4 selects letter 19, which is S, and group 1 adds the digit, giving
    // DIMMS1. The geo form pads the rack to three digits and the U position to two, while the path
    // form does not pad.
    physloc_data_t d = blank(dimm);
    d.rack = 0;
    d.upos = 7;
    d.socket = 2;
    d.slot = 4;
    d.dimm_group = 1;
    physloc_code_t c;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_encode(&d, &c));
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_string(PHYSLOC_STYLE_GEO, c, buf));
    EXPECT_STREQ("r000i07_P2-DIMMS1", buf);
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_string(PHYSLOC_STYLE_PATH, c, buf));
    EXPECT_STREQ("rack0/chassis_u7/cpu2/dimmS1", buf);

    // A kind without a geo form renders as an empty text.
    c = physloc_code_from_value(0xFF00020105FFFF86ULL);
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_string(PHYSLOC_STYLE_GEO, c, buf));
    EXPECT_STREQ("", buf);
    // Styles run from 0 to 3, so 4 is the first unknown one.
    EXPECT_EQ(PHYSLOC_NOT_IMPLEMENTED, physloc_get_string(4, c, buf));
    EXPECT_EQ(PHYSLOC_BAD_POINTER, physloc_get_string(PHYSLOC_STYLE_PATH, c, nullptr));
    EXPECT_EQ(PHYSLOC_BAD_POINTER, physloc_get_string(PHYSLOC_STYLE_GEO, c, nullptr));

    // Codes that decode but that the renderer refuses, in every style: a kind without a
    // geo form is still checked.
    const struct {
        const char* what;
        uint64_t code;
        physloc_rtn_t status;
    } refused[] = {
        {"brimlace connector 9", 0xFFFF090105FF0053ULL, PHYSLOC_INVALID_PHYSLOC},
        {"memory controller at U position 0", 0xFFFF000100010071ULL, PHYSLOC_INVALID_UPOS},
    };
    for (const auto& tc : refused) {
        for (uint32_t style = 0; style < 4; style++) {
            SCOPED_TRACE(std::string(tc.what) + ", style " + std::to_string(style));
            physloc_data_t d2;
            ASSERT_EQ(PHYSLOC_SUCCESS, physloc_decode(physloc_code_from_value(tc.code), &d2));
            // Old text is put back before each call, so the empty result shows that a refusal
            // clears the buffer.
            strcpy(buf, "stale");
            EXPECT_EQ(tc.status, physloc_get_string(style, physloc_code_from_value(tc.code), buf));
            EXPECT_STREQ("", buf);
        }
    }
}

TEST(PhyLocFabric, ConnectorAndPortOfOneCable)
{
    // Quad 2, port 1 on hub 0 pairs with connector 8. The test goes from port to connector and
    // back, and the two port codes must be equal.
    physloc_data_t d = blank(vorn_port);
    d.rack = 1;
    d.upos = 5;
    d.hub = 0;
    d.instance = 2; // quad
    d.link = 1;     // port
    physloc_code_t port;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_encode(&d, &port));

    // A scratch record supplied by the caller. It is passed without being initialised and is used
    // again for the later calls.
    physloc_data_t work;
    physloc_code_t conn;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_fabric_connector(port, &work, &conn));
    physloc_data_t back;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_decode(conn, &back));
    EXPECT_EQ(brimlace, back.type);
    EXPECT_EQ(8, back.link);

    physloc_code_t port2;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_get_fabric_port(conn, &work, &port2));
    EXPECT_EQ(hex(port), hex(port2));

    // The internal port has no connector; a code of another kind is refused.
    d.instance = 1;
    d.link = 3;
    ASSERT_EQ(PHYSLOC_SUCCESS, physloc_encode(&d, &port));
    EXPECT_EQ(PHYSLOC_INVALID_PHYSLOC, physloc_get_fabric_connector(port, &work, &conn));
    EXPECT_EQ(
        PHYSLOC_INVALID_PHYSLOC,
        physloc_get_fabric_connector(physloc_code_from_value(0x0003000105010005ULL), &work, &conn));
    EXPECT_EQ(
        PHYSLOC_INVALID_PHYSLOC,
        physloc_get_fabric_port(physloc_code_from_value(0x0003000105010005ULL), &work, &conn));
}

TEST(PhyLocStatus, Texts)
{
    EXPECT_STREQ("success", physloc_get_rtn_string(PHYSLOC_SUCCESS));
    EXPECT_STREQ("invalid U position", physloc_get_rtn_string(PHYSLOC_INVALID_UPOS));
    EXPECT_STREQ("invalid hublet", physloc_get_rtn_string(PHYSLOC_INVALID_HUBLET));
    // Numbers without a text, including negative ones, give an empty string and not null, so the
    // result can be printed without a check.
    EXPECT_STREQ("", physloc_get_rtn_string((physloc_rtn_t)18));
    EXPECT_STREQ("", physloc_get_rtn_string((physloc_rtn_t)-1));
}

TEST(PhyLocDimm, RowLookup)
{
    // 0xFF again means "not given": socket 2 and slot 4 are enough to find the row.
    const physloc_dimm_t* r = physloc_get_dimm_info(2, 0xFF, 4, 0xFF);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1, r->controller);
    EXPECT_EQ(19, r->letter);
    // The letter decides alone when it is given: 26 finds a row on socket 3 although the other
    // three arguments are 9.
    r = physloc_get_dimm_info(9, 9, 9, 26);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3, r->socket);
    // Without a letter the given values must agree. Slot 4 sits on controller 1 in the row found
    // above, and asking for it with 0 as the second argument on socket 1 finds nothing.
    EXPECT_EQ(nullptr, physloc_get_dimm_info(1, 0, 4, 0xFF));
    // The letters have a gap: index 8 would hold 9 if they ran on from 1 without one, but it holds
    // 10. A row must be looked up by its letter, not indexed by letter minus one.
    EXPECT_EQ(10, physloc_dimms[8].letter);
}
