/*
 * Checks the CSMI calls by the bytes they send: a test scripts the requests it expects in a
 * ScriptedCsmi, makes the calls and reads the captured buffers back. The controller number in a
 * request is relative to a base that each function takes from its first call in the process, so
 * the order of calls inside a test decides the numbers it expects. Answers are in memory that the
 * caller must free.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwaccess/scsi_info.h"
#include "tests/support/scriptedSgIo.h"
#include "tests/support/testRoot.h"

using zuvtest::Bytes;
using zuvtest::CsmiStep;
using zuvtest::ScriptedCsmi;

namespace {

constexpr size_t kSmall = 16384;
constexpr size_t kLocation = 24508;

// Each test starts from a process that has never asked a controller.
class Csmi : public ::testing::Test {
protected:
    // The bases outlive a test, so they are cleared before and after it; otherwise the numbers
    // sent would depend on which test ran earlier. /dev/missing is not created.
    void SetUp() override
    {
        scsi_csmi_reset_bases();
        root.write("/dev/csmi0", "");
    }
    void TearDown() override { scsi_csmi_reset_bases(); }

    zuvtest::TestRoot root;
};

csmi_header_t header(const Bytes& b)
{
    csmi_header_t h;
    memcpy(&h, b.data(), sizeof(h));
    return h;
}

} // namespace

TEST_F(Csmi, EachFunctionCountsControllersFromItsFirstNumber)
{
    ScriptedCsmi csmi({{CSMI_CC_GET_HBA_CONFIG, kSmall},
                       {CSMI_CC_GET_HBA_CONFIG, kSmall},
                       {CSMI_CC_GET_HBA_CONNECTOR, kSmall},
                       {CSMI_CC_GET_SCSI_ADDRESS, kSmall}});
    // The first call makes 5 the base and sends 0, so the second sends 7 - 5 = 2. The connector
    // call also passes 7 but sends 0, because its base is separate.
    const struct {
        void* (*call)(uint32_t);
        uint32_t controller;
        uint32_t sent;
        uint32_t length;
    } calls[] = {
        {[](uint32_t c) { return SasGetHbaConfig(c, "/dev/csmi0"); }, 5, 0, 180},
        {[](uint32_t c) { return SasGetHbaConfig(c, "/dev/csmi0"); }, 7, 2, 180},
        {[](uint32_t c) { return SasGetHbaConnector(c, "/dev/csmi0"); }, 7, 0, 1152},
        {[](uint32_t c) { return SasGetScsiAddress(c, "/dev/csmi0", "5000c500a1b2c3d4"); }, 9, 0,
         20},
    };
    for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]); i++) {
        SCOPED_TRACE(i);
        void* answer = calls[i].call(calls[i].controller);
        ASSERT_NE(nullptr, answer);
        free(answer);
        ASSERT_LT(i, csmi.sent().size());
        csmi_header_t h = header(csmi.sent()[i]);
        EXPECT_EQ(calls[i].sent, h.controllerNumber);
        EXPECT_EQ(calls[i].length, h.length);
        EXPECT_EQ(0u, h.returnCode);
        EXPECT_EQ(60u, h.timeout);
        EXPECT_EQ(0, h.direction);
        // Nothing but the header and, for the address, its eight bytes is set.
        const Bytes& b = csmi.sent()[i];
        // The header takes 20 bytes. A length of 20 marks the address request, whose address ends
        // at 20 + 8 = 28.
        size_t end = calls[i].length == 20 ? 28 : 20;
        for (size_t k = end; k < b.size(); k++)
            ASSERT_EQ(0, b[k]) << "byte " << k;
    }
}

TEST_F(Csmi, ScsiAddressBytesFromTheText)
{
    // Two hex digits make one byte, and missing digits leave zeros: 5000C500 fills four of the
    // eight bytes. In 50x0 the second pair is no number and gives 0.
    const struct {
        const char* text;
        Bytes address;
    } cases[] = {
        {"5000c500a1b2c3d4", {0x50, 0x00, 0xC5, 0x00, 0xA1, 0xB2, 0xC3, 0xD4}},
        {"5000C500", {0x50, 0x00, 0xC5, 0x00, 0, 0, 0, 0}},
        {"50x0", {0x50, 0, 0, 0, 0, 0, 0, 0}},
        {"", {0, 0, 0, 0, 0, 0, 0, 0}},
        {nullptr, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // The last two values script a call that succeeds with return code 3 in its answer; that
        // code does not make the function return null.
        ScriptedCsmi csmi({{CSMI_CC_GET_SCSI_ADDRESS, kSmall, 0, 3}});
        unsigned char* answer = (unsigned char*)SasGetScsiAddress(1, "/dev/csmi0", c.text);
        ASSERT_NE(nullptr, answer);
        EXPECT_EQ(3u, header(Bytes(answer, answer + 20)).returnCode) << "the answer comes back";
        free(answer);
        const Bytes& b = csmi.sent()[0];
        EXPECT_EQ(c.address, Bytes(b.begin() + 20, b.begin() + 28));
        EXPECT_EQ(Bytes(8, 0), Bytes(b.begin() + 28, b.begin() + 36)) << "the LUN stays 0";
    }
}

TEST_F(Csmi, LocationRequestFillsItsWholeBuffer)
{
    ScriptedCsmi csmi({{CSMI_CC_GET_LOCATION, kLocation}});
    void* answer = SasGetLocation(2, "/dev/csmi0", 0, 1, 2, 0);
    ASSERT_NE(nullptr, answer);
    free(answer);
    const Bytes& b = csmi.sent()[0];
    EXPECT_EQ(24488u, header(b).length);
    EXPECT_EQ(0u, header(b).controllerNumber);
    EXPECT_EQ((Bytes{0, 1, 2, 0, 0, 0, 0x60, 0}), Bytes(b.begin() + 20, b.begin() + 28));
}

TEST_F(Csmi, FailuresGiveNothingAndStillSetTheBase)
{
    {
        // No request is scripted, since both calls fail before one is due. Even so, 3 is now the
        // base of each function.
        ScriptedCsmi csmi({});
        EXPECT_EQ(nullptr, SasGetLocation(3, "/dev/missing", 0, 0, 0, 0));
        EXPECT_EQ(nullptr, SasGetHbaConfig(3, nullptr));
    }
    ScriptedCsmi csmi({{CSMI_CC_GET_LOCATION, kLocation},
                       {CSMI_CC_GET_HBA_CONFIG, kSmall, EINVAL},
                       {CSMI_CC_GET_HBA_CONFIG, kSmall}});
    void* answer = SasGetLocation(4, "/dev/csmi0", 0, 0, 0, 0);
    ASSERT_NE(nullptr, answer);
    free(answer);
    // The base 3 comes from the failed call on the missing device, so 4 is sent as 1.
    EXPECT_EQ(1u, header(csmi.sent()[0]).controllerNumber);
    EXPECT_EQ(nullptr, SasGetHbaConfig(3, "/dev/csmi0"));
    answer = SasGetHbaConfig(6, "/dev/csmi0");
    ASSERT_NE(nullptr, answer);
    free(answer);
    // The request refused with EINVAL was captured too, which puts this one at index 2. It carries
    // 6 - 3 = 3.
    EXPECT_EQ(3u, header(csmi.sent()[2]).controllerNumber);
}
