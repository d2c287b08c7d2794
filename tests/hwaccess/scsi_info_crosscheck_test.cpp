// The pass-through decoders read the same bytes as Debian's sg3-utils and hdparm, and
// must agree with what those tools make of them.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwaccess/scsi_info.h"
#include "hwaccess/storage_utils.h"
#include "tests/support/childProcess.h"
#include "tests/support/logSink.h"
#include "tests/support/scriptedSgIo.h"
#include "tests/support/testRoot.h"

using zuvtest::Bytes;
using zuvtest::padded;
using zuvtest::ScriptedSgIo;
using zuvtest::SgStep;

namespace {

// Touching the log here builds it once, before googletest runs the first test, so a test that
// takes a mark in the debug log later finds it in place.
class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zuvtest::ProcessLog::get(); }
};
// The initializer registers the environment before main can start the tests. Googletest takes
// ownership of the object and deletes it, so nothing here may free it.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new LogEnvironment);

// No descriptor is opened under this number; the scripted ioctl answers whatever the readers send
// to it.
constexpr int kFd = 5;

// Looks in four fixed directories and not in PATH, so a tool installed elsewhere counts as absent
// and its test is skipped. X_OK also turns down a file that is there but may not be executed.
bool haveTool(const char* name)
{
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, and from a
// helper function the test body would simply go on. The package argument must be a string literal,
// as it is joined to its neighbours by literal concatenation.
#define NEED_TOOL(tool, package)                                         \
    do {                                                                 \
        if (!haveTool(tool))                                             \
            GTEST_SKIP() << tool                                         \
                         << " is not installed (Debian package " package \
                            "); the cross-check needs it";               \
    } while (0)

// Standard output of a command line built only from fixed texts and our own file names.
std::string run(const std::string& command)
{
    // Error output is merged in, so a tool's complaint shows up in the text that failed
    // expectations print.
    return zuvtest::runCapture(command + " 2>&1");
}

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    // Empty or blank input ends here, so the second search surely finds a character. For "  a b "
    // b is 2 and e is 4, which gives the 3 characters "a b".
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The text after the label on the first line that holds it, trimmed; "(absent)" when no
// line holds it.
std::string field(const std::string& output, const std::string& label)
{
    // The label may stand anywhere in a line, and its first occurrence in the whole output wins,
    // so a label must not be part of an earlier text. The "(absent)" result keeps a label that was
    // not found apart from a field that is merely blank.
    size_t at = output.find(label);
    if (at == std::string::npos)
        return "(absent)";
    at += label.size();
    size_t end = output.find('\n', at);
    return trim(output.substr(at, end == std::string::npos ? std::string::npos : end - at));
}

class ToolCrossCheck : public ::testing::Test {
protected:
    // Writes bytes to a file of the test root; its path, quoted for a command line.
    std::string file(const std::string& name, const Bytes& bytes)
    {
        // The string is built from a range and not from a C string, because the pages are full of
        // zero bytes that would otherwise cut the file short.
        root.write("/" + name, std::string(bytes.begin(), bytes.end()));
        return "'" + root.at("/" + name) + "'";
    }

    // Holds the input files for the tools and also the sysfs tree that the page 83h reader looks
    // into. Googletest makes a new fixture object for each test, so the tests share no files.
    zuvtest::TestRoot root;
};

// One step of a script: the command and transfer length expected from the reader, and the reply it
// then gets. Fields not set here keep the defaults of SgStep.
SgStep ok(Bytes cdb, uint32_t dxfer, Bytes reply)
{
    SgStep s;
    s.cdb = std::move(cdb);
    s.dxferLen = dxfer;
    s.reply = std::move(reply);
    return s;
}

// The allocation length in byte 4, FCh, is 252, the transfer length given to ok with these
// commands. In the VPD variants byte 1 is 01h and byte 2 names the page.
const Bytes kInquiry = {0x12, 0x00, 0x00, 0x00, 0xFC, 0x00};
const Bytes kVpd80 = {0x12, 0x01, 0x80, 0x00, 0xFC, 0x00};
const Bytes kVpdB1 = {0x12, 0x01, 0xB1, 0x00, 0xFC, 0x00};
const Bytes kIdentify = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00};

// Takes over the reader's allocation: the text is copied before the free, so the argument must not
// be used afterwards. A null result turns into "(null)", which fails the comparison with a
// readable text instead of crashing it.
std::string cstr(char* s)
{
    std::string t = s ? s : "(null)";
    free(s);
    return t;
}

} // namespace

TEST_F(ToolCrossCheck, StandardInquiryAgreesWithSgInq)
{
    NEED_TOOL("sg_inq", "sg3-utils");
    // The texts are padded to the full field width because memcpy below takes exactly 8, 16 and 4
    // bytes from them, whatever their terminator.
    const struct {
        uint8_t pdt;
        const char* vendor;  // 8 bytes
        const char* product; // 16 bytes
        const char* rev;     // 4 bytes
        size_t size;
    } cases[] = {
        {0x00, "ATA     ", "SAMSUNG MZ7LH960", "904Q", 96},
        {0x00, "SEAGATE ", "ST1200MM0009    ", "N004", 36},
        {0x05, "  HL-DT ", "  DVD-ROM       ", " 1.0", 58},
        {0x0D, "HPE     ", "Smart Adapter   ", "5.00", 74},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        Bytes reply(c.size, 0);
        reply[0] = c.pdt;
        reply[2] = 0x06;
        reply[3] = 0x12;
        // The additional length counts the bytes after byte 4, so a 96-byte reply carries 91 and a
        // 36-byte one 31. The reader works out the whole length from it, and a wrong value here
        // would make it refuse the reply.
        reply[4] = (uint8_t)(c.size - 5);
        memcpy(&reply[8], c.vendor, 8);
        memcpy(&reply[16], c.product, 16);
        memcpy(&reply[32], c.rev, 4);
        uint32_t len = 0;
        unsigned char* data;
        {
            // The inner block ends the script before the tool is started.
            ScriptedSgIo sg({ok(kInquiry, 252, reply)});
            data = get_identify_info(kFd, &len);
        }
        ASSERT_NE(nullptr, data);
        // The tool gets the bytes that the reader returned, not the reply that was scripted, so
        // the length it reports further down also checks len.
        std::string out = run("sg_inq --raw --inhex=" + file("inq.bin", Bytes(data, data + len)));
        EXPECT_EQ(field(out, "Vendor identification:"), cstr(inq_parse_vendor(data, len))) << out;
        EXPECT_EQ(field(out, "Product identification:"), cstr(inq_parse_prodID(data, len)));
        EXPECT_EQ(field(out, "Product revision level:"), cstr(inq_parse_rev(data, len, 4)));
        // The tool prints several values on this line, so the text is cut at the first blank. Both
        // sides are decimal: type 0Dh has to read 13. The prefix is there to name the field in a
        // failure message.
        EXPECT_EQ("PDT=" + std::to_string(inq_parse_type(data, len)),
                  "PDT=" + field(out, "PDT=").substr(0, field(out, "PDT=").find(' ')));
        EXPECT_EQ(std::to_string(len),
                  field(out, "length=").substr(0, field(out, "length=").find(' ')));
        free(data);
    }
}

TEST_F(ToolCrossCheck, VpdPagesAgreeWithSgVpd)
{
    NEED_TOOL("sg_vpd", "sg3-utils");
    // Serial number page.
    for (const char* serial : {"        Z1X2C3V4B5N6", "WFK0ABCD", "  S3Z9NB0K123456    "}) {
        SCOPED_TRACE(serial);
        Bytes page = {0x00, 0x80, 0x00, (uint8_t)strlen(serial)};
        page.insert(page.end(), serial, serial + strlen(serial));
        std::string ours;
        {
            ScriptedSgIo sg({ok(kVpd80, 252, page)});
            ours = cstr(get_unit_sn_from_device_vpd_pg80(kFd));
        }
        std::string out = run("sg_vpd --raw --page=0x80 --inhex=" + file("p80.bin", page));
        // The tool's side was trimmed by field, so ours is trimmed as well, and blanks around the
        // serial number are not compared.
        EXPECT_EQ(field(out, "Unit serial number:"), trim(ours)) << out;
    }

    // Block device characteristics: the rotation rate, or a non-rotating medium.
    for (unsigned rate : {0x0001u, 0x1C20u, 0x3A98u, 0x2710u}) {
        SCOPED_TRACE(rate);
        // The rate is a big-endian word in bytes 4 and 5: 1Ch 20h is 7200. The page length 3Ch is
        // 60, which with the 4 header bytes makes the 64 bytes sent.
        Bytes page = padded({0x00, 0xB1, 0x00, 0x3C, (uint8_t)(rate >> 8), (uint8_t)rate}, 64);
        int ours, ssd;
        {
            // The page is scripted twice because both readers send an inquiry of their own.
            ScriptedSgIo sg({ok(kVpdB1, 252, page), ok(kVpdB1, 252, page)});
            ours = get_scsi_disk_medium_rotation_rate(kFd);
            ssd = is_unit_ssd(kFd);
        }
        std::string out = run("sg_vpd --raw --page=0xb1 --inhex=" + file("pb1.bin", page));
        bool toolSsd = out.find("Non-rotating medium") != std::string::npos;
        // This checks both directions: the three real rates must not be taken for solid state, and
        // an error code from the reader counts as not solid state. Rate 1 has no rpm line to
        // compare, hence the condition below.
        EXPECT_EQ(toolSsd, ssd == 1) << out;
        if (!toolSsd) {
            EXPECT_EQ(std::to_string(ours) + " rpm", field(out, "Nominal rotation rate:")) << out;
        }
    }

    // Device identification: the durable name is the 16-byte NAA designator.
    for (const char* naa :
         {"6000c500a1b2c3d4e5f60718293a4b5c", "600508b1001c7d3e9f0123456789abcd"}) {
        SCOPED_TRACE(naa);
        // The page length 14h is 20: a designator header of 4 bytes and its 16 bytes of data. In
        // that header 01h says binary, 03h says NAA and 10h is the data length.
        Bytes page = {0x00, 0x83, 0x00, 0x14, 0x01, 0x03, 0x00, 0x10};
        for (size_t i = 0; i < 32; i += 2)
            page.push_back((uint8_t)strtoul(std::string(naa + i, 2).c_str(), nullptr, 16));
        // This reader goes through sysfs and sends no command, so the page is put into the test
        // root and no script is needed.
        root.write("/sys/block/sda/device/vpd_pg83", std::string(page.begin(), page.end()));
        std::string ours = cstr(get_durableName_from_block_vpd_pg83("sda"));
        std::string out = run("sg_vpd --raw --quiet --page=0x83 --inhex=" + file("p83.bin", page));
        // The whole output is compared, so the tool has to print nothing but the designator. It
        // writes 0x and lower-case digits; the loop raises the x too, which is why the expected
        // text starts with 0X.
        std::string tool = trim(out);
        for (auto& ch : tool)
            ch = (char)toupper((unsigned char)ch);
        EXPECT_EQ(tool, "0X" + ours) << out;
    }
}

TEST_F(ToolCrossCheck, LogPagesAgreeWithSgLogs)
{
    NEED_TOOL("sg_logs", "sg3-utils");
    // Byte 2 is the page code plus 40h, the page control for current cumulative values: 0Dh
    // becomes 4Dh and 2Fh becomes 6Fh. Bytes 7 and 8 hold the allocation length, 16, 98, 16 and
    // 32, the same as the transfer lengths below.
    const Bytes log0D = {0x4D, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
    const Bytes log2F = {0x4D, 0x00, 0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x62, 0x00};
    const Bytes log11 = {0x4D, 0x00, 0x51, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00};
    const Bytes log15 = {0x4D, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00};

    for (uint8_t t : {0x23, 0x41, 0x05}) {
        SCOPED_TRACE(t);
        // Two parameters of 6 bytes make up the page length 0Ch. The current temperature is in
        // byte 9 and the reference, 30 degrees higher, in byte 15: 23h gives 35 C and 65 C.
        Bytes page = {0x0D, 0, 0, 0x0C, 0, 0, 3, 2, 0, t, 0, 1, 3, 2, 0, (uint8_t)(t + 30)};
        uint32_t n = 0;
        unsigned char* p;
        {
            ScriptedSgIo sg({ok(log0D, 16, page)});
            p = get_sas_temp(kFd, &n);
        }
        ASSERT_NE(nullptr, p);
        std::string out = run("sg_logs --raw --in=" + file("l0d.bin", page));
        EXPECT_EQ(std::to_string(sas_parse_current(p, n)) + " C",
                  field(out, "Current temperature ="))
            << out;
        EXPECT_EQ(std::to_string(sas_parse_mcot(p, n)) + " C",
                  field(out, "Reference temperature ="));
        free(p);
    }

    for (auto ie : {std::make_pair(0x5D10, 0x28), std::make_pair(0x0000, 0x1E)}) {
        SCOPED_TRACE(ie.first);
        Bytes page = {0x2F,
                      0,
                      0,
                      0x08,
                      0,
                      0,
                      0x03,
                      0x04,
                      (uint8_t)(ie.first >> 8),
                      (uint8_t)ie.first,
                      (uint8_t)ie.second,
                      0};
        int temp, health;
        {
            // Temperature and health are read from the same page by two separate commands, so the
            // script needs it twice, in the order of the calls.
            ScriptedSgIo sg({ok(log2F, 98, page), ok(log2F, 98, page)});
            temp = get_unit_temp(kFd);
            health = get_sas_health(kFd);
        }
        std::string out = run("sg_logs --raw --in=" + file("l2f.bin", page));
        EXPECT_EQ(std::to_string(temp) + " C", field(out, "Current temperature =")) << out;
        char asc[64];
        // The health value packs two codes: 5D10h splits into 5Dh and 10h and must match the
        // tool's "0x5d, ascq = 0x10".
        snprintf(asc, sizeof(asc), "0x%x, ascq = 0x%x", health >> 8, health & 0xFF);
        EXPECT_EQ(asc, field(out, "IE asc ="));
    }

    // An indicator above 100 is allowed, so 200 must come through without being capped.
    for (uint8_t used : {3, 100, 200}) {
        SCOPED_TRACE(used);
        Bytes page = {0x11, 0, 0, 0x08, 0x00, 0x01, 0x03, 0x04, 0, 0, 0, used};
        int ours;
        {
            ScriptedSgIo sg({ok(log11, 16, page)});
            ours = get_sas_ssd_wear(kFd);
        }
        std::string out = run("sg_logs --raw --in=" + file("l11.bin", page));
        EXPECT_EQ(std::to_string(ours) + " %", field(out, "Percentage used endurance indicator:"))
            << out;
    }

    for (uint32_t minutes : {3663u, 59u, 5400000u}) {
        SCOPED_TRACE(minutes);
        // The minutes are big-endian in bytes 8 to 11. The reader rounds down to hours: 3663 gives
        // 61, 59 gives 0 and 5400000 gives 90000.
        Bytes page = padded({0x15, 0, 0, 20, 0, 0, 3, 0x10, (uint8_t)(minutes >> 24),
                             (uint8_t)(minutes >> 16), (uint8_t)(minutes >> 8), (uint8_t)minutes},
                            24);
        int hours;
        {
            ScriptedSgIo sg({ok(log15, 32, page)});
            hours = get_sas_pwron(kFd);
        }
        std::string out = run("sg_logs --raw --in=" + file("l15.bin", page));
        // "3663 [h:m  61:3]": the tool's hours are ours.
        std::string f = field(out, "Accumulated power on minutes:");
        size_t h = f.find("[h:m");
        ASSERT_NE(std::string::npos, h) << out;
        // The search for the colon starts 4 characters in, past the one inside "[h:m" itself. What
        // lies between is "  61" for 3663 minutes.
        EXPECT_EQ(std::to_string(hours), trim(f.substr(h + 4, f.find(':', h + 4) - h - 4)));
    }
}

TEST_F(ToolCrossCheck, SenseAndCommandBytesAgreeWithSgDecodeSense)
{
    NEED_TOOL("sg_decode_sense", "sg3-utils");
    // The sense bytes of a check condition, as logged, decode as the bytes themselves.
    const Bytes senses[] = {
        {0x70, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x11, 0x00, 0x00,
         0x00, 0x00, 0x00},
        {0x72, 0x05, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0x70, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00},
    };
    for (const auto& sense : senses) {
        std::string given;
        for (uint8_t b : sense) {
            char h[4];
            snprintf(h, sizeof(h), " %02x", b);
            given += h;
        }
        SCOPED_TRACE(given);
        // The mark is the log's length before the command, so the search below sees just what this
        // case has logged.
        size_t mark = zuvtest::ProcessLog::get().debugLog().size();
        {
            ScriptedSgIo sg({zuvtest::checkCondition(kVpdB1, 252, sense)});
            EXPECT_EQ(SCSI_INFO_CHECK_CONDITION, get_scsi_disk_medium_rotation_rate(kFd));
        }
        std::string log = zuvtest::ProcessLog::get().debugSince(mark);
        std::string logged = field(log, "Sense data:");
        EXPECT_EQ(trim(given), logged);
        std::string decoded = run("sg_decode_sense " + logged);
        // The given text already begins with a blank, which separates it from the tool's name; the
        // logged text was trimmed and needs one added.
        EXPECT_EQ(run("sg_decode_sense" + given), decoded);
        // Without this check, two runs that failed with the same message would count as agreement.
        EXPECT_NE(std::string::npos, decoded.find("Sense key:")) << decoded;
    }

    // Each command reads as the command it is meant to be.
    const struct {
        Bytes cdb;
        const char* name;
    } commands[] = {
        {kInquiry, "Inquiry"},
        {{0x1A, 0x08, 0x19, 0x00, 0xFF, 0x00}, "Mode sense(6)"},
        {{0x5A, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, "Mode sense(10)"},
        {{0x4D, 0x00, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00}, "Log sense"},
        {kIdentify, "ATA pass-through(16)"},
        {{0x25, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "Read capacity(10)"},
        {{0x9E, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
          0x00},
         "Read capacity(16)"},
        {{0x37, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00}, "Read defect data(10)"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        std::string hex;
        for (uint8_t b : c.cdb) {
            char h[4];
            snprintf(h, sizeof(h), " %02x", b);
            hex += h;
        }
        // No reader runs here. The tool names the command from its bytes alone, which guards the
        // byte tables against a mistyped operation code or service action.
        EXPECT_EQ(c.name, trim(run("sg_decode_sense --cdb" + hex)));
    }
}

TEST_F(ToolCrossCheck, IdentifyDataAgreesWithHdparm)
{
    NEED_TOOL("hdparm", "hdparm");
    const struct {
        const char* serial;   // words 10 to 19
        const char* firmware; // words 23 to 26
        const char* model;    // words 27 to 46
    } cases[] = {
        {"  S3Z9NB0K123456", "904Q", "SAMSUNG MZ7LH960HAJR-00005"},
        {"WFK0ABCD", "SN04    ", "ST1000NX0423"},
        {"BTYS1234567890ABCDE", "G201DL2D", "INTEL SSDSC2KG960G8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        uint16_t words[256] = {};
        words[0] = 0x0040;
        // The text is padded with blanks or cut to two characters for each word, and the first of
        // a pair goes into the high byte: "90" becomes 3930h. It is taken by value because resize
        // changes it.
        auto put = [&words](int first, int count, std::string s) {
            s.resize((size_t)count * 2, ' ');
            for (int i = 0; i < count; i++)
                words[first + i] = (uint16_t)((uint8_t)s[2 * i] << 8 | (uint8_t)s[2 * i + 1]);
        };
        put(10, 10, c.serial);
        put(23, 4, c.firmware);
        put(27, 20, c.model);
        Bytes sector(512);
        // On the wire the low byte of a word comes first, so 3930h is sent as 30h 39h and the
        // characters of a string arrive swapped in pairs.
        for (int i = 0; i < 256; i++) {
            sector[2 * i] = (uint8_t)words[i];
            sector[2 * i + 1] = (uint8_t)(words[i] >> 8);
        }
        unsigned char identify[512];
        uint32_t len = sizeof(identify);
        std::string rev;
        {
            // The revision reader does not use the buffer filled just before; it sends an IDENTIFY
            // of its own, hence the second step.
            ScriptedSgIo sg({ok(kIdentify, 512, sector), ok(kIdentify, 512, sector)});
            ASSERT_EQ(0, get_ata_identify_device_info(kFd, identify, &len));
            rev = cstr(get_sata_DiskRev(kFd));
        }
        ASSERT_EQ(512u, len);
        // hdparm reads the data as words of hex digits, as the kernel once showed them.
        std::string hex;
        // The bytes are joined to words again, low byte first, and printed as four digits, eight
        // words to a line. That undoes the swap, so hdparm sees 3930 for "90".
        for (int i = 0; i < 256; i++) {
            char w[8];
            snprintf(w, sizeof(w), "%04x%c", identify[2 * i] | identify[2 * i + 1] << 8,
                     i % 8 == 7 ? '\n' : ' ');
            hex += w;
        }
        std::string out =
            run("hdparm --Istdin < " + file("identify.txt", Bytes(hex.begin(), hex.end())));
        // Twenty words are 40 characters and ten words are 20; the extra byte of either buffer
        // leaves room for the terminating zero.
        char model[41] = {};
        char serial[21] = {};
        get_ata_string(model, identify, 27, 20);
        get_ata_string(serial, identify, 10, 10);
        EXPECT_EQ(field(out, "Firmware Revision:"), trim(rev)) << out;
        EXPECT_EQ(field(out, "Model Number:"), trim(model));
        EXPECT_EQ(field(out, "Serial Number:"), trim(serial));
    }
}
