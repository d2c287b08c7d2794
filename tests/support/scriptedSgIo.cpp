/*
 * Swaps the function pointers scsi_sg_io and scsi_csmi_ioctl for static functions that play back a
 * list of steps. The pointers carry no context, so each static function finds its script through a
 * global, which means one live object of each kind at a time. A mismatch is recorded as a test
 * failure and the step still answers, so the code under test runs on. The object must outlive the
 * last request meant for it, as its destructor restores the pointer and checks for leftover steps.
 */
#include "tests/support/scriptedSgIo.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "hwaccess/scsi_info.h"

namespace zuvtest {

namespace {

ScriptedSgIo* g_sgScript = nullptr;
ScriptedCsmi* g_csmiScript = nullptr;

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    // Room for a space, two digits and the NUL.
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

} // namespace

Bytes padded(Bytes head, size_t size)
{
    // The larger size wins, so a head is never cut: 5 bytes padded to 3 stay 5.
    head.resize(std::max(size, head.size()), 0);
    return head;
}

SgStep checkCondition(Bytes cdb, uint32_t dxferLen, Bytes sense)
{
    SgStep s;
    s.cdb = std::move(cdb);
    s.dxferLen = dxferLen;
    s.status = 0x02;
    // The masked status is the status byte shifted right by one: 02h gives 01h.
    s.maskedStatus = 0x01;
    // Linux's sg driver reports 08h here when sense data came with the answer.
    s.driverStatus = 0x08;
    s.sense = std::move(sense);
    return s;
}

ScriptedSgIo::ScriptedSgIo(std::vector<SgStep> steps)
    : m_steps(std::move(steps)), m_previous((void*)scsi_sg_io)
{
    g_sgScript = this;
    scsi_sg_io = &ScriptedSgIo::request;
}

ScriptedSgIo::~ScriptedSgIo()
{
    scsi_sg_io = (scsi_sg_io_fn)m_previous;
    g_sgScript = nullptr;
    // A script of three steps that saw two requests fails here with 3 against 2.
    EXPECT_EQ(m_steps.size(), m_next) << "SG_IO requests left in the script";
}

int ScriptedSgIo::request(int fd, sg_io_hdr_t* hdr)
{
    (void)fd;
    ScriptedSgIo* self = g_sgScript;
    if (!self || self->m_next >= self->m_steps.size()) {
        ADD_FAILURE() << "SG_IO request beyond the script: "
                      << hex(hdr->cmdp, hdr->cmdp ? hdr->cmd_len : 0);
        errno = EIO;
        return -1;
    }
    const SgStep& s = self->m_steps[self->m_next++];
    // m_next has already moved on, so the trace counts steps from 1.
    SCOPED_TRACE("SG_IO step " + std::to_string(self->m_next));
    EXPECT_EQ('S', hdr->interface_id);
    EXPECT_EQ(SG_DXFER_FROM_DEV, hdr->dxfer_direction);
    EXPECT_EQ(s.cdb.size(), hdr->cmd_len);
    if (hdr->cmdp && hdr->cmd_len == s.cdb.size()) {
        // Compared as hex text so that a failure prints both commands in readable form.
        EXPECT_EQ(hex(s.cdb.data(), s.cdb.size()), hex(hdr->cmdp, hdr->cmd_len));
    }
    EXPECT_EQ(s.dxferLen, hdr->dxfer_len);
    EXPECT_EQ(s.timeoutMs, hdr->timeout);
    EXPECT_EQ(SCSI_INFO_SENSE_LEN, hdr->mx_sb_len);
    EXPECT_NE(nullptr, hdr->sbp);
    EXPECT_NE(nullptr, hdr->dxferp);
    EXPECT_EQ(0, hdr->iovec_count);
    EXPECT_EQ(0u, hdr->flags);
    EXPECT_EQ(0, hdr->pack_id);
    EXPECT_EQ(nullptr, hdr->usr_ptr);
    // Comes after the checks, so a failing step still verifies its request; the header's output
    // fields stay as the caller set them.
    if (s.err) {
        errno = s.err;
        return -1;
    }
    size_t n = std::min<size_t>(s.reply.size(), hdr->dxfer_len);
    if (n && hdr->dxferp)
        memcpy(hdr->dxferp, s.reply.data(), n);
    // A 36-byte reply to a 96-byte transfer leaves a residual of 60. A reply longer than the
    // transfer is cut and leaves 0.
    hdr->resid = s.setResid ? s.resid : (int)(hdr->dxfer_len - n);
    hdr->status = s.status;
    hdr->masked_status = s.maskedStatus;
    hdr->host_status = s.hostStatus;
    hdr->driver_status = s.driverStatus;
    size_t sn = std::min<size_t>(s.sense.size(), hdr->mx_sb_len);
    if (sn && hdr->sbp)
        memcpy(hdr->sbp, s.sense.data(), sn);
    hdr->sb_len_wr = s.setSbLenWr ? s.sbLenWr : (uint8_t)sn;
    // A host or driver status alone does not set the check bit by default; a step that needs it
    // then uses setInfo.
    hdr->info = s.setInfo ? s.info : (s.sense.empty() && s.status == 0 ? 0 : SG_INFO_CHECK);
    return 0;
}

ScriptedCsmi::ScriptedCsmi(std::vector<CsmiStep> steps)
    : m_steps(std::move(steps)), m_previous((void*)scsi_csmi_ioctl)
{
    g_csmiScript = this;
    scsi_csmi_ioctl = &ScriptedCsmi::request;
}

ScriptedCsmi::~ScriptedCsmi()
{
    scsi_csmi_ioctl = (scsi_csmi_ioctl_fn)m_previous;
    g_csmiScript = nullptr;
    EXPECT_EQ(m_steps.size(), m_next) << "CSMI requests left in the script";
}

int ScriptedCsmi::request(int fd, unsigned long code, void* buffer)
{
    ScriptedCsmi* self = g_csmiScript;
    EXPECT_GE(fd, 0);
    if (!self || self->m_next >= self->m_steps.size()) {
        ADD_FAILURE() << "CSMI request beyond the script: " << std::hex << code;
        errno = EIO;
        return -1;
    }
    const CsmiStep& s = self->m_steps[self->m_next++];
    EXPECT_EQ(s.code, code);
    const uint8_t* b = (const uint8_t*)buffer;
    // Copied before the return code is written below, so sent() shows the request as it arrived,
    // also for steps that fail. The caller's buffer must hold at least s.size bytes.
    self->m_sent.emplace_back(b, b + s.size);
    if (s.err) {
        errno = s.err;
        return -1;
    }
    // Only this field of the buffer changes. The ioctl itself succeeds, so a non-zero returnCode
    // tests the path where the driver accepts the call but reports an error.
    memcpy((uint8_t*)buffer + offsetof(csmi_header_t, returnCode), &s.returnCode,
           sizeof(s.returnCode));
    return 0;
}

} // namespace zuvtest
