#include "hwaccess/smbios.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "tests/hwaccess/hwFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/testRoot.h"

using hwfix::Bytes;

namespace {

constexpr size_t kImageSize = 0x100000;
constexpr size_t kScanEntry = 0xF0040;
constexpr uint32_t kTableAt = 0x8000;

std::vector<hwfix::SmbRecord> records()
{
    return {
        hwfix::smbSlot(0x0900, "PCIe Slot 1", 1, 5),
        hwfix::smbSlot(0x0901, "PCIe Slot 2", 2, 7),
        {9, 0x0902, {1, 0xA5}, {"Short Slot"}}, // too short to name a bus
        hwfix::smbOnboard(0x2900, "Onboard LAN 1", 3, 0, 2, 0),
        hwfix::smbOnboard(0x2901, "Onboard LAN 2", 0x0C, 0, 2, 1),
        {0x80, 0x8000, {}, {}}, // empty string set
        hwfix::smbOemDevice(0xCB00, 0x0901, "FC Adapter 16Gb"),
        hwfix::smbOemFirmware(0xF000, 0xCB00, "8.07.00"),
        hwfix::smbOemDevice(0xCB01, 0x2900, "Embedded LAN"),
    };
}

// A host root whose "/dev/mem" holds the table and an entry point found by the scan of
// F0000h, and a copy of the entry point at 0 for dmidecode's dump reader.
class Smbios : public ::testing::Test {
protected:
    void SetUp() override { zuvTestHook::setWaitDivisor(1000); }
    void TearDown() override
    {
        DeinitSMBIOS();
        memset(EPS, 0, sizeof(EPS));
        zuvTestHook::setWaitDivisor(1);
    }

    void layImage(const Bytes& records, const Bytes& eps, size_t epsAt = kScanEntry,
                  size_t size = kImageSize)
    {
        hwfix::writeImage(root, "/dev/mem", size, {{0, eps}, {epsAt, eps}, {kTableAt, records}});
    }

    void layDefault()
    {
        table = hwfix::smbTable(records());
        layImage(table, hwfix::smbEntryPoint(2, 8, (uint16_t)table.size(), kTableAt, 10));
    }

    zuvtest::TestRoot root;
    Bytes table;
};

std::string run(const std::string& cmd)
{
    return zuvtest::runCapture(cmd);
}

} // namespace

TEST_F(Smbios, NothingIsFoundWhileUnloaded)
{
    EXPECT_EQ(0, IsSMBIOSAvailable());
    EXPECT_EQ(0u, SmbGetPCIslot_bus(3));
    EXPECT_EQ(0u, SmbGetChassisPort(0, 2, 0));
    EXPECT_EQ(nullptr, SmbGetPciName(7, 0, 0));
    EXPECT_EQ(nullptr, SmbGetFwVer(7, 0, 0));
    const smb_record_t* rec = nullptr;
    EXPECT_EQ(0, SmbGetRecord(&rec));
    EXPECT_EQ(0, SmbGetRecordByType(9, 0, &rec));
}

TEST_F(Smbios, LoadsTheTableAndAnswersTheSlotQuestions)
{
    layDefault();
    ASSERT_EQ(1, InitSMBIOS());
    EXPECT_EQ(1, IsSMBIOSAvailable());
    EXPECT_EQ(0, SmbChecksum(EPS, EPS[5]));

    const smb_record_t* rec = nullptr;
    ASSERT_EQ(1, SmbGetRecordByType(9, 1, &rec));
    EXPECT_EQ(0x0901, rec->handle);
    EXPECT_STREQ("PCIe Slot 2", SmbGetStringByNumber(rec, 1));
    EXPECT_STREQ("", SmbGetStringByNumber(rec, 0));
    EXPECT_STREQ("", SmbGetStringByNumber(rec, 2));
    EXPECT_EQ(0, SmbGetRecordByType(9, 3, &rec));

    EXPECT_EQ(2u, SmbGetPCIslot_bus(7));
    EXPECT_EQ(1u, SmbGetPCIslot_bus(5));
    EXPECT_EQ(0u, SmbGetPCIslot_bus(0));
    // The short slot record's string would read as bus 74h past its formatted area.
    EXPECT_EQ(nullptr, SmbGetPCIslot_rec(0x74));
    EXPECT_EQ(3u, SmbGetChassisPort(0, 2, 0));
    EXPECT_EQ(4u, SmbGetChassisPort(0, 2, 1)); // low three bits of the instance
    EXPECT_EQ(0u, SmbGetChassisPort(0, 3, 0));
    EXPECT_STREQ("FC Adapter 16Gb", SmbGetPciName(7, 0, 0));
    EXPECT_STREQ("8.07.00", SmbGetFwVer(7, 0, 0));
    EXPECT_STREQ("Embedded LAN", SmbGetPciName(0, 2, 0));
    EXPECT_EQ(nullptr, SmbGetFwVer(0, 2, 0));
    EXPECT_EQ(nullptr, SmbGetPciName(5, 0, 0));

    // The record after an empty string set starts right after its two NULs.
    ASSERT_EQ(1, SmbGetRecordByHandle(0x8000, &rec));
    const uint8_t* after = (const uint8_t*)rec + rec->length + 2;
    ASSERT_EQ(1, SmbGetRecord(&rec));
    EXPECT_EQ(after, (const uint8_t*)rec);
    EXPECT_EQ(203, rec->type);
    ASSERT_EQ(1, SmbGetRecordByNumber(9, &rec));
    EXPECT_EQ(127, rec->type);
    EXPECT_EQ(0, SmbGetRecordByNumber(10, &rec));

    DeinitSMBIOS();
    EXPECT_EQ(nullptr, pSMBTables);
    EXPECT_EQ(0u, SmbGetPCIslot_bus(7));
    EXPECT_EQ(1, ReinitSMBIOS());
    EXPECT_EQ(2u, SmbGetPCIslot_bus(7));

    // A second load whose table cannot be read keeps the loaded table and the entry
    // point that describes it: a longer length would send the walks past the copy.
    hwfix::writeImage(root, "/dev/mem", kImageSize,
                      {{kScanEntry, hwfix::smbEntryPoint(2, 8, 0x9000, 0xFC000, 10)}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(1, InitSMBIOS());
    EXPECT_EQ("ERROR: Failed to map 0xfc000 0x9000\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(table.size(), (size_t)(EPS[0x16] | (EPS[0x17] << 8)));
    EXPECT_EQ(kTableAt, (uint32_t)(EPS[0x18] | (EPS[0x19] << 8) | (EPS[0x1A] << 16)));
    EXPECT_EQ(2u, SmbGetPCIslot_bus(7));
    int walked = 0;
    for (rec = nullptr; SmbGetRecord(&rec);)
        walked++;
    EXPECT_EQ(10, walked);
}

TEST_F(Smbios, EntryPointIsCheckedBeforeItIsTaken)
{
    table = hwfix::smbTable(records());
    uint16_t len = (uint16_t)table.size();
    Bytes badSum = hwfix::smbEntryPoint(2, 8, len, kTableAt, 10);
    badSum[4] ^= 1;
    // Claims 40h bytes at the last place of the scanned range where 31 still fit; the
    // checksum holds over its 31 bytes.
    Bytes longEps = hwfix::smbEntryPoint(2, 8, len, kTableAt, 10);
    longEps[5] = 0x40;
    longEps[4] = (uint8_t)(longEps[4] - (0x40 - 0x1F));
    const struct {
        const char* what;
        Bytes eps;
        size_t at;
        bool efi;
        int loaded;
    } cases[] = {
        {"version 2.1", hwfix::smbEntryPoint(2, 1, len, kTableAt, 10), kScanEntry, false, 1},
        {"version 2.0", hwfix::smbEntryPoint(2, 0, len, kTableAt, 10), kScanEntry, false, 0},
        {"bad checksum", badSum, kScanEntry, false, 0},
        {"length past what was read", longEps, 0xFFFE0, false, 0},
        {"at the EFI address", hwfix::smbEntryPoint(2, 8, len, kTableAt, 10), 0x9F000, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        layImage(table, c.eps, c.at);
        if (c.efi)
            root.write("/sys/firmware/efi/systab", "ACPI=0x1\nSMBIOS=0x9F000\n");
        else
            unlink(root.at("/sys/firmware/efi/systab").c_str());
        EXPECT_EQ(c.loaded, ReinitSMBIOS());
        EXPECT_EQ(c.loaded ? 2u : 0u, SmbGetPCIslot_bus(7));
        DeinitSMBIOS();
    }
}

TEST_F(Smbios, OutsideDataNeverReadsPastWhatWasLoaded)
{
    // A systab without an "SMBIOS" line: no look at "/dev/mem" (there is none here,
    // so a look would report the open failure).
    root.write("/proc/efi/systab", "ACPI20=0x7fe00000\nSMBIOS3=0x7f000\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, InitSMBIOS());
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
    unlink(root.at("/proc/efi/systab").c_str());

    testing::internal::CaptureStderr();
    EXPECT_EQ(0, InitSMBIOS());
    EXPECT_EQ("ERROR: Failed to open /dev/mem\n", testing::internal::GetCapturedStderr());

    // A table claimed past the end of the image is refused, not mapped (SIGBUS).
    hwfix::writeImage(root, "/dev/mem", kImageSize,
                      {{kScanEntry, hwfix::smbEntryPoint(2, 8, 0x9000, 0xFC000, 10)}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, InitSMBIOS());
    EXPECT_EQ("ERROR: Failed to map 0xfc000 0x9000\n", testing::internal::GetCapturedStderr());

    // Malformed records end the walk at the last whole one.
    const struct {
        const char* what;
        Bytes bytes;
        int records;
    } tables[] = {
        {"formatted length below the header", {9, 2, 0, 0, 0, 0}, 0},
        {"string set without its end", {0x80, 4, 1, 0, 'a', 'b', 0}, 0},
        {"second record cut", {0x80, 4, 1, 0, 0, 0, 9, 0x11, 2}, 1},
        {"formatted area past the end", {0x80, 0x20, 1, 0, 0, 0}, 0},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.what);
        layImage(t.bytes, hwfix::smbEntryPoint(2, 8, (uint16_t)t.bytes.size(), kTableAt, 1));
        ASSERT_EQ(1, ReinitSMBIOS());
        int n = 0;
        const smb_record_t* rec = nullptr;
        while (SmbGetRecord(&rec))
            n++;
        EXPECT_EQ(t.records, n);
        EXPECT_EQ(0u, SmbGetPCIslot_bus(0));
    }

    // An OEM record naming a string its set does not hold gives no text.
    hwfix::SmbRecord oem = hwfix::smbOemDevice(0xCB00, 0x0901, "x");
    oem.formatted[0x1E - 4] = 9;
    Bytes tb = hwfix::smbTable({hwfix::smbSlot(0x0901, "S", 2, 7), oem});
    layImage(tb, hwfix::smbEntryPoint(2, 8, (uint16_t)tb.size(), kTableAt, 3));
    ASSERT_EQ(1, ReinitSMBIOS());
    EXPECT_STREQ("", SmbGetPciName(7, 0, 0));
}

// dmidecode decodes the same image: slot records, their strings and the OEM strings.
TEST_F(Smbios, AgreesWithDmidecode)
{
    if (run("command -v dmidecode 2>/dev/null").empty())
        GTEST_SKIP() << "dmidecode (Debian package dmidecode) is not installed";
    layDefault();
    ASSERT_EQ(1, InitSMBIOS());
    std::string out = run("dmidecode --from-dump " + root.at("/dev/mem") + " 2>&1");
    SCOPED_TRACE(out);

    const smb_record_t* rec = nullptr;
    for (uint16_t i = 0; SmbGetRecordByType(9, i, &rec); i++) {
        char handle[64];
        snprintf(handle, sizeof(handle), "Handle 0x%04X, DMI type 9", rec->handle);
        size_t at = out.find(handle);
        ASSERT_NE(std::string::npos, at) << handle;
        std::string block = out.substr(at, out.find("\n\n", at) - at);
        if (rec->length < 0x10)
            continue;
        EXPECT_NE(std::string::npos,
                  block.find(std::string("Designation: ") + SmbGetStringByNumber(rec, 1)));
        uint8_t bus = ((const uint8_t*)rec)[0x0F];
        char text[64];
        snprintf(text, sizeof(text), "ID: %u", SmbGetPCIslot_bus(bus));
        EXPECT_NE(std::string::npos, block.find(text)) << block;
        snprintf(text, sizeof(text), "Bus Address: 0000:%02x:00.0", bus);
        EXPECT_NE(std::string::npos, block.find(text)) << block;
    }
    EXPECT_NE(std::string::npos, out.find(std::string("\t\t") + SmbGetPciName(7, 0, 0) + "\n"));
    EXPECT_NE(std::string::npos, out.find(std::string("\t\t") + SmbGetFwVer(7, 0, 0) + "\n"));
    EXPECT_NE(std::string::npos, out.find(std::string("Reference Designation: ") +
                                          SmbGetStringByNumber(SmbGetPCIemb_rec(0, 2, 0), 1)));
}
