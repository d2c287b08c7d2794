// Feeds arbitrary device replies to every SG_IO reader of the SCSI and ATA pass-through
// and to the page parsers. Input: a flag byte (bit 0 check condition, bit 1 the ioctl
// fails), a residual byte (0: the part of the transfer the reply leaves; otherwise a
// signed multiple of 37, so negative and oversized residuals come too), the sense count
// the driver reports, then the reply, whose first bytes also serve as sense data.

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "hwaccess/scsi_info.h"
#include "tests/support/testRoot.h"

namespace {

const uint8_t* g_reply;
size_t g_replyLen;
uint8_t g_flags, g_resid, g_senseCount;

int fakeSgIo(int, sg_io_hdr_t* h)
{
    if (g_flags & 2) {
        errno = EIO;
        return -1;
    }
    size_t n = g_replyLen < h->dxfer_len ? g_replyLen : h->dxfer_len;
    memcpy(h->dxferp, g_reply, n);
    h->resid = g_resid == 0 ? (int)(h->dxfer_len - n) : (int8_t)g_resid * 37;
    h->info = (g_flags & 1) ? SG_INFO_CHECK : 0;
    h->status = (g_flags & 1) ? 0x02 : 0;
    size_t sn = g_replyLen < h->mx_sb_len ? g_replyLen : h->mx_sb_len;
    memcpy(h->sbp, g_reply, sn);
    h->sb_len_wr = g_senseCount;
    return 0;
}

// Debug logging on, so that the status and sense lines are formatted, into /dev/null.
void setUp()
{
    static zuvtest::TestRoot root;
    root.write("/etc/config/kvo/zuv/zuv.conf",
               "{\"LoggingLevel\": \"Error\", \"EnableDebugLog\": true,"
               " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
               " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
    root.mkdirs("/var/log/zuv");
    root.mkdirs("/opt/kvo/zuv/log");
    if (symlink("/dev/null", root.at("/var/log/zuv/zuv.log").c_str()) != 0 ||
        symlink("/dev/null", root.at("/var/log/zuv/zuv-debug.log").c_str()) != 0)
        abort();
    scsi_sg_io = fakeSgIo;
}

// The bytes on the heap with nothing after them.
struct Exact {
    explicit Exact(const uint8_t* d, size_t n) : bytes((unsigned char*)malloc(n ? n : 1))
    {
        if (n)
            memcpy(bytes, d, n);
    }
    ~Exact() { free(bytes); }
    unsigned char* bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    if (size < 3)
        return 0;
    g_flags = data[0];
    g_resid = data[1];
    g_senseCount = data[2];
    g_reply = data + 3;
    g_replyLen = size - 3;
    const int fd = 3;

    uint32_t n = 0;
    unsigned char* inq = get_identify_info(fd, &n);
    if (inq) {
        free(inq_parse_vendor(inq, n));
        free(inq_parse_prodID(inq, n));
        free(inq_parse_rev(inq, n, g_senseCount));
        (void)inq_parse_type(inq, n);
        free(inq);
    }
    free(get_unit_sn_from_device_inquiry(fd));
    free(get_unit_sn_from_device_vpd_pg80(fd));
    (void)is_unit_ssd(fd);
    (void)get_scsi_disk_medium_rotation_rate(fd);
    (void)get_unit_speed(fd);
    (void)get_scsi_transport_protocol(fd);

    int t = 0;
    unsigned char* page = get_sata_temp(fd, &n);
    if (page) {
        (void)sata_parse_current(page, n, &t);
        (void)sata_parse_mcot(page, n, &t);
        free(page);
    }
    (void)get_sata_ssd_wear(fd);
    (void)get_sata_pwron(fd);
    free(get_sata_DiskRev(fd));
    unsigned char identify[512];
    uint32_t len = sizeof(identify);
    (void)get_ata_identify_device_info(fd, identify, &len);
    free(get_sata_sct_stat(fd));
    (void)get_sata_health(fd);

    (void)get_unit_temp(fd);
    (void)get_sas_health(fd);
    page = get_sas_temp(fd, &n);
    if (page) {
        (void)sas_parse_current(page, n);
        (void)sas_parse_mcot(page, n);
        free(page);
    }
    (void)get_sas_ssd_wear(fd);
    (void)get_sas_pwron(fd);
    (void)is_unit_smart(fd);
    (void)get_disk_capacity(fd);
    (void)get_defect_data_size(fd, g_senseCount);

    // The parsers on exactly the reply's bytes.
    Exact reply(g_reply, g_replyLen);
    uint32_t rn = (uint32_t)g_replyLen;
    free(inq_parse_vendor(reply.bytes, rn));
    free(inq_parse_prodID(reply.bytes, rn));
    free(inq_parse_rev(reply.bytes, rn, g_senseCount));
    (void)inq_parse_type(reply.bytes, rn);
    (void)sata_parse_current(reply.bytes, rn, &t);
    (void)sata_parse_mcot(reply.bytes, rn, &t);
    (void)sas_parse_current(reply.bytes, rn);
    (void)sas_parse_mcot(reply.bytes, rn);
    return 0;
}
