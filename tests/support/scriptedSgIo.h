#pragma once

// Scripted stand-ins for the SG_IO and CSMI ioctl functions of hwaccess/scsi_info.h.
// A script is a list of steps; each request takes the next step, which checks the
// command bytes and header fields it receives and answers with recorded data, status,
// sense bytes and residual, or fails with an errno. The scoped objects install the
// script and put the previous function back; a step left over or a request beyond the
// script is a test failure.

#include <scsi/sg.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zuvtest {

using Bytes = std::vector<uint8_t>;

struct SgStep {
    Bytes cdb;                  // expected command bytes (their count is the command length)
    uint32_t dxferLen = 0;      // expected transfer length
    unsigned timeoutMs = 60000; // expected time-out
    Bytes reply;                // copied into the data buffer, at most the transfer length
    int err = 0;                // non-zero: the ioctl returns -1 with this errno
    // Residual count; by default the part of the transfer the reply did not fill.
    bool setResid = false;
    int resid = 0;
    uint8_t status = 0;
    uint8_t maskedStatus = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    Bytes sense; // copied into the sense buffer (at most its size); sets the check bit
    // Sense count the driver reports; by default the count of `sense`.
    bool setSbLenWr = false;
    uint8_t sbLenWr = 0;
    // Info field; by default the check bit when `status` or `sense` is set.
    bool setInfo = false;
    unsigned info = 0;
};

// A reply of `size` bytes: the given leading bytes, then zeros.
Bytes padded(Bytes head, size_t size);
// A step that completes with a check condition (status 02h) and the given sense bytes.
SgStep checkCondition(Bytes cdb, uint32_t dxferLen, Bytes sense);

class ScriptedSgIo {
public:
    explicit ScriptedSgIo(std::vector<SgStep> steps);
    ~ScriptedSgIo();
    ScriptedSgIo(const ScriptedSgIo&) = delete;
    ScriptedSgIo& operator=(const ScriptedSgIo&) = delete;

    size_t used() const { return m_next; }

private:
    static int request(int fd, sg_io_hdr_t* hdr);

    std::vector<SgStep> m_steps;
    size_t m_next = 0;
    void* m_previous;
};

struct CsmiStep {
    unsigned long code = 0;  // expected control code
    size_t size = 0;         // bytes of the request buffer kept in `sent`
    int err = 0;             // non-zero: the ioctl returns -1 with this errno
    uint32_t returnCode = 0; // written into the header's return code as the answer
};

class ScriptedCsmi {
public:
    explicit ScriptedCsmi(std::vector<CsmiStep> steps);
    ~ScriptedCsmi();
    ScriptedCsmi(const ScriptedCsmi&) = delete;
    ScriptedCsmi& operator=(const ScriptedCsmi&) = delete;

    // The request buffers as each ioctl received them.
    const std::vector<Bytes>& sent() const { return m_sent; }

private:
    static int request(int fd, unsigned long code, void* buffer);

    std::vector<CsmiStep> m_steps;
    std::vector<Bytes> m_sent;
    size_t m_next = 0;
    void* m_previous;
};

} // namespace zuvtest
