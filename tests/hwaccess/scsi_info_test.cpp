/*
 * Runs the SCSI and ATA readers against a scripted ioctl instead of a device, and the parsers on
 * heap copies cut at various lengths. A table row holds the commands a reader must send, the reply
 * or failure of each, and the expected result and debug-log text; ok, fails, check and withResid
 * build its steps, and runIntCases and runBufferCases play most rows. Readers that use sysfs get a
 * TestRoot tree. A log mark has to be taken before the reader runs, since the log belongs to the
 * process and keeps growing from test to test.
 */
#include "hwaccess/scsi_info.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/logSink.h"
#include "tests/support/scriptedSgIo.h"
#include "tests/support/testRoot.h"

using zuvtest::Bytes;
using zuvtest::padded;
using zuvtest::ScriptedSgIo;
using zuvtest::SgStep;

namespace {

// The readers log to the process's debug sink; it is built before any test root.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zuvtest::ProcessLog::get(); }
};
// Registration happens during static initialization, ahead of the test run, and googletest deletes
// the object at the end. The pointer is kept just to have something to initialize.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new LogEnvironment);

constexpr int kFd = 5; // the scripted ioctl never looks at the descriptor

// In the three INQUIRY commands byte 4 is the allocation length, 252, and the rows expect a
// transfer of that size. A 01h in byte 1 asks for the VPD page named in byte 2.
const Bytes kInquiry = {0x12, 0x00, 0x00, 0x00, 0xFC, 0x00};
const Bytes kVpd80 = {0x12, 0x01, 0x80, 0x00, 0xFC, 0x00};
const Bytes kVpdB1 = {0x12, 0x01, 0xB1, 0x00, 0xFC, 0x00};
// MODE SENSE (6) with 08h in byte 1, which disables block descriptors. The page therefore starts
// right behind the 4-byte header, and the replies below have its code in byte 4.
const Bytes kPspp = {0x1A, 0x08, 0x19, 0x00, 0xFF, 0x00};
// MODE SENSE (10) with block descriptors allowed. Bytes 7 and 8 give an allocation length of
// 1000h, the 4096 bytes that the rows expect as the transfer.
const Bytes kMode04 = {0x5A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
// ATA PASS-THROUGH (16) around IDENTIFY DEVICE, whose command code ECh is in byte 14. Byte 1
// selects PIO data-in, byte 2 takes the length from the sector count, and the count in byte 6 is
// one sector of 512 bytes.
const Bytes kIdentify = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00};
// READ LOG EXT, 2Fh in byte 14, with the log address 03h in byte 8.
const Bytes kSmartErrLog = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                            0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00};
// SMART commands carry the fixed values 4Fh and C2h in the middle and high address bytes, here
// bytes 10 and 12; the feature D5h in byte 4 selects reading a log.
const Bytes kSmartReadLog = {0x85, 0x08, 0x0E, 0x00, 0xD5, 0x00, 0x01, 0x00,
                             0x0E, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
// LOG SENSE combines the page code with 40h in byte 2, so page 2Fh is asked for as 6Fh. The log
// messages name that combined byte, while the replies carry the plain code.
const Bytes kLog2F = {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62, 0x00};
const Bytes kLog0D = {0x4D, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
const Bytes kLog11 = {0x4D, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
const Bytes kLog15 = {0x4D, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};
const Bytes kMode1C = {0x1A, 0x08, 0x1C, 0x00, 0xFF, 0x00};
const Bytes kCap10 = {0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Service action 10h turns command 9Eh into READ CAPACITY (16). The allocation length takes bytes
// 10 to 13 and is 4096.
const Bytes kCap16 = {0x9E, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};

// The Device Statistics log has address 04h, in byte 8, and the wanted page goes into byte 10.
// Byte 1 is 09h because its lowest bit marks a 48-bit command.
Bytes statLog(uint8_t page)
{
    return {0x85, 0x09, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
            0x04, 0x00, page, 0x00, 0x00, 0x00, 0x2F, 0x00};
}

// The selection is the complete byte 2 as it must be sent, so a row has to give what the reader
// makes of its argument and not the argument itself.
Bytes defects(uint8_t selection)
{
    return {0x37, 0x00, selection, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
}

// 18 bytes of fixed-format sense: medium error, unrecovered read error.
const Bytes kSense = {0x70, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                      0x00, 0x00, 0x00, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00};

// The timeout is part of the step. It is a minute unless a row says otherwise; the SMART error log
// rows pass 20 seconds.
SgStep ok(Bytes cdb, uint32_t dxfer, Bytes reply, unsigned timeoutMs = 60000)
{
    SgStep s;
    s.cdb = std::move(cdb);
    s.dxferLen = dxfer;
    s.reply = std::move(reply);
    s.timeoutMs = timeoutMs;
    return s;
}

// The ioctl itself fails: it returns -1 with errno EIO, which is 5, and the readers' messages end
// in "(-1, 5)".
SgStep fails(Bytes cdb, uint32_t dxfer, unsigned timeoutMs = 60000)
{
    SgStep s = ok(std::move(cdb), dxfer, {}, timeoutMs);
    s.err = EIO;
    return s;
}

// Here the ioctl succeeds and the device reports the error, a case the readers have to tell from a
// failed ioctl by another return code or message. The timeout is set afterwards because
// checkCondition takes none.
SgStep check(Bytes cdb, uint32_t dxfer, unsigned timeoutMs = 60000)
{
    SgStep s = zuvtest::checkCondition(std::move(cdb), dxfer, kSense);
    s.timeoutMs = timeoutMs;
    return s;
}

// A reply that claims to fill the whole transfer while the driver says `resid` of it
// did not arrive.
SgStep withResid(SgStep s, int resid)
{
    s.setResid = true;
    s.resid = resid;
    return s;
}

// A mark is the current length of the debug log. Whatever debugSince returns for it was written
// later, so messages of earlier rows cannot satisfy a check.
size_t debugMark()
{
    return zuvtest::ProcessLog::get().debugLog().size();
}

std::string debugSince(size_t mark)
{
    return zuvtest::ProcessLog::get().debugSince(mark);
}

// The debug log gained the message since the mark ("" checks nothing).
void expectLogged(size_t mark, const char* message)
{
    if (*message) {
        std::string log = debugSince(mark);
        EXPECT_NE(std::string::npos, log.find(message)) << log;
    }
}

// Rows of int readers: the script the reader must send, its result and a text the
// debug log must gain ("" for none checked).
struct IntCase {
    const char* what;
    int (*reader)(int fd);
    // The steps are in the order of the reader's commands, so a reader that sends two needs two
    // entries.
    std::vector<SgStep> script;
    int expected;
    const char* message;
};

void runIntCases(const std::vector<IntCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = debugMark();
        {
            ScriptedSgIo sg(c.script);
            EXPECT_EQ(c.expected, c.reader(kFd));
        }
        // The log is searched after the inner block has closed the script.
        expectLogged(mark, c.message);
    }
}

// Rows of readers that return an allocation: the expected bytes, or null.
struct BufferCase {
    const char* what;
    std::vector<SgStep> script;
    // When this is false the reader must return null, and the expected bytes are not looked at. An
    // empty string is a different result: it is present, with a single zero byte expected.
    bool present;
    Bytes expected;
    const char* message;
};

// The reader argument is a small lambda that calls the real reader, copies its allocation into the
// vector, frees it and says whether there was one. The ownership thus stays in the lambda and the
// runner handles plain values.
template <typename Reader> void runBufferCases(Reader reader, const std::vector<BufferCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t mark = debugMark();
        {
            ScriptedSgIo sg(c.script);
            Bytes got;
            bool present = reader(&got);
            EXPECT_EQ(c.present, present);
            // Bytes are compared when both sides have some; a result that is wrongly there or
            // wrongly null has been reported by the line before.
            if (c.present && present) {
                EXPECT_EQ(c.expected, got);
            }
        }
        expectLogged(mark, c.message);
    }
}

Bytes text(const char* s, bool withNul = true)
{
    Bytes b(s, s + strlen(s));
    // The terminating zero is included by default, so a row compares it as one of the expected
    // bytes.
    if (withNul)
        b.push_back(0);
    return b;
}

// Standard INQUIRY data of 36 + extra bytes.
Bytes inquiryData(const char* vendor8, const char* product16, const char* rev4, size_t extra = 0)
{
    Bytes b(36 + extra, 0);
    b[0] = 0x00;
    b[2] = 0x06;
    b[3] = 0x12;
    // The additional length leaves out the first five bytes: 36 bytes give 31, and 24 extra ones
    // give 55.
    b[4] = (uint8_t)(31 + extra);
    // The copies have fixed widths, so the arguments must have at least 8, 16 and 4 bytes. A short
    // product is filled up with zeros in its literal for that reason.
    memcpy(&b[8], vendor8, 8);
    memcpy(&b[16], product16, 16);
    memcpy(&b[32], rev4, 4);
    return b;
}

} // namespace

// ---- Completion check ------------------------------------------------------------------

TEST(ScsiCompletion, ReceivedLengthAndSenseLine)
{
    // The buffer is 16 bytes longer than the limit told to the function, and its values count up
    // from A0h, so a logged byte shows which position it came from. Those past the limit start at
    // C0h.
    uint8_t sense[SCSI_INFO_SENSE_LEN + 16];
    for (size_t i = 0; i < sizeof(sense); i++)
        sense[i] = (uint8_t)(0xA0 + i);
    const struct {
        const char* what;
        unsigned info;
        unsigned dxfer;
        int resid;
        unsigned sbLenWr;
        int rc;
        // Received is the transfer length less the residual: 98 with 40 left is 58. A residual
        // below zero or above the transfer makes no sense and must give 0, not a wrapped or too
        // large count that a parser would then trust.
        uint32_t received;
        const char* logTail; // end of the status line, null: no line
    } cases[] = {
        {"98 bytes with 40 left", 0, 98, 40, 0, 0, 58, nullptr},
        {"all arrived", 0, 252, 0, 0, 0, 252, nullptr},
        {"negative residual", 0, 98, -4, 0, 0, 0, nullptr},
        {"residual beyond the transfer", 0, 16, 17, 0, 0, 0, nullptr},
        {"check without sense", SG_INFO_CHECK, 98, 0, 0, SCSI_INFO_CHECK_CONDITION, 0,
         "sb_len_wr=[0]; dxfer_len=[98]; resid=[0]"},
        {"check with 18 sense bytes", SG_INFO_CHECK, 98, 0, 18, SCSI_INFO_CHECK_CONDITION, 0,
         "resid=[0]\n    Sense data: a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 aa ab ac ad ae af b0 b1"},
        // The driver's count beyond the buffer: only the buffer's bytes are shown.
        {"sense count beyond the buffer", SG_INFO_CHECK, 98, 0, 48, SCSI_INFO_CHECK_CONDITION, 0,
         "bd be bf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sg_io_hdr_t h;
        memset(&h, 0, sizeof(h));
        h.info = c.info;
        h.dxfer_len = c.dxfer;
        h.resid = c.resid;
        h.sb_len_wr = (unsigned char)c.sbLenWr;
        h.mx_sb_len = SCSI_INFO_SENSE_LEN;
        h.sbp = sense;
        h.status = c.info ? 0x02 : 0;
        // An arbitrary value that no row expects, so a path that forgets to set the output is
        // noticed. A check condition has to store 0 as well.
        uint32_t received = 1234;
        size_t mark = debugMark();
        EXPECT_EQ(c.rc, process_scsi_completion(&h, &received, "get_unit_temp"));
        EXPECT_EQ(c.received, received);
        std::string log = debugSince(mark);
        if (!c.logTail) {
            // A good completion must leave the log untouched.
            EXPECT_EQ("", log);
            continue;
        }
        EXPECT_NE(std::string::npos,
                  log.find("get_unit_temp: sgiob: info=[0x1]; masked_status=[0x0]; "
                           "host_status=[0x0]; driver_status=[0x0]; status=[0x2]; sb_len_wr=["))
            << log;
        size_t tail = log.find(c.logTail);
        ASSERT_NE(std::string::npos, tail) << log;
        // The newline right after the tail proves that the line stops in time: with 18 sense bytes
        // it ends at b1 although the buffer goes on.
        EXPECT_EQ('\n', log[tail + strlen(c.logTail)]) << "nothing follows the line";
        EXPECT_EQ(std::string::npos, log.find(" c0")) << "no byte beyond the sense buffer";
    }
}

// ---- Device lookup ---------------------------------------------------------------------

TEST(ScsiDeviceLookup, GenericNameAndBlockSize)
{
    zuvtest::TestRoot root;
    const std::string dev = "/sys/class/scsi_device/";
    // The first device has one usable name beside one to be skipped, and the third has a name with
    // a capital S, which must not match. The second has two that match, and the expected one is
    // the name that sorts first.
    root.mkdirs(dev + "0:0:1:0/device/scsi_generic/sg2");
    root.mkdirs(dev + "0:0:1:0/device/scsi_generic/other");
    root.mkdirs(dev + "0:0:2:0/device/scsi_generic/scsi_generic:sg9");
    root.mkdirs(dev + "0:0:2:0/device/scsi_generic/sg3");
    root.mkdirs(dev + "0:0:3:0/device/scsi_generic/Sg1");
    root.write(dev + "0:0:1:0/device/block/sda/size", "1953525168\n");
    root.write(dev + "0:0:1:0/device/block/zz/size", "1\n");
    root.write(dev + "0:0:2:0/device/block/nvme/size", "1\n");
    // The name lies one directory deeper here, in a second block directory, and has the "block:"
    // prefix; the size must still be found.
    root.write(dev + "0:0:2:0/device/block/block/block:sdb/size", "4096\n");
    // A size that is no number gives all ones, while a device with no directory gives 0, so a
    // caller can tell the two apart.
    root.write(dev + "0:0:3:0/device/block/sdc/size", "junk\n");

    const struct {
        const char* device;
        const char* generic; // null: none
        uint64_t size;
    } cases[] = {
        {"0:0:1:0", "sg2", 1953525168ULL},
        {"0:0:2:0", "scsi_generic:sg9", 4096},
        {"0:0:3:0", nullptr, ~0ULL},
        {"9:9:9:9", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        char* g = get_ScsiGeneric(c.device);
        if (c.generic) {
            ASSERT_NE(nullptr, g);
            EXPECT_STREQ(c.generic, g);
        } else {
            EXPECT_EQ(nullptr, g);
        }
        // The name is allocated by the reader. Where none was found this is free on null, which
        // does nothing.
        free(g);
        EXPECT_EQ(c.size, get_BlockSize(c.device));
    }

    // Two trees hold different sizes under the same disk name, so the result shows which was read.
    // A path that climbs with ../../ has to reach /block and give 77, a plain block/sdb has to
    // reach /sys/block and give 88.
    root.write("/block/sdb/size", "77\n");
    root.write("/sys/block/sdb/size", "88\n");
    root.mkdirs("/sys/devices");
    EXPECT_EQ(77u, get_PciBlockSize("../../block/sdb"));
    EXPECT_EQ(88u, get_PciBlockSize("block/sdb"));
}

TEST(ScsiDeviceLookup, ScanFilters)
{
    // Matching goes by prefix and heeds case: a bare "sd" is enough, "Sd0" is not. The names that
    // stop just short of a prefix, down to the empty one, must be refused without reading on past
    // their end.
    const struct {
        const char* name;
        int sd;
        int sg;
    } cases[] = {
        {"sd", 1, 0},          {"sda", 1, 0}, {"block:sdb", 1, 0},
        {"Sd0", 0, 0},         {"sg0", 0, 1}, {"scsi_generic:sg1", 0, 1},
        {"scsi_generi", 0, 0}, {"s", 0, 0},   {"", 0, 0},
        {"block", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct dirent e;
        memset(&e, 0, sizeof(e));
        // One byte less than the field is copied, so the zero left by memset ends the name
        // whatever its length.
        strncpy(e.d_name, c.name, sizeof(e.d_name) - 1);
        EXPECT_EQ(c.sd, sd_select(&e));
        EXPECT_EQ(c.sg, generic_select(&e));
    }
}

// ---- Identity and VPD ------------------------------------------------------------------

TEST(ScsiIdentity, IntReaders)
{
    Bytes b1Ssd = padded({0x00, 0xB1, 0x00, 0x3C, 0x00, 0x01}, 64);
    Bytes b1Hdd = padded({0x00, 0xB1, 0x00, 0x3C, 0x1C, 0x20}, 64);
    // A page length of 1 does not cover the two rate bytes. The rate reader must then give -1,
    // while is_unit_ssd is expected to ignore the length and answer 1.
    Bytes b1Len1 = padded({0x00, 0xB1, 0x00, 0x01, 0x00, 0x01}, 64);
    Bytes b1Other = padded({0x00, 0xB0, 0x00, 0x3C, 0x1C, 0x20}, 64);
    // The page code byte 99h is 19h with the top bit, the saveable flag, set; the reader has to
    // mask it before comparing. Byte 6 holds the protocol, 6 here.
    Bytes pspp = padded({0x00, 0x00, 0x00, 0x00, 0x99, 0x06, 0x06}, 16);
    // The protocol byte is present but the page length is 0, so it must not be used.
    Bytes psppEmpty = padded({0x00, 0x00, 0x00, 0x00, 0x19, 0x00, 0x06}, 16);
    Bytes psppOther = padded({0x00, 0x00, 0x00, 0x00, 0x18, 0x06, 0x06}, 16);
    Bytes mode04 = padded({}, 40);
    // The rate is at offset 36: 8 bytes of header, 8 of block descriptor and 20 into the page. 27h
    // 10h is 10000, and 38 bytes are the least that hold it.
    mode04[36] = 0x27;
    mode04[37] = 0x10;
    // The codes differ by reader. A failed ioctl is -1 for is_unit_ssd but -2 for the others,
    // where the rate and protocol readers use -1 for a reply without the wanted page. A check
    // condition is -3 and a short reply -4 in these readers. The negative residual counts as no
    // data, so it ends as a short reply of 0 bytes.
    runIntCases({
        {"solid state",
         is_unit_ssd,
         {ok(kVpdB1, 252, b1Ssd)},
         1,
         "SSD Response: 00 b1 00 3c 00 01"},
        {"rotating", is_unit_ssd, {ok(kVpdB1, 252, b1Hdd)}, 0, ""},
        {"ssd ignores the page length", is_unit_ssd, {ok(kVpdB1, 252, b1Len1)}, 1, ""},
        {"ssd: ioctl fails",
         is_unit_ssd,
         {fails(kVpdB1, 252)},
         -1,
         "IOCTL to fetch VPD page(B1h) failed. (-1, 5)"},
        {"ssd: check condition",
         is_unit_ssd,
         {check(kVpdB1, 252)},
         -3,
         "Inquiry command for VPD page(B1h) failed."},
        {"ssd: 5 bytes",
         is_unit_ssd,
         {ok(kVpdB1, 252, padded({0, 0xB1, 0, 2, 0}, 5))},
         -4,
         "IOCTL for VPD page(B1h) returned 5 bytes. (Min expected: 6)"},
        {"rate 1",
         get_scsi_disk_medium_rotation_rate,
         {ok(kVpdB1, 252, b1Ssd)},
         1,
         "DMRR Response: 00 b1 00 3c 00 01"},
        {"rate 7200", get_scsi_disk_medium_rotation_rate, {ok(kVpdB1, 252, b1Hdd)}, 0x1C20, ""},
        {"rate: page length 1",
         get_scsi_disk_medium_rotation_rate,
         {ok(kVpdB1, 252, b1Len1)},
         -1,
         ""},
        {"rate: another page",
         get_scsi_disk_medium_rotation_rate,
         {ok(kVpdB1, 252, b1Other)},
         -1,
         ""},
        {"rate: ioctl fails",
         get_scsi_disk_medium_rotation_rate,
         {fails(kVpdB1, 252)},
         -2,
         "IOCTL to fetch VPD page 0xB1 failed. (-1, 5)"},
        {"rate: check condition",
         get_scsi_disk_medium_rotation_rate,
         {check(kVpdB1, 252)},
         -3,
         "VPD page 0xB1 inquiry command failed."},
        {"rate: negative residual",
         get_scsi_disk_medium_rotation_rate,
         {withResid(ok(kVpdB1, 252, b1Hdd), -8)},
         -4,
         "IOCTL for VPD page 0xB1 returned 0 bytes. (Min expected: 6)"},
        {"protocol 6, saveable bit",
         get_scsi_transport_protocol,
         {ok(kPspp, 255, pspp)},
         6,
         "PSPP Response: 00 00 00 00 99 06 06"},
        {"protocol: empty page", get_scsi_transport_protocol, {ok(kPspp, 255, psppEmpty)}, -1, ""},
        {"protocol: another page",
         get_scsi_transport_protocol,
         {ok(kPspp, 255, psppOther)},
         -1,
         ""},
        {"protocol: ioctl fails",
         get_scsi_transport_protocol,
         {fails(kPspp, 255)},
         -2,
         "IOCTL for protocol-specific port page failed. (-1, 5)"},
        {"protocol: check condition",
         get_scsi_transport_protocol,
         {check(kPspp, 255)},
         -3,
         "MODE SENSE command for protocol-specific port page failed."},
        {"protocol: 6 bytes",
         get_scsi_transport_protocol,
         {ok(kPspp, 255, Bytes(6, 0x19))},
         -4,
         "IOCTL for protocol-specific port page returned 6 bytes. (Min expected: 7)"},
        {"speed 10000",
         get_unit_speed,
         {ok(kMode04, 4096, mode04)},
         10000,
         "Speed Response: 27 10"},
        {"speed: ioctl fails",
         get_unit_speed,
         {fails(kMode04, 4096)},
         -2,
         "IOCTL for MODE SENSE 10 failed. (-1, 5)"},
        {"speed: check condition",
         get_unit_speed,
         {check(kMode04, 4096)},
         -3,
         "MODE SENSE 10 command failed."},
        {"speed: 37 bytes",
         get_unit_speed,
         {ok(kMode04, 4096, Bytes(37, 0x27))},
         -4,
         "IOCTL for MODE SENSE 10 returned 37 bytes. (Min expected: 38)"},
    });
}

TEST(ScsiIdentity, InquiryCopyAndSerials)
{
    Bytes std36 = inquiryData("ATA     ", "  DISK\0\0\0\0\0\0\0\0\0\0", "FW01");
    Bytes std36Copy = std36;
    // The reader appends a zero that is not counted in the length it reports, so the expected copy
    // is one byte longer than the reply.
    std36Copy.push_back(0);
    Bytes withSerial = inquiryData("SEAGATE ", "ST1200MM0009    ", "N004", 24);
    // The serial number fills bytes 36 to 55, so a reply needs 56 bytes before it may be read.
    memcpy(&withSerial[36], "  WFK0ABCD          ", 20);
    Bytes shortSerial = withSerial; // claims 56 bytes, 55 arrive
    Bytes overLong(300, 'Q');       // a device that fills more than the transfer
    // F7h is 247, and with the five bytes before the count that is exactly the 252 of the
    // transfer. FBh below makes 256, which can never arrive and has to be refused.
    overLong[4] = 0xF7;             // 252 bytes in all
    Bytes claimsMore = overLong;
    claimsMore[4] = 0xFB; // 256 bytes, more than the transfer
    // Of the 300 bytes offered just the first 252 may come back, with the terminating zero behind
    // them.
    Bytes overLongCopy(overLong.begin(), overLong.begin() + 252);
    overLongCopy.push_back(0);

    // The copy takes one byte more than the reported length to bring the zero into the comparison,
    // which relies on the reader having allocated it. The 99 is a start value that the reader must
    // replace.
    auto identify = [](Bytes* out) {
        uint32_t len = 99;
        unsigned char* d = get_identify_info(kFd, &len);
        if (d)
            out->assign(d, d + len + 1);
        free(d);
        return d != nullptr;
    };
    // The reader checks the length twice. Five bytes must be there before the additional length
    // can be read, and then as many as that length calls for: 4 bytes fail the first test, 35 of
    // 36 the second.
    runBufferCases(
        identify,
        {
            {"36 bytes and a terminating zero", {ok(kInquiry, 252, std36)}, true, std36Copy, ""},
            {"reply beyond the transfer", {ok(kInquiry, 252, overLong)}, true, overLongCopy, ""},
            {"additional length beyond the transfer",
             {ok(kInquiry, 252, claimsMore)},
             false,
             {},
             "IOCTL for standard inquiry returned 252 bytes. (Min expected: 256)"},
            {"additional length beyond the data",
             {ok(kInquiry, 252, Bytes(std36.begin(), std36.begin() + 35))},
             false,
             {},
             "IOCTL for standard inquiry returned 35 bytes. (Min expected: 36)"},
            {"4 bytes",
             {ok(kInquiry, 252, Bytes(4, 0))},
             false,
             {},
             "IOCTL for standard inquiry returned 4 bytes. (Min expected: 5)"},
            {"ioctl fails",
             {fails(kInquiry, 252)},
             false,
             {},
             "IOCTL for standard inquiry failed. (-1, 5)"},
            {"check condition",
             {check(kInquiry, 252)},
             false,
             {},
             "Standard inquiry command failed."},
        });

    // This reader keeps the blanks around the serial number, unlike the page 80h reader further
    // down, which skips the leading ones.
    auto inqSerial = [](Bytes* out) {
        char* s = get_unit_sn_from_device_inquiry(kFd);
        if (s)
            *out = text(s);
        free(s);
        return s != nullptr;
    };
    SgStep notGood = ok(kInquiry, 252, withSerial);
    notGood.status = 0x02; // a status without the check bit
    notGood.setInfo = true;
    // The row with the plain 36-byte inquiry has an additional length of 31, which does not reach
    // the serial number. That is no transfer error: the result is null and no message is demanded,
    // as for a status that is not good.
    runBufferCases(inqSerial,
                   {
                       {"20 characters with blanks",
                        {ok(kInquiry, 252, withSerial)},
                        true,
                        text("  WFK0ABCD          "),
                        ""},
                       {"55 bytes",
                        {ok(kInquiry, 252, Bytes(shortSerial.begin(), shortSerial.begin() + 55))},
                        false,
                        {},
                        "IOCTL for standard inquiry returned 55 bytes. (Min expected: 56)"},
                       {"additional length 51", {ok(kInquiry, 252, std36)}, false, {}, ""},
                       {"status not good", {notGood}, false, {}, ""},
                       {"check condition",
                        {check(kInquiry, 252)},
                        false,
                        {},
                        "Standard inquiry command failed."},
                   });

    Bytes pg80 = padded({0x00, 0x80, 0x00, 0x14}, 4);
    for (char ch : std::string("        Z1X2C3V4B5N6"))
        pg80.push_back((uint8_t)ch);
    // A serial number of blanks gives an empty string, not null: the page was read and is valid.
    Bytes pg80Blank = {0x00, 0x80, 0x00, 0x04, ' ', ' ', ' ', ' '};
    Bytes pg80Long = {0x00, 0x80, 0x00, 0x40, 'A', 'B', 'C', 'D'}; // 64 claimed, 8 sent
    // The page length counts against the whole reply: 16 bytes received for a length of 16.
    Bytes pg80Exact = {0x00, 0x80, 0x00, 0x10};
    for (char ch : std::string("SN0123456789"))
        pg80Exact.push_back((uint8_t)ch);
    auto vpdSerial = [](Bytes* out) {
        char* s = get_unit_sn_from_device_vpd_pg80(kFd);
        if (s)
            *out = text(s);
        free(s);
        return s != nullptr;
    };
    // As with the inquiry there are two limits, first the 4 header bytes and then the page length.
    // The claim of 64 with 8 bytes sent must fail at the second, or the copy would run past the
    // data.
    runBufferCases(
        vpdSerial,
        {
            {"leading blanks skipped", {ok(kVpd80, 252, pg80)}, true, text("Z1X2C3V4B5N6"), ""},
            {"all blanks", {ok(kVpd80, 252, pg80Blank)}, true, text(""), ""},
            {"page length equal to the bytes received",
             {ok(kVpd80, 252, pg80Exact)},
             true,
             text("SN0123456789"),
             ""},
            {"page length beyond the data",
             {ok(kVpd80, 252, pg80Long)},
             false,
             {},
             "IOCTL for VPD page 80 inquiry returned 8 bytes. (Min expected: 64)"},
            {"another page", {ok(kVpd80, 252, padded({0x00, 0x83, 0x00, 0x04}, 8))}, false, {}, ""},
            {"3 bytes",
             {ok(kVpd80, 252, {0x00, 0x80, 0x00})},
             false,
             {},
             "IOCTL for VPD page 80 inquiry returned 3 bytes. (Min expected: 4)"},
            {"ioctl fails",
             {fails(kVpd80, 252)},
             false,
             {},
             "IOCTL for VPD page 80 inquiry failed. (-1, 5)"},
            {"check condition",
             {check(kVpd80, 252)},
             false,
             {},
             "VPD page 80 inquiry command failed."},
        });
}

TEST(ScsiIdentity, InquiryFieldsStayInsideTheReceivedBytes)
{
    Bytes ata = inquiryData("ATA     ", "  DISK\0\0\0\0\0\0\0\0\0\0", " 1.0");
    Bytes blank = inquiryData("        ", "                ", "    ");
    // The type is in the low five bits: 25h without the three qualifier bits above them is 5.
    blank[0] = 0x25;
    // The received count, not the size of the field, bounds the parsers. At 20 bytes the product
    // field has 4 left, "  DI", which is trimmed to "DI"; at 10 the vendor is cut to "AT" and the
    // fields after it are empty.
    const struct {
        const char* what;
        Bytes data;
        size_t received;
        const char* vendor;
        const char* product;
        const char* rev;
        int type;
    } cases[] = {
        {"trimmed fields", ata, 36, "ATA", "DISK", "1.0", 0},
        {"blank fields", blank, 36, "", "", "", 5},
        {"cut in the product", ata, 20, "ATA", "DI", "", 0},
        {"cut in the vendor", ata, 10, "AT", "", "", 0},
        {"nothing", ata, 0, "", "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the received bytes on the heap, so a read past them is caught.
        unsigned char* d = (unsigned char*)malloc(c.received ? c.received : 1);
        memcpy(d, c.data.data(), c.received);
        uint32_t n = (uint32_t)c.received;
        char* v = inq_parse_vendor(d, n);
        char* p = inq_parse_prodID(d, n);
        char* r = inq_parse_rev(d, n, 4);
        // A field that lies wholly beyond the data still gives an allocated empty string. Null is
        // reserved for null input, as checked after the loop, so a caller can free the three
        // results in either case.
        ASSERT_TRUE(v && p && r);
        EXPECT_STREQ(c.vendor, v);
        EXPECT_STREQ(c.product, p);
        EXPECT_STREQ(c.rev, r);
        EXPECT_EQ(c.type, inq_parse_type(d, n));
        free(v);
        free(p);
        free(r);
        free(d);
    }
    EXPECT_EQ(nullptr, inq_parse_vendor(nullptr, 36));
    EXPECT_EQ(nullptr, inq_parse_rev(nullptr, 36, 4));
    // With no data the type is 0, which is also the value of a disk, so the result alone does not
    // show that something was read.
    EXPECT_EQ(0, inq_parse_type(nullptr, 36));
}

TEST(ScsiIdentity, SysfsAttributesAndSerials)
{
    zuvtest::TestRoot root;
    const std::string dev = "/sys/class/scsi_device/";
    // The explicit length is needed because the literal begins with a zero byte, and a plain C
    // string would be empty.
    std::string pg80 = std::string("\x00\x80\x00\x14", 4) + "        Z1X2C3V4B5N6";
    std::string inquiry(56, ' ');
    // Byte 4 is the additional length, 52. The message for the cut inquiry shows it behind the
    // bytes read: "(55, 52)".
    inquiry[4] = 51 + 1;
    inquiry.replace(36, 20, "S3Z9NB0K123456      ");
    root.write(dev + "0:0:0:0/device/vpd_pg80", pg80);
    root.write(dev + "0:0:0:0/device/inquiry", inquiry);
    root.write(dev + "0:0:0:0/device/type", "0\n");
    root.write(dev + "0:0:0:0/device/vendor", "ATA     \n");
    root.write(dev + "0:0:0:0/device/model", "SAMSUNG MZ7LH960\n");
    root.write(dev + "0:0:0:0/device/rev", "904Q\n");
    root.write(dev + "0:0:0:0/device/state", "running\n");
    // Page length 20 with only 6 serial bytes present; an inquiry one byte short.
    root.write(dev + "0:0:1:0/device/vpd_pg80", std::string("\x00\x80\x00\x14", 4) + "ABCDEF");
    root.write(dev + "0:0:1:0/device/inquiry", inquiry.substr(0, 55));
    root.write(dev + "0:0:1:0/device/type", "5\n");
    root.write(dev + "0:0:2:0/device/vpd_pg80", std::string("\x00\x80\x00\x14", 4));
    root.write(dev + "0:0:2:0/device/type", "junk\n");

    // The sysfs page 80h reader is more lenient than the one that asks the device: it keeps
    // leading blanks and takes the 6 characters that are there although the page claims 20. With
    // the header alone it gives null. A type that is no number and a type file that does not exist
    // both give FFFFFFFFh, and direct access needs type 0.
    const struct {
        const char* device;
        const char* pg80; // null: none
        const char* inquiry;
        uint32_t type;
        bool direct;
        const char* message;
    } cases[] = {
        {"0:0:0:0", "        Z1X2C3V4B5N6", "S3Z9NB0K123456      ", 0, true, ""},
        {"0:0:1:0", "ABCDEF", nullptr, 5, false,
         "Unable to extract disk serial number from sysfs inquiry. (55, 52)"},
        {"0:0:2:0", nullptr, nullptr, 0xFFFFFFFFu, false,
         "Unable to extract disk serial number from sysfs VPD page 80. (4, 0)"},
        {"0:0:3:0", nullptr, nullptr, 0xFFFFFFFFu, false, "Unable to retrieve sysfs VPD page 80."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // One mark covers the four calls for a device, so the message may come from whichever of
        // them had to log it.
        size_t mark = debugMark();
        char* s = get_unit_sn_from_sysfs_vpd_pg80(c.device);
        EXPECT_EQ(c.pg80 != nullptr, s != nullptr);
        if (s && c.pg80) {
            EXPECT_STREQ(c.pg80, s);
        }
        free(s);
        s = get_unit_sn_from_sysfs_inquiry(c.device);
        EXPECT_EQ(c.inquiry != nullptr, s != nullptr);
        if (s && c.inquiry) {
            EXPECT_STREQ(c.inquiry, s);
        }
        free(s);
        EXPECT_EQ(c.type, get_DiskType(c.device));
        EXPECT_EQ(c.direct, is_direct_access_block_device(c.device));
        expectLogged(mark, c.message);
    }

    // The newline that ends a sysfs attribute is removed, but the blanks that pad the vendor stay.
    // A device with no such file gives null.
    const struct {
        char* (*reader)(const char*);
        const char* expected;
    } attrs[] = {
        {get_DiskVendor, "ATA     "},
        {get_DiskModel, "SAMSUNG MZ7LH960"},
        {get_sas_DiskRev, "904Q"},
        {get_DiskState, "running"},
    };
    for (const auto& a : attrs) {
        SCOPED_TRACE(a.expected);
        char* t = a.reader("0:0:0:0");
        ASSERT_NE(nullptr, t);
        EXPECT_STREQ(a.expected, t);
        free(t);
        EXPECT_EQ(nullptr, a.reader("0:0:3:0"));
    }
}

TEST(ScsiIdentity, DurableNameFromPage83)
{
    zuvtest::TestRoot root;
    std::string page = std::string("\x00\x83\x00\x14\x01\x03\x00\x10", 8);
    // The values rise by 0Bh from 50h to F5h. From 87h on they have the top bit set, which would
    // come out as extra F digits if a signed char were printed without a cast.
    for (int i = 0; i < 16; i++)
        page.push_back((char)(0x50 + i * 0x0B));
    root.write("/sys/block/sda/device/vpd_pg83", page);
    // The header and 16 bytes make 24, so 23 leave the name one byte short. It must then be empty
    // and not shortened, since part of an identifier could be taken for a whole one.
    root.write("/sys/block/sdb/device/vpd_pg83", page.substr(0, 23));
    std::string other = page;
    other[1] = (char)0x80;
    root.write("/sys/block/sdc/device/vpd_pg83", other);

    const struct {
        const char* device;
        const char* name;
    } cases[] = {
        {"sda", "505B66717C87929DA8B3BEC9D4DFEAF5"},
        {"sdb", ""},
        {"sdc", ""},
        {"sdz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        char* n = get_durableName_from_block_vpd_pg83(c.device);
        // Failures give an allocated empty string here, never null, and the caller frees it like a
        // name.
        ASSERT_NE(nullptr, n);
        EXPECT_STREQ(c.name, n);
        free(n);
    }
}

// ---- ATA through the pass-through ------------------------------------------------------

namespace {

// A Device Statistics page: revision 1, the page number, and statistics set by offset.
Bytes statPage(uint8_t page, std::vector<std::pair<size_t, uint8_t>> bytes, size_t size = 512)
{
    Bytes b(size, 0);
    // The header is written if there is room for its page byte, and offsets at or past the size
    // are dropped, so a cut page can be described without writing outside the vector.
    if (size > 2) {
        b[0] = 0x01;
        b[2] = page;
    }
    for (const auto& kv : bytes)
        if (kv.first < size)
            b[kv.first] = kv.second;
    return b;
}

} // namespace

TEST(AtaPassThrough, TemperaturePageParsers)
{
    // A temperature is one signed byte, so 1000 cannot be a real result. Finding it again
    // afterwards proves that the parser has stored nothing.
    constexpr int kUnset = 1000; // not stored
    // A statistic takes 8 bytes with its flags in the last one, so the value in byte 8 goes with
    // the flags in byte 15, and 88 with 95. Bit 80h says supported and 40h valid; the rows require
    // one of the two and accept either. E7h is 231 unsigned and has to be read as -25.
    const struct {
        const char* what;
        Bytes page;
        int current;
        int mcot;
    } cases[] = {
        {"valid", statPage(5, {{8, 0xE7}, {15, 0xC0}, {88, 0x46}, {95, 0xC0}}), -25, 70},
        {"supported, not valid", statPage(5, {{8, 0x28}, {15, 0x80}, {88, 0x3C}, {95, 0x80}}), 40,
         60},
        {"valid flag only", statPage(5, {{8, 0x28}, {15, 0x40}}), 40, kUnset},
        {"no flags", statPage(5, {{8, 0x28}}), kUnset, kUnset},
        {"95 bytes", statPage(5, {{8, 0x28}, {15, 0xC0}}, 95), 40, kUnset},
        {"ends before the flag byte", statPage(5, {{8, 0x28}}, 9), kUnset, kUnset},
        {"another page", statPage(4, {{8, 0x28}, {15, 0xC0}, {95, 0xC0}}), kUnset, kUnset},
        {"revision 0",
         [] {
             Bytes b = statPage(5, {{8, 0x28}, {15, 0xC0}, {95, 0xC0}});
             b[0] = 0;
             return b;
         }(),
         kUnset, kUnset},
        {"empty", Bytes(), kUnset, kUnset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exactly the page's bytes on the heap.
        unsigned char* p = (unsigned char*)malloc(c.page.size() + 1);
        // An empty vector may return a null data pointer, and memcpy must not be given one even
        // for zero bytes.
        if (!c.page.empty())
            memcpy(p, c.page.data(), c.page.size());
        uint32_t n = (uint32_t)c.page.size();
        int t = kUnset;
        // Return value and output are checked together: 1 goes with a stored temperature, and
        // otherwise the output must be left alone.
        EXPECT_EQ(c.current != kUnset, sata_parse_current(p, n, &t) == 1);
        EXPECT_EQ(c.current, t);
        t = kUnset;
        EXPECT_EQ(c.mcot != kUnset, sata_parse_mcot(p, n, &t) == 1);
        EXPECT_EQ(c.mcot, t);
        free(p);
    }
    int t = kUnset;
    EXPECT_EQ(0, sata_parse_current(nullptr, 512, &t));
}

TEST(AtaPassThrough, IntReaders)
{
    // ATA data is little-endian, so 05h 00h in bytes 2 and 3 is the index 5. The next page differs
    // in its version byte alone, and 0 there makes the log unusable.
    Bytes health = padded({0x01, 0x00, 0x05, 0x00}, 512);
    Bytes healthV0 = padded({0x00, 0x00, 0x05, 0x00}, 512);
    const unsigned kSmartMs = 20000;
    // Both wear failures give 255, so a caller must test for that before using the number as a
    // percentage. The power-on hours are little-endian from byte 16: 90h 5Fh 01h is 15F90h or
    // 90000. Cut to 19 bytes the counter is incomplete and gives -1, as do the other failures of
    // that reader.
    runIntCases({
        {"wear 200", get_sata_ssd_wear, {ok(statLog(7), 512, statPage(7, {{8, 0xC8}}))}, 200, ""},
        {"wear: 8 bytes", get_sata_ssd_wear, {ok(statLog(7), 512, statPage(7, {}, 8))}, 255, ""},
        {"wear: check condition",
         get_sata_ssd_wear,
         {check(statLog(7), 512)},
         255,
         "ATA DEV STAT LOG(7) command failed."},
        {"power-on 90000 h",
         get_sata_pwron,
         {ok(statLog(1), 512, statPage(1, {{16, 0x90}, {17, 0x5F}, {18, 0x01}}))},
         90000,
         ""},
        {"power-on: 19 bytes",
         get_sata_pwron,
         {ok(statLog(1), 512, statPage(1, {{16, 0x90}}, 19))},
         -1,
         ""},
        {"power-on: nothing arrived",
         get_sata_pwron,
         {withResid(ok(statLog(1), 512, {}), 512)},
         -1,
         "IOCTL for ATA DEV STAT LOG(1) returned no data."},
        {"power-on: ioctl fails",
         get_sata_pwron,
         {fails(statLog(1), 512)},
         -1,
         "IOCTL for ATA DEV STAT LOG(1) failed. (-1, 5)"},
        {"error-log index 5",
         get_sata_health,
         {ok(kSmartErrLog, 512, health, kSmartMs)},
         5,
         "SATA Health Response(log address 03h): 01 00 05 00"},
        {"error log version 0",
         get_sata_health,
         {ok(kSmartErrLog, 512, healthV0, kSmartMs)},
         -1,
         ""},
        {"error log: 3 bytes",
         get_sata_health,
         {ok(kSmartErrLog, 512, {1, 0, 5}, kSmartMs)},
         -4,
         "IOCTL for SMART error log (address 03h) returned 3 bytes. (Min expected: 4)"},
        {"error log: ioctl fails",
         get_sata_health,
         {fails(kSmartErrLog, 512, kSmartMs)},
         -2,
         "IOCTL to read SMART error log failed. (-1, 5)"},
        {"error log: check condition",
         get_sata_health,
         {check(kSmartErrLog, 512, kSmartMs)},
         -3,
         "Read SMART error log (address 03h) command failed."},
    });
}

TEST(AtaPassThrough, BufferReaders)
{
    // At 300 bytes the page is shorter than the transfer, so the reader must report what came and
    // not the 512 it asked for.
    Bytes temp = statPage(5, {{8, 0x22}, {15, 0xC0}}, 300);
    auto tempLog = [](Bytes* out) {
        uint32_t n = 77;
        unsigned char* p = get_sata_temp(kFd, &n);
        if (p)
            out->assign(p, p + n);
        free(p);
        return p != nullptr;
    };
    // A residual equal to the transfer and one beyond it must end the same way: nothing was
    // received, and null is returned instead of an empty buffer.
    runBufferCases(tempLog, {
                                {"the received bytes", {ok(statLog(5), 512, temp)}, true, temp, ""},
                                {"reply beyond the transfer",
                                 {ok(statLog(5), 512, padded(temp, 700))},
                                 true,
                                 padded(temp, 512),
                                 ""},
                                {"nothing arrived",
                                 {withResid(ok(statLog(5), 512, temp), 512)},
                                 false,
                                 {},
                                 "IOCTL for ATA DEV STAT LOG(5) returned no data."},
                                {"oversized residual",
                                 {withResid(ok(statLog(5), 512, temp), 513)},
                                 false,
                                 {},
                                 "IOCTL for ATA DEV STAT LOG(5) returned no data."},
                                {"check condition",
                                 {check(statLog(5), 512)},
                                 false,
                                 {},
                                 "get_sata_log(5): sgiob: info=[0x1]"},
                            });

    Bytes identify(512, 0);
    memcpy(&identify[46], "AB01CD23", 8); // words 23 to 26, high byte first
    // Nine bytes are copied by count, not up to the first zero, because the row with 53 bytes has
    // a zero inside the text.
    auto rev = [](Bytes* out) {
        char* s = get_sata_DiskRev(kFd);
        if (s)
            out->assign(s, s + 9);
        free(s);
        return s != nullptr;
    };
    // The revision occupies bytes 46 to 53, and one byte less than that is accepted. Byte 53 is
    // then zero, and as the last pair is swapped like the others the zero lands ahead of the '2'.
    runBufferCases(
        rev, {
                 {"swapped by words", {ok(kIdentify, 512, identify)}, true, text("BA10DC32"), ""},
                 {"53 bytes",
                  {ok(kIdentify, 512, Bytes(identify.begin(), identify.begin() + 53))},
                  true,
                  Bytes{'B', 'A', '1', '0', 'D', 'C', 0, '2', 0},
                  ""},
                 {"52 bytes",
                  {ok(kIdentify, 512, Bytes(identify.begin(), identify.begin() + 52))},
                  false,
                  {},
                  "IOCTL for ATA IDENTIFY DEVICE returned 52 bytes. (Min expected: 53)"},
                 {"ioctl fails",
                  {fails(kIdentify, 512)},
                  false,
                  {},
                  "IOCTL for ATA IDENTIFY DEVICE failed. (-1, 5)"},
             });

    // The bytes count up and start over at 256, so data that was shifted or swapped would not
    // compare equal.
    Bytes sector(512);
    for (size_t i = 0; i < sector.size(); i++)
        sector[i] = (uint8_t)i;
    // The reader reports no length, so its caller may rely on 512 bytes; that is why a reply of
    // 511 has to be refused.
    auto sct = [](Bytes* out) {
        unsigned char* p = get_sata_sct_stat(kFd);
        if (p)
            out->assign(p, p + 512);
        free(p);
        return p != nullptr;
    };
    runBufferCases(sct, {
                            {"one sector", {ok(kSmartReadLog, 512, sector)}, true, sector, ""},
                            {"511 bytes",
                             {ok(kSmartReadLog, 512, Bytes(511, 1))},
                             false,
                             {},
                             "IOCTL for READ SMART LOG returned 511 bytes. (Min expected: 512)"},
                            {"check condition",
                             {check(kSmartReadLog, 512)},
                             false,
                             {},
                             "READ SMART LOG command failed."},
                        });
}

TEST(AtaPassThrough, IdentifyIntoTheCallersBuffer)
{
    Bytes identify(512, 0x5A);
    const struct {
        const char* what;
        SgStep step;
        int rc;
        uint32_t length;
    } cases[] = {
        {"whole sector", ok(kIdentify, 512, identify), 0, 512},
        {"short sector", ok(kIdentify, 512, Bytes(100, 0x5A)), 0, 100},
        {"check condition", check(kIdentify, 512), -3, 0},
        {"ioctl fails", fails(kIdentify, 512), -2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char buffer[512];
        // The fill differs from the reply and from zero, so a byte that the reader never touched
        // is noticed.
        memset(buffer, 0xEE, sizeof(buffer));
        // The length goes in as the size of the buffer and comes back as the bytes received, 0
        // after a failure.
        uint32_t length = sizeof(buffer);
        {
            ScriptedSgIo sg({c.step});
            EXPECT_EQ(c.rc, get_ata_identify_device_info(kFd, buffer, &length));
        }
        // Behind the received bytes the buffer must be zero, and after a failure all of it, so a
        // caller that ignores the result finds no stale data.
        EXPECT_EQ(c.length, length);
        for (size_t i = 0; i < sizeof(buffer); i++)
            ASSERT_EQ(i < c.length ? 0x5A : 0, buffer[i]) << "byte " << i;
    }
}

// ---- SCSI log pages, capacity and defects ----------------------------------------------

TEST(ScsiLogPages, IntReaders)
{
    Bytes ie = padded({0x2F, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, 0x5D, 0x10, 0x28}, 98);
    // FFh in the temperature byte means that none is available and must become -1, not 255.
    Bytes ieNoTemp = padded({0x2F, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, 0, 0, 0xFF}, 98);
    Bytes notIe = padded({0x0D, 0x00, 0x00, 0x08, 0x00, 0x00, 0x03, 0x04, 0x5D, 0x10, 0x28}, 98);
    // Ten bytes reach the two health codes in bytes 8 and 9 but not the temperature in byte 10.
    // The same reply therefore passes in one reader and is too short in the other.
    Bytes ten(ie.begin(), ie.begin() + 10);
    Bytes wear = padded({0x11, 0x00, 0x00, 0x08, 0x00, 0x01, 0x03, 0x04, 0, 0, 0, 0x03}, 16);
    Bytes wearOther = wear;
    wearOther[3] = 0x0C;
    // The minutes are big-endian in bytes 8 to 11: 0E4Fh is 3663, which is 61 whole hours.
    Bytes bms = padded({0x15, 0x00, 0x00, 0x10, 0, 0, 0, 0, 0x00, 0x00, 0x0E, 0x4F}, 32);
    // Byte 3 plus 4 is the number of bytes the reader asks for: 8 gives 12, and a reply of 6 is
    // refused. This reply and the next differ in byte 5 alone, 11h against 0Ah, and that turns the
    // answer from 1 to 0.
    Bytes smart = {0x00, 0x00, 0x00, 0x03, 0x1C, 0x11, 0x00};
    Bytes smartNot = {0x00, 0x00, 0x00, 0x03, 0x1C, 0x0A, 0x00};
    // 65h is 101, just above the limit of 100. The row expects a plain 0 here and not the error
    // for a short reply, so the limit has to be tested before the length.
    Bytes smartLarge = padded({0x00, 0x00, 0x00, 0x65}, 4);
    Bytes smartShort = {0x00, 0x00, 0x00, 0x08, 0x1C, 0x0A};
    // The error codes are not uniform, so a caller has to know its reader. A failed ioctl is -2
    // for temperature and power-on time but -1 for is_unit_smart. The wear reader gives 255 for a
    // page it does not accept, yet -3 and -4 for a check condition and a short reply, unlike its
    // SATA counterpart. Health has 0 for nothing to report, and 5D10h is 23824 in decimal.
    runIntCases({
        {"unit temp 40", get_unit_temp, {ok(kLog2F, 98, ie)}, 40, ""},
        {"unit temp not available", get_unit_temp, {ok(kLog2F, 98, ieNoTemp)}, -1, ""},
        {"unit temp: another page", get_unit_temp, {ok(kLog2F, 98, notIe)}, -1, ""},
        {"unit temp: 10 bytes",
         get_unit_temp,
         {ok(kLog2F, 98, ten)},
         -4,
         "IOCTL for LOG SENSE(6Fh) returned 10 bytes. (Min expected: 11)"},
        {"unit temp: ioctl fails",
         get_unit_temp,
         {fails(kLog2F, 98)},
         -2,
         "IOCTL for LOG SENSE(6Fh) failed. (-1, 5)"},
        {"unit temp: check condition",
         get_unit_temp,
         {check(kLog2F, 98)},
         -3,
         "LOG SENSE(6Fh) command failed."},
        {"health 5D10h",
         get_sas_health,
         {ok(kLog2F, 98, ie)},
         23824,
         "SAS Health Response: 2f 5d 10"},
        {"health: 10 bytes are enough", get_sas_health, {ok(kLog2F, 98, ten)}, 23824, ""},
        {"health: none", get_sas_health, {ok(kLog2F, 98, ieNoTemp)}, 0, ""},
        {"health: another page", get_sas_health, {ok(kLog2F, 98, notIe)}, -1, ""},
        {"health: 9 bytes",
         get_sas_health,
         {ok(kLog2F, 98, Bytes(ie.begin(), ie.begin() + 9))},
         -4,
         "IOCTL for LOG SENSE(6Fh) returned 9 bytes. (Min expected: 10)"},
        {"wear 3", get_sas_ssd_wear, {ok(kLog11, 16, wear)}, 3, "Wear Response: 11 08 03"},
        {"wear: page length 0Ch", get_sas_ssd_wear, {ok(kLog11, 16, wearOther)}, 255, ""},
        {"wear: 11 bytes",
         get_sas_ssd_wear,
         {ok(kLog11, 16, Bytes(wear.begin(), wear.begin() + 11))},
         -4,
         "IOCTL for LOG SENSE(51h) returned 11 bytes. (Min expected: 12)"},
        {"wear: check condition",
         get_sas_ssd_wear,
         {check(kLog11, 16)},
         -3,
         "LOG SENSE(51h) command failed."},
        {"power-on 61 h", get_sas_pwron, {ok(kLog15, 32, bms)}, 61, ""},
        {"power-on: another page", get_sas_pwron, {ok(kLog15, 32, wear)}, -1, ""},
        {"power-on: ioctl fails",
         get_sas_pwron,
         {fails(kLog15, 32)},
         -2,
         "IOCTL for LOG SENSE(55h) failed. (-1, 5)"},
        {"smart page", is_unit_smart, {ok(kMode1C, 252, smart)}, 1, "Smart Response: 00 00 00 03"},
        {"no smart page", is_unit_smart, {ok(kMode1C, 252, smartNot)}, 0, ""},
        {"mode data above 100 bytes", is_unit_smart, {ok(kMode1C, 252, smartLarge)}, 0, ""},
        {"mode data beyond the reply",
         is_unit_smart,
         {ok(kMode1C, 252, smartShort)},
         -4,
         "IOCTL for MODE SENSE returned 6 bytes. (Min expected: 12)"},
        {"smart: 3 bytes",
         is_unit_smart,
         {ok(kMode1C, 252, {0, 0, 0})},
         -4,
         "IOCTL for MODE SENSE returned 3 bytes. (Min expected: 4)"},
        {"smart: ioctl fails",
         is_unit_smart,
         {fails(kMode1C, 252)},
         -1,
         "IOCTL for MODE SENSE failed. (-1, 5)"},
        {"smart: check condition",
         is_unit_smart,
         {check(kMode1C, 252)},
         -3,
         "MODE SENSE command failed."},
    });
}

TEST(ScsiLogPages, TemperaturePage)
{
    // Two parameters of 6 bytes follow the header: code 0 with 23h, 35 degrees, in byte 9, and
    // code 1 with 41h, 65 degrees, in byte 15.
    Bytes page = {0x0D, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x03, 0x02,
                  0x00, 0x23, 0x00, 0x01, 0x03, 0x02, 0x00, 0x41};
    auto read = [](Bytes* out) {
        uint32_t n = 0;
        unsigned char* p = get_sas_temp(kFd, &n);
        if (p)
            out->assign(p, p + n);
        free(p);
        return p != nullptr;
    };
    // The page length decides how much must arrive: 0Ch and the 4 header bytes make 16, so 12
    // bytes are refused although the first parameter is complete in them. The parsers below take
    // such a cut page and find what is there.
    runBufferCases(
        read,
        {
            {"16 bytes", {ok(kLog0D, 16, page)}, true, page, ""},
            {"12 of 16 bytes",
             {ok(kLog0D, 16, Bytes(page.begin(), page.begin() + 12))},
             false,
             {},
             "IOCTL for LOG SENSE(4Dh) returned 12 bytes. (Min expected: 16)"},
            {"3 bytes",
             {ok(kLog0D, 16, {0x0D, 0, 0})},
             false,
             {},
             "IOCTL for LOG SENSE(4Dh) returned 3 bytes. (Min expected: 4)"},
            {"ioctl fails",
             {fails(kLog0D, 16)},
             false,
             {},
             "IOCTL for LOG SENSE(4Dh) failed. (-1, 5)"},
            {"check condition", {check(kLog0D, 16)}, false, {}, "LOG SENSE(4Dh) command failed."},
        });

    // A page with one parameter, its length lowered to 06h to match the 10 bytes that remain.
    Bytes firstOnly(page.begin(), page.begin() + 10);
    firstOnly[3] = 0x06;
    Bytes negative = page;
    negative[9] = 0xFF;
    Bytes noCodes = page;
    // The low bytes of the two parameter codes are changed, so a parser that went by position and
    // not by code would still return 35 and 65.
    noCodes[5] = 0x02;
    noCodes[11] = 0x02;
    // For a parameter that is not found the parsers return 0, which cannot be told from a real 0
    // degrees. The value is signed: FFh is -1.
    const struct {
        const char* what;
        Bytes page;
        int current;
        int mcot;
    } cases[] = {
        {"both parameters", page, 35, 65},
        {"first parameter only", firstOnly, 35, 0},
        {"page length beyond the bytes", Bytes(page.begin(), page.begin() + 12), 35, 0},
        {"minus one", negative, -1, 65},
        {"other parameter codes", noCodes, 0, 0},
        {"header only", Bytes(page.begin(), page.begin() + 4), 0, 0},
        {"2 bytes", Bytes(page.begin(), page.begin() + 2), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The block has exactly the size of the page, so a memory checker would catch a read past
        // its end.
        unsigned char* p = (unsigned char*)malloc(c.page.size());
        if (!c.page.empty())
            memcpy(p, c.page.data(), c.page.size());
        EXPECT_EQ(c.current, sas_parse_current(p, (uint32_t)c.page.size()));
        EXPECT_EQ(c.mcot, sas_parse_mcot(p, (uint32_t)c.page.size()));
        free(p);
    }
    EXPECT_EQ(0, sas_parse_current(nullptr, 16));
}

TEST(ScsiLogPages, CapacityAndDefects)
{
    // The result is the last block address, not the number of blocks. READ CAPACITY (10) returns
    // it in 4 bytes, and all ones there mean that it does not fit, which calls for the 16-byte
    // command with its 8-byte address: 00000001h 00000000h is 4294967296. If either command fails
    // or is short the result is 0; the all-ones value must not be passed on.
    const struct {
        const char* what;
        std::vector<SgStep> script;
        uint64_t last;
        const char* message;
    } capacity[] = {
        {"READ CAPACITY (10) only",
         {ok(kCap10, 4096, {0x00, 0x00, 0xFF, 0xFF, 0, 0, 2, 0})},
         65535,
         ""},
        {"READ CAPACITY (16) after all ones",
         {ok(kCap10, 4096, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0}),
          ok(kCap16, 4096, padded({0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0}, 32))},
         4294967296ULL,
         ""},
        {"second command short",
         {ok(kCap10, 4096, {0xFF, 0xFF, 0xFF, 0xFF}), ok(kCap16, 4096, {0, 0, 0, 1, 0, 0, 0})},
         0,
         "IOCTL for READ CAPACITY 16 returned 7 bytes. (Min expected: 8)"},
        {"second command fails",
         {ok(kCap10, 4096, {0xFF, 0xFF, 0xFF, 0xFF}), check(kCap16, 4096)},
         0,
         "READ CAPACITY 16 command failed."},
        {"first command short",
         {ok(kCap10, 4096, {0, 0, 1})},
         0,
         "IOCTL for READ CAPACITY returned 3 bytes. (Min expected: 4)"},
        {"first command fails",
         {fails(kCap10, 4096)},
         0,
         "IOCTL for READ CAPACITY failed. (-1, 5)"},
    };
    for (const auto& c : capacity) {
        SCOPED_TRACE(c.what);
        size_t mark = debugMark();
        {
            ScriptedSgIo sg(c.script);
            EXPECT_EQ(c.last, get_disk_capacity(kFd));
        }
        expectLogged(mark, c.message);
    }

    // The low three bits of byte 1 give the format of the list, and bytes 2 and 3 its length,
    // 0040h or 64 bytes. Formats 4 and 5 have entries of 8 bytes, so 8 defects; formats 0 and 6
    // have 4, so 16. An unknown format and a failed command count 0, the same as an empty list.
    const struct {
        const char* what;
        // The argument is not sent as it is: 10h goes out as 18h, 0 as 08h, and 108h also as 08h,
        // so the bit above the low byte must not reach the command.
        int selection;
        SgStep step;
        uint16_t count;
    } defectCases[] = {
        {"format 4", 0x10, ok(defects(0x18), 4096, {0x00, 0x0C, 0x00, 0x40}), 8},
        {"format 5", 0, ok(defects(0x08), 4096, {0x00, 0x0D, 0x00, 0x40}), 8},
        {"format 0", 0x108, ok(defects(0x08), 4096, {0x00, 0x08, 0x00, 0x40}), 16},
        {"format 6", 0, ok(defects(0x08), 4096, {0x00, 0x0E, 0x00, 0x40}), 16},
        {"format 3", 0, ok(defects(0x08), 4096, {0x00, 0x0B, 0x00, 0x40}), 0},
        {"empty list", 0, ok(defects(0x08), 4096, {0x00, 0x0C, 0x00, 0x00}), 0},
        {"3 bytes", 0, ok(defects(0x08), 4096, {0x00, 0x0C, 0x00}), 0},
        {"check condition", 0, check(defects(0x08), 4096), 0},
    };
    for (const auto& c : defectCases) {
        SCOPED_TRACE(c.what);
        ScriptedSgIo sg({c.step});
        EXPECT_EQ(c.count, get_defect_data_size(kFd, c.selection));
    }
}
