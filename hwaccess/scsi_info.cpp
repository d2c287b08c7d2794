/*
 * Reads the identity, health, temperature, speed and capacity of disks through SCSI commands,
 * sysfs attributes and CSMI controller requests. A command reader sends its command with
 * scsi_issue, has scsi_complete check the outcome and derive the count of received bytes, and has
 * scsi_need compare that count with the bytes it is about to parse. scsi_run chains these three
 * steps, while readers that log the raw reply or need another timeout call them one by one. Pages
 * and strings copied from replies are heap blocks that pass to the caller, and integer readers
 * return their failure statuses through the same int as the value. The state shared between calls
 * is the pair of ioctl pointers and the CSMI controller bases.
 */
#include "hwaccess/scsi_info.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "hwaccess/utils.h"

static constexpr const char* kTag = "SCSI_INFO";

static constexpr unsigned kTimeoutMs = 60000;
// Used by get_sata_health alone. scsi_run has kTimeoutMs built in, which is one reason that reader
// calls scsi_issue itself.
static constexpr unsigned kSmartLogTimeoutMs = 20000;
// Larger than the 252 and 255 bytes its users ask for, so the last bytes of such a reply stay zero
// whatever the device sends.
static constexpr uint32_t kSmallReply = 256;
static constexpr uint32_t kLargeReply = 4096;
static constexpr size_t kPathRoom = 256; // paths of at most 255 characters

// ---- Seams -------------------------------------------------------------------------------

static int scsi_sg_io_ioctl(int fd, sg_io_hdr_t* request)
{
    return ioctl(fd, SG_IO, request);
}

static int scsi_csmi_ioctl_real(int fd, unsigned long code, void* buffer)
{
    return ioctl(fd, code, buffer);
}

// Requests go through these two pointers, so another function with the same signature can stand in
// for the kernel. They are plain pointers without locking: set them before other threads start
// reading disks.
scsi_sg_io_fn scsi_sg_io = scsi_sg_io_ioctl;
scsi_csmi_ioctl_fn scsi_csmi_ioctl = scsi_csmi_ioctl_real;

// ---- Debug messages ----------------------------------------------------------------------

static bool scsi_debug_on()
{
    // Lower levels mean more output here: the debug level must be exactly 1, or the general level
    // 1 or below.
    Logger* logger = Logger::getInstance();
    return logger->getDebugLoglevel() == 1 || logger->getLoglevel() <= 1;
}

// The shared command steps log under the line of the reader that runs them.
__attribute__((format(printf, 2, 3))) static void scsi_debug(int line, const char* format, ...)
{
    // The test comes before the formatting, so a disabled message costs no vsnprintf. Enabled
    // messages are cut at 4095 characters.
    if (!scsi_debug_on())
        return;
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    Logger::getInstance()->debug(text, kTag, line);
}

// ---- Command template --------------------------------------------------------------------

namespace {

// The texts a reader's failures are told with.
struct scsi_texts {
    const char* ioctlName; // "IOCTL for standard inquiry": + " failed. (%d, %d)"
    const char* failure;   // "Standard inquiry command failed."
    const char* shortName; // "IOCTL for standard inquiry": + " returned %zu bytes. ..."
};

// Keeps the command and sense bytes beside the header because hdr holds pointers into both. Don't
// copy or move a filled request: the pointers would still refer to the old object, and
// process_scsi_completion reads the sense bytes through them after the ioctl.
struct scsi_request {
    sg_io_hdr_t hdr;
    unsigned char cdb[16];
    unsigned char sense[SCSI_INFO_SENSE_LEN];
};

} // namespace

// Zero-fills the request and the reply, fills the header and issues SG_IO. 0, or
// SCSI_INFO_IOCTL_FAILED after the reader's ioctl-failure message.
static int scsi_issue(int fd, scsi_request* rq, const unsigned char* cdb, uint8_t cdbLen,
                      unsigned char* reply, uint32_t replySize, uint32_t dxferLen,
                      unsigned timeoutMs, const scsi_texts& texts, int line)
{
    memset(rq, 0, sizeof(*rq));
    // Clearing the whole reply lets readers log or parse bytes that did not arrive as zeros
    // instead of stack garbage or the previous command's data. The clearing of the request
    // likewise lets get_disk_capacity use one request twice.
    memset(reply, 0, replySize);
    // cdbLen must not exceed the 16 bytes of rq->cdb; the commands here are 6, 10 or 16 bytes
    // long.
    memcpy(rq->cdb, cdb, cdbLen);
    rq->hdr.interface_id = 'S';
    rq->hdr.dxfer_direction = SG_DXFER_FROM_DEV;
    rq->hdr.cmd_len = cdbLen;
    rq->hdr.mx_sb_len = SCSI_INFO_SENSE_LEN;
    // The transfer may fill this many bytes of reply, so dxferLen must not exceed replySize. It
    // may be smaller: get_unit_temp offers a 4096-byte buffer but asks for 98.
    rq->hdr.dxfer_len = dxferLen;
    rq->hdr.dxferp = reply;
    rq->hdr.cmdp = rq->cdb;
    rq->hdr.sbp = rq->sense;
    rq->hdr.timeout = timeoutMs;
    int rc = scsi_sg_io(fd, &rq->hdr);
    if (rc < 0) {
        // errno is saved first because the logging calls below may overwrite it.
        int err = errno;
        scsi_debug(line, "%s failed. (%d, %d)", texts.ioctlName, rc, err);
        return SCSI_INFO_IOCTL_FAILED;
    }
    return 0;
}

// The completion check under the reader's name: 0 with the received count, or
// SCSI_INFO_CHECK_CONDITION after the reader's command-failure message.
static int scsi_complete(const scsi_request* rq, const char* reader, const scsi_texts& texts,
                         uint32_t* received, int line)
{
    // Passes the reader's own name along, so the detailed completion message names the reader and
    // not this helper.
    int rc = process_scsi_completion(&rq->hdr, received, reader);
    if (rc != 0) {
        scsi_debug(line, "%s", texts.failure);
        return rc;
    }
    return 0;
}

// SCSI_INFO_SHORT_DATA after the short-reply message when fewer than minimum bytes came.
static int scsi_need(uint32_t received, size_t minimum, const scsi_texts& texts, int line)
{
    // The comparison is inclusive: a reader whose last byte is at index 10 passes 11 as the
    // minimum.
    if (received >= minimum)
        return 0;
    scsi_debug(line, "%s returned %zu bytes. (Min expected: %zu)", texts.shortName,
               (size_t)received, minimum);
    return SCSI_INFO_SHORT_DATA;
}

// The whole template but the response line: 0 with the received count, or the first
// failure's status.
static int scsi_run(int fd, scsi_request* rq, const unsigned char* cdb, uint8_t cdbLen,
                    unsigned char* reply, uint32_t replySize, uint32_t dxferLen, size_t minimum,
                    const char* reader, const scsi_texts& texts, uint32_t* received, int line)
{
    *received = 0;
    // Each step runs only when the one before it returned 0, so the caller gets the earliest
    // failure. Until the completion check succeeds, received stays 0.
    int rc = scsi_issue(fd, rq, cdb, cdbLen, reply, replySize, dxferLen, kTimeoutMs, texts, line);
    if (rc == 0)
        rc = scsi_complete(rq, reader, texts, received, line);
    if (rc == 0)
        rc = scsi_need(*received, minimum, texts, line);
    return rc;
}

static uint32_t be16(const unsigned char* p)
{
    // Most significant byte first: 1Ch 20h gives 7200.
    return ((uint32_t)p[0] << 8) | p[1];
}

static uint32_t be32(const unsigned char* p)
{
    // The casts come before the shifts, because a first byte of 80h or more shifted by 24 as a
    // plain int would overflow. As an example, 00 00 0E 10 gives 3600.
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static unsigned char* copy_bytes(const unsigned char* data, size_t count, size_t room)
{
    // room must be at least count. The rest of the block stays zero, so callers that want a
    // terminated string pass count + 1 as room. Null means the allocation failed, and the caller
    // owns the block.
    unsigned char* copy = (unsigned char*)calloc(1, room);
    if (copy)
        memcpy(copy, data, count);
    return copy;
}

int process_scsi_completion(const sg_io_hdr_t* request, uint32_t* received, const char* reader)
{
    *received = 0;
    // The sg driver sets this flag when the SCSI, host or driver status is abnormal, so one test
    // stands for the three. With it clear, dxfer_len is reduced by the bytes that did not come:
    // 252 with a resid of 216 gives 36 received.
    if ((request->info & SG_INFO_CHECK) == 0) {
        // A residual the driver got wrong (negative or beyond the transfer) says nothing
        // about what arrived; count nothing rather than bytes that are not there.
        if (request->resid >= 0 && (unsigned)request->resid <= request->dxfer_len)
            *received = request->dxfer_len - (unsigned)request->resid;
        return 0;
    }
    // This block does no more than build a message; the result is SCSI_INFO_CHECK_CONDITION with a
    // received count of 0 whether or not debugging is on.
    if (scsi_debug_on()) {
        char suffix[256] = "";
        size_t count = request->sbp ? request->sb_len_wr : 0;
        // The count the driver reports is capped at the size of the sense buffer, so the loop
        // below can't read past it.
        if (count > request->mx_sb_len)
            count = request->mx_sb_len;
        if (count > 0) {
            size_t used = (size_t)snprintf(suffix, sizeof(suffix), "\n    Sense data:");
            const unsigned char* sense = request->sbp;
            // snprintf returns the length it wanted to write, so used can pass the end of suffix
            // once the text is cut. The loop condition then stops before the size subtraction
            // could wrap to a huge number.
            for (size_t i = 0; i < count && used < sizeof(suffix); i++)
                used += (size_t)snprintf(suffix + used, sizeof(suffix) - used, " %02x", sense[i]);
        }
        scsi_debug(__LINE__,
                   "%s: sgiob: info=[0x%x]; masked_status=[0x%x]; host_status=[0x%x]; "
                   "driver_status=[0x%x]; status=[0x%x]; sb_len_wr=[%d]; dxfer_len=[%u]; "
                   "resid=[%d]%s",
                   reader ? reader : "", request->info, request->masked_status,
                   request->host_status, request->driver_status, request->status,
                   request->sb_len_wr, request->dxfer_len, request->resid, suffix);
    }
    return SCSI_INFO_CHECK_CONDITION;
}

// ---- Device lookup -----------------------------------------------------------------------

int sd_select(const struct dirent* entry)
{
    // A scandir filter keeps the entries for which it returns nonzero. Both a plain name such as
    // sda and the prefixed form block:sda are accepted.
    return strncmp(entry->d_name, "block:", 6) == 0 || strncmp(entry->d_name, "sd", 2) == 0;
}

int generic_select(const struct dirent* entry)
{
    return strncmp(entry->d_name, "sg", 2) == 0 || strncmp(entry->d_name, "scsi_generic:", 13) == 0;
}

// The directory's entries that pass the filter, sorted; 0 (and no list) when none.
static int scan_dir(const char* path, int (*filter)(const struct dirent*), struct dirent*** list)
{
    *list = nullptr;
    // The mapped path is what gets opened. alphasort orders names as text, so sg10 comes before
    // sg2, and callers that take the first entry get the first in that order.
    int n = scandir(zuvHostRoot::map(path).c_str(), list, filter, alphasort);
    // A failed scan (-1) and a scan without matches (0) become the same result. With no matches
    // scandir may still have allocated an empty array, hence the free; after a failure the pointer
    // is still null and free does nothing.
    if (n <= 0) {
        free(*list);
        *list = nullptr;
        return 0;
    }
    return n;
}

static void free_scan(struct dirent** list, int n)
{
    // scandir allocates the entries one by one and the array separately, so both levels have to be
    // released.
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
}

char* get_ScsiGeneric(const char* scsiDevice)
{
    if (!scsiDevice)
        return nullptr;
    char path[kPathRoom];
    snprintf(path, sizeof(path), "/sys/class/scsi_device/%s/device/scsi_generic", scsiDevice);
    struct dirent** list;
    int n = scan_dir(path, generic_select, &list);
    if (n == 0)
        return nullptr;
    // The name is duplicated because the directory entry holding it is released on the next line.
    // The caller frees the copy.
    char* name = strdup(list[0]->d_name);
    free_scan(list, n);
    return name;
}

// Appends text to the zero-terminated path, keeping keep bytes of the buffer free.
static void path_append(char* path, size_t room, size_t keep, const char* text)
{
    size_t used = strlen(path);
    // The guard also protects the unsigned subtraction below from wrapping. A path that is already
    // too long is left as it is.
    if (used + keep >= room)
        return;
    // One byte is set aside for the terminator. With room 256, keep 5 and 240 bytes used, 10
    // characters fit, and a later 5-character append ends at index 254 with its zero at 255.
    size_t count = strnlen(text, room - keep - used - 1);
    memcpy(path + used, text, count);
    path[used + count] = '\0';
}

uint64_t get_BlockSize(const char* scsiDevice)
{
    if (!scsiDevice)
        return 0;
    char path[kPathRoom];
    snprintf(path, sizeof(path), "/sys/class/scsi_device/%s/device/block/", scsiDevice);
    struct dirent** list;
    int n = scan_dir(path, sd_select, &list);
    if (n == 0) {
        // The path grows in place, so the name and "/size" are appended below to whichever
        // directory gave a match.
        path_append(path, sizeof(path), 0, "/block/");
        n = scan_dir(path, sd_select, &list);
        if (n == 0)
            return 0;
    }
    // Room for "/size" is kept free, so a very long name is cut rather than the suffix that
    // selects the attribute. The list must live until this append has read the name.
    path_append(path, sizeof(path), strlen("/size"), list[0]->d_name);
    path_append(path, sizeof(path), 0, "/size");
    free_scan(list, n);
    // Linux gives this attribute in units of 512 bytes whatever the logical block size of the
    // disk, so the result is a sector count and not bytes. It is 0 for a null device or one
    // without a block entry.
    return get_sysfs_ullong(path);
}

uint64_t get_PciBlockSize(const char* path)
{
    // A null path is handed on, so the result is the one get_sysfs_ullong gives for a path it
    // can't read, the same as for other unreadable paths.
    if (!path)
        return get_sysfs_ullong(nullptr);
    char file[kPathRoom];
    // Both forms are resolved from /sys/devices. A path that already starts with "../" is used as
    // it is; another gets that step added, so block/sda becomes /sys/devices/../block/sda/size.
    if (strncmp(path, "../", 3) == 0)
        snprintf(file, sizeof(file), "/sys/devices/%s/size", path);
    else
        snprintf(file, sizeof(file), "/sys/devices/../%s/size", path);
    return get_sysfs_ullong(file);
}

// ---- Identity and VPD --------------------------------------------------------------------

static const unsigned char kInquiry[6] = {0x12, 0x00, 0x00, 0x00, 0xFC, 0x00};
// Byte 1 set to 1 asks for a vital product data page and byte 2 names it. Bytes 3 and 4 hold the
// allocation length, 00FCh, which is 252 and has to match kInquiryLen.
static const unsigned char kInquiryVpd80[6] = {0x12, 0x01, 0x80, 0x00, 0xFC, 0x00};
static const unsigned char kInquiryVpdB1[6] = {0x12, 0x01, 0xB1, 0x00, 0xFC, 0x00};
static constexpr uint32_t kInquiryLen = 252;

static const scsi_texts kStdInquiry = {
    "IOCTL for standard inquiry", "Standard inquiry command failed.", "IOCTL for standard inquiry"};

unsigned char* get_identify_info(int fd, uint32_t* length)
{
    if (length)
        *length = 0;
    scsi_request rq;
    unsigned char reply[kSmallReply];
    uint32_t received;
    // The minimum of 5 makes sure that the length byte at index 4 arrived before it is used.
    if (scsi_run(fd, &rq, kInquiry, sizeof(kInquiry), reply, sizeof(reply), kInquiryLen, 5,
                 __func__, kStdInquiry, &received, __LINE__) != 0)
        return nullptr;
    // Byte 4 counts the bytes after itself.
    size_t n = (size_t)reply[4] + 5;
    // Bounds the copy as well: byte 4 can ask for up to 260 bytes, but at most 252 are
    // transferred, so a longer claim fails here before the 256-byte buffer is read past its end. A
    // typical value of 31 gives 36 bytes.
    if (scsi_need(received, n, kStdInquiry, __LINE__) != 0)
        return nullptr;
    // The additional zero byte terminates the data for callers that treat it as text. It is not
    // counted in length.
    unsigned char* copy = copy_bytes(reply, n, n + 1);
    if (copy && length)
        *length = (uint32_t)n;
    return copy;
}

// The field [first, first + count) of the received bytes, without leading blanks and
// without trailing blanks or zeros.
static char* inq_trim_field(const unsigned char* inquiry, uint32_t received, uint32_t first,
                            uint32_t count)
{
    if (!inquiry)
        return nullptr;
    size_t begin = first < received ? first : received;
    // The sum is made in 64 bits so that a huge count can't wrap around and pass the comparison. A
    // field that is partly received is cut at the last received byte, and one that lies beyond it
    // comes out empty.
    size_t end = (uint64_t)first + count < received ? first + count : received;
    while (begin < end && inquiry[begin] == ' ')
        begin++;
    // Clearing bit 20h leaves zero for exactly two byte values, the blank and the zero byte, so
    // one test strips both.
    while (end > begin && (inquiry[end - 1] & ~0x20) == 0)
        end--;
    // An empty field gives an empty string. Null is left for a missing inquiry or a failed
    // allocation. The vendor bytes "ATA" plus five blanks give "ATA".
    return (char*)copy_bytes(inquiry + begin, end - begin, end - begin + 1);
}

char* inq_parse_vendor(const unsigned char* inquiry, uint32_t received)
{
    return inq_trim_field(inquiry, received, 8, 8);
}

char* inq_parse_prodID(const unsigned char* inquiry, uint32_t received)
{
    return inq_trim_field(inquiry, received, 16, 16);
}

char* inq_parse_rev(const unsigned char* inquiry, uint32_t received, uint32_t fieldLength)
{
    // The revision field is 4 bytes in the standard layout, but the caller picks the length and
    // can take in vendor bytes behind it. The result is still cut at the received count.
    return inq_trim_field(inquiry, received, 32, fieldLength);
}

int inq_parse_type(const unsigned char* inquiry, uint32_t received)
{
    // The result for missing data is 0, which is also the device type of a direct-access disk.
    // Callers that need to tell them apart must check the inquiry first.
    if (!inquiry || received == 0)
        return 0;
    return inquiry[0] & 0x1F;
}

char* get_unit_sn_from_device_inquiry(int fd)
{
    scsi_request rq;
    unsigned char reply[kSmallReply];
    uint32_t received;
    if (scsi_run(fd, &rq, kInquiry, sizeof(kInquiry), reply, sizeof(reply), kInquiryLen, 5,
                 __func__, kStdInquiry, &received, __LINE__) != 0)
        return nullptr;
    // Byte 4 counts the bytes after itself, so 52 or more is asked for before the vendor-specific
    // bytes 36 to 55 are taken as a serial number.
    if (rq.hdr.status != 0 || reply[4] <= 51)
        return nullptr;
    // 56 is 36 + 20, the end of the serial field. The declared length checked above says nothing
    // about what was actually transferred.
    if (scsi_need(received, 56, kStdInquiry, __LINE__) != 0)
        return nullptr;
    return (char*)copy_bytes(reply + 36, 20, 21);
}

char* get_unit_sn_from_device_vpd_pg80(int fd)
{
    static const scsi_texts texts = {"IOCTL for VPD page 80 inquiry",
                                     "VPD page 80 inquiry command failed.",
                                     "IOCTL for VPD page 80 inquiry"};
    scsi_request rq;
    unsigned char reply[kSmallReply];
    uint32_t received;
    if (scsi_run(fd, &rq, kInquiryVpd80, sizeof(kInquiryVpd80), reply, sizeof(reply), kInquiryLen,
                 4, __func__, texts, &received, __LINE__) != 0)
        return nullptr;
    // A device may answer with a page other than the one requested. Without this check its bytes
    // would be returned as a serial number.
    if (reply[1] != 0x80)
        return nullptr;
    // The page length is measured against the whole reply, header included. A page that
    // passes holds at most 252 bytes (the transfer length), so the serial's bytes from byte 4
    // on stay inside the zero-filled reply buffer; bytes that did not arrive read as zeros.
    size_t len = be16(reply + 2);
    if (scsi_need(received, len, texts, __LINE__) != 0)
        return nullptr;
    const unsigned char* p = reply + 4;
    // Only leading blanks are dropped, and len shrinks with each so that the end of the field
    // stays in place. Trailing blanks remain in the result. A serial of nothing but blanks ends as
    // an empty string.
    while (len > 0 && *p == ' ') {
        p++;
        len--;
    }
    return (char*)copy_bytes(p, len, len + 1);
}

int is_unit_ssd(int fd)
{
    static const scsi_texts texts = {"IOCTL to fetch VPD page(B1h)",
                                     "Inquiry command for VPD page(B1h) failed.",
                                     "IOCTL for VPD page(B1h)"};
    scsi_request rq;
    unsigned char reply[kSmallReply];
    uint32_t received = 0;
    // An ioctl that fails here is told as SCSI_INFO_NOT_PRESENT, while
    // get_scsi_disk_medium_rotation_rate passes on SCSI_INFO_IOCTL_FAILED for the same command.
    if (scsi_issue(fd, &rq, kInquiryVpdB1, sizeof(kInquiryVpdB1), reply, sizeof(reply), kInquiryLen,
                   kTimeoutMs, texts, __LINE__) != 0)
        return SCSI_INFO_NOT_PRESENT;
    scsi_debug(__LINE__, "SSD Response: %02x %02x %02x %02x %02x %02x", reply[0], reply[1],
               reply[2], reply[3], reply[4], reply[5]);
    int rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    if (rc == 0)
        rc = scsi_need(received, 6, texts, __LINE__);
    if (rc != 0)
        return rc;
    // Bytes 4 and 5 are the rotation rate, where 0001h means a medium that does not rotate. Any
    // other rate gives 0, and failures have returned their status above.
    return (rq.hdr.status == 0 && reply[4] == 0 && reply[5] == 1) ? 1 : 0;
}

int get_scsi_disk_medium_rotation_rate(int fd)
{
    static const scsi_texts texts = {"IOCTL to fetch VPD page 0xB1",
                                     "VPD page 0xB1 inquiry command failed.",
                                     "IOCTL for VPD page 0xB1"};
    scsi_request rq;
    unsigned char reply[kSmallReply];
    uint32_t received = 0;
    int rc = scsi_issue(fd, &rq, kInquiryVpdB1, sizeof(kInquiryVpdB1), reply, sizeof(reply),
                        kInquiryLen, kTimeoutMs, texts, __LINE__);
    if (rc != 0)
        return rc;
    scsi_debug(__LINE__, "DMRR Response: %02x %02x %02x %02x %02x %02x", reply[0], reply[1],
               reply[2], reply[3], reply[4], reply[5]);
    rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    if (rc == 0)
        rc = scsi_need(received, 6, texts, __LINE__);
    if (rc != 0)
        return rc;
    // The rate takes two bytes, so a page length of 0 or 1 means the field is not there.
    if (reply[1] != 0xB1 || be16(reply + 2) <= 1)
        return SCSI_INFO_NOT_PRESENT;
    // Bytes 1Ch 20h give 7200 revolutions per minute. A non-rotating disk gives 1 and an
    // unreported rate gives 0.
    return (int)be16(reply + 4);
}

int get_scsi_transport_protocol(int fd)
{
    // The 08h in byte 1 asks for no block descriptors, so the page starts at byte 4, right behind
    // the 4-byte mode header. The offsets below depend on that.
    static const unsigned char cdb[6] = {0x1A, 0x08, 0x19, 0x00, 0xFF, 0x00};
    static const scsi_texts texts = {"IOCTL for protocol-specific port page",
                                     "MODE SENSE command for protocol-specific port page failed.",
                                     "IOCTL for protocol-specific port page"};
    scsi_request rq;
    unsigned char reply[kSmallReply];
    uint32_t received = 0;
    int rc = scsi_issue(fd, &rq, cdb, sizeof(cdb), reply, sizeof(reply), 255, kTimeoutMs, texts,
                        __LINE__);
    if (rc != 0)
        return rc;
    scsi_debug(__LINE__, "PSPP Response: %02x %02x %02x %02x %02x %02x %02x", reply[0], reply[1],
               reply[2], reply[3], reply[4], reply[5], reply[6]);
    rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    if (rc == 0)
        rc = scsi_need(received, 7, texts, __LINE__);
    if (rc != 0)
        return rc;
    // The top bit of the page code byte says whether the page can be saved and is masked off
    // before comparing. Byte 5 is the page length, and 0 means that no protocol byte follows.
    if ((reply[4] & 0x7F) != 0x19 || reply[5] == 0)
        return SCSI_INFO_NOT_PRESENT;
    // The low four bits hold the protocol identifier; 6 is SAS, for example.
    return reply[6] & 0x0F;
}

int get_unit_speed(int fd)
{
    static const unsigned char cdb[10] = {0x5A, 0x00, 0x04, 0x00, 0x00,
                                          0x00, 0x00, 0x10, 0x00, 0x00};
    static const scsi_texts texts = {"IOCTL for MODE SENSE 10", "MODE SENSE 10 command failed.",
                                     "IOCTL for MODE SENSE 10"};
    scsi_request rq;
    unsigned char* reply = (unsigned char*)malloc(kLargeReply);
    if (!reply)
        return SCSI_INFO_IOCTL_FAILED;
    uint32_t received = 0;
    int rc = scsi_issue(fd, &rq, cdb, sizeof(cdb), reply, kLargeReply, kLargeReply, kTimeoutMs,
                        texts, __LINE__);
    if (rc == 0) {
        // Logged before the completion check, so failed commands leave a trace too. The bytes read
        // as zeros if nothing arrived.
        scsi_debug(__LINE__, "Speed Response: %02x %02x", reply[36], reply[37]);
        rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    }
    if (rc == 0)
        rc = scsi_need(received, 38, texts, __LINE__);
    // Offset 36 is made up of an 8-byte mode header, an 8-byte block descriptor and 20 bytes into
    // the page, where the rotation rate stands with its high byte first.
    if (rc == 0)
        rc = (int)be16(reply + 36);
    // From the allocation on there is no early return, so this one free covers success and
    // failure.
    free(reply);
    return rc;
}

// ---- Sysfs readers -----------------------------------------------------------------------

static bool attribute_path(char* path, const char* scsiDevice, const char* attribute)
{
    // path must point to kPathRoom bytes, since the pointer carries no size. When the result is
    // false, path has not been written and must not be read.
    if (!scsiDevice)
        return false;
    snprintf(path, kPathRoom, "/sys/class/scsi_device/%s/device/%s", scsiDevice, attribute);
    return true;
}

char* get_unit_sn_from_sysfs_vpd_pg80(const char* scsiDevice)
{
    char path[kPathRoom];
    if (!attribute_path(path, scsiDevice, "vpd_pg80"))
        return nullptr;
    uint32_t n = 0;
    unsigned char* data = (unsigned char*)get_sysfs_buf(path, &n);
    if (!data) {
        scsi_debug(__LINE__, "Unable to retrieve sysfs VPD page 80.");
        return nullptr;
    }
    char* serial = nullptr;
    // Four header bytes and at least one byte of serial are needed. The length test comes first,
    // so data[1] is not read from a shorter block.
    if (n < 5 || data[1] != 0x80) {
        scsi_debug(__LINE__,
                   "Unable to extract disk serial number from sysfs VPD page 80. (%zd, %u)",
                   (ssize_t)n, n > 4 ? (unsigned)data[4] : 0U);
    } else {
        size_t len = be16(data + 2);
        // The page's own length is limited to the bytes the file gave. n is at least 5 here, so n
        // - 4 can't wrap.
        if (len > n - 4)
            len = n - 4;
        // The room is one more than the largest possible length, which leaves a terminator. With n
        // 24 and a declared length of 30, 20 bytes are copied into 21. Blanks are kept, unlike in
        // get_unit_sn_from_device_vpd_pg80.
        serial = (char*)copy_bytes(data + 4, len, n - 3);
    }
    free(data);
    return serial;
}

char* get_unit_sn_from_sysfs_inquiry(const char* scsiDevice)
{
    char path[kPathRoom];
    if (!attribute_path(path, scsiDevice, "inquiry"))
        return nullptr;
    uint32_t n = 0;
    unsigned char* data = (unsigned char*)get_sysfs_buf(path, &n);
    if (!data) {
        scsi_debug(__LINE__, "Unable to retrieve sysfs inquiry.");
        return nullptr;
    }
    char* serial = nullptr;
    // Same limits as in get_unit_sn_from_device_inquiry: byte 55 must exist and byte 4 must exceed
    // 51. The file length is tested first, so data[4] is not read from a short block.
    if (n <= 55 || data[4] <= 51)
        scsi_debug(__LINE__, "Unable to extract disk serial number from sysfs inquiry. (%zd, %u)",
                   (ssize_t)n, n > 4 ? (unsigned)data[4] : 0U);
    else
        serial = (char*)copy_bytes(data + 36, 20, 21);
    free(data);
    return serial;
}

char* get_durableName_from_block_vpd_pg83(const char* blockDevice)
{
    char name[33] = "";
    if (blockDevice) {
        char path[kPathRoom];
        snprintf(path, sizeof(path), "/sys/block/%s/device/vpd_pg83", blockDevice);
        uint32_t n = 0;
        unsigned char* data = (unsigned char*)get_sysfs_buf(path, &n);
        // Bytes 8 to 23 must all be there.
        if (data && n >= 24 && data[1] == 0x83) {
            // Sixteen bytes become 32 upper-case hex digits. Each snprintf also writes a
            // terminator that the next one overwrites, and the last call still has 3 bytes left
            // for its two digits and the zero.
            for (int i = 0; i < 16; i++)
                snprintf(name + 2 * i, sizeof(name) - 2 * i, "%02X", data[8 + i]);
        }
        free(data);
    }
    // The whole 33-byte buffer is copied, so a missing device or page gives an empty string and
    // not null. Null means that the allocation failed.
    return (char*)copy_bytes((const unsigned char*)name, sizeof(name), sizeof(name));
}

uint32_t get_DiskType(const char* scsiDevice)
{
    char path[kPathRoom];
    // A null device gives FFFFFFFFh without touching sysfs.
    return attribute_path(path, scsiDevice, "type") ? get_sysfs_uint(path) : 0xFFFFFFFFU;
}

bool is_direct_access_block_device(const char* scsiDevice)
{
    char path[kPathRoom];
    // Type 0 is the direct-access block device in SCSI. The null device is ruled out first, so
    // path is not read unwritten.
    return attribute_path(path, scsiDevice, "type") && get_sysfs_shex(path) == 0;
}

static char* attribute_text(const char* scsiDevice, const char* attribute)
{
    char path[kPathRoom];
    return attribute_path(path, scsiDevice, attribute) ? get_sysfs_str(path) : nullptr;
}

char* get_DiskVendor(const char* scsiDevice)
{
    return attribute_text(scsiDevice, "vendor");
}

char* get_DiskModel(const char* scsiDevice)
{
    return attribute_text(scsiDevice, "model");
}

char* get_sas_DiskRev(const char* scsiDevice)
{
    return attribute_text(scsiDevice, "rev");
}

char* get_DiskState(const char* scsiDevice)
{
    return attribute_text(scsiDevice, "state");
}

// ---- ATA through the pass-through --------------------------------------------------------

static constexpr uint32_t kAtaSector = 512;

// ATA PASS-THROUGH with 16 bytes: byte 14 carries the ATA command, ECh for IDENTIFY DEVICE, and
// byte 6 the sector count of 1, which matches the 512-byte transfer.
static const unsigned char kAtaIdentify[16] = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEC, 0x00};
static const scsi_texts kAtaIdentifyTexts = {"IOCTL for ATA IDENTIFY DEVICE",
                                             "ATA IDENTIFY DEVICE command failed.",
                                             "IOCTL for ATA IDENTIFY DEVICE"};

unsigned char* get_sata_log(int fd, int page, uint32_t* received)
{
    uint32_t got = 0;
    if (received)
        *received = 0;
    // Byte 14 is READ LOG EXT, byte 8 the log address 04h for device statistics, and byte 10 the
    // page within that log. Only the low eight bits of page are sent.
    unsigned char cdb[16] = {
        0x85, 0x09, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, (unsigned char)page,
        0x00, 0x00, 0x00, 0x2F, 0x00};
    char ioctlName[64];
    char failure[64];
    char reader[100];
    snprintf(ioctlName, sizeof(ioctlName), "IOCTL for ATA DEV STAT LOG(%d)", page);
    snprintf(failure, sizeof(failure), "ATA DEV STAT LOG(%d) command failed.", page);
    snprintf(reader, sizeof(reader), "%s(%d)", __func__, page);
    // The texts point to the local arrays above, so this struct must not outlive the call. The
    // name is used twice because both kinds of message start with it.
    const scsi_texts texts = {ioctlName, failure, ioctlName};
    scsi_request rq;
    unsigned char reply[kAtaSector];
    if (scsi_issue(fd, &rq, cdb, sizeof(cdb), reply, sizeof(reply), kAtaSector, kTimeoutMs, texts,
                   __LINE__) != 0)
        return nullptr;
    if (scsi_complete(&rq, reader, texts, &got, __LINE__) != 0)
        return nullptr;
    // Set before the test for an empty reply, so a null result after a completed command without
    // data leaves 0 here, the same as after a failure.
    if (received)
        *received = got;
    if (got == 0) {
        scsi_debug(__LINE__, "IOCTL for ATA DEV STAT LOG(%d) returned no data.", page);
        return nullptr;
    }
    // The block is exactly as long as the received data, without padding, so users of the page
    // must compare their offsets with received before reading.
    return copy_bytes(reply, got, got);
}

unsigned char* get_sata_statlog(int fd, uint32_t* received)
{
    // Page 1 of the statistics log is the general page, where get_sata_pwron finds its hours. Page
    // 5 below holds temperatures and page 7 the solid-state figures.
    return get_sata_log(fd, 1, received);
}

unsigned char* get_sata_temp(int fd, uint32_t* received)
{
    return get_sata_log(fd, 5, received);
}

unsigned char* get_sata_ssdlog(int fd, uint32_t* received)
{
    return get_sata_log(fd, 7, received);
}

// A statistic of a temperature page: its signed value byte when the page is a supported
// temperature page and the statistic's flag byte says supported or valid.
static int sata_parse_stat(const unsigned char* page, uint32_t received, uint32_t value,
                           int* temperature)
{
    // A statistic takes eight bytes with its flags in the last one. If the flags byte was
    // received, the value byte before it was too, so one length test covers both.
    uint32_t flags = value + 7;
    if (!page || !temperature || received <= flags)
        return 0;
    // Byte 2 must name page 5, and the revision in bytes 0 and 1 must not be zero. On a refusal
    // the caller's temperature keeps its old value.
    if (page[2] != 5 || (page[0] == 0 && page[1] == 0) || (page[flags] & 0xC0) == 0)
        return 0;
    *temperature = (signed char)page[value];
    return 1;
}

int sata_parse_current(const unsigned char* page, uint32_t received, int* temperature)
{
    // Value at byte 8 and flags at byte 15, so at least 16 bytes are needed. A value byte of 1Fh
    // reads as 31 and F6h as -10, because the byte is signed.
    return sata_parse_stat(page, received, 8, temperature);
}

int sata_parse_mcot(const unsigned char* page, uint32_t received, int* temperature)
{
    // Value at byte 88 and flags at byte 95, so at least 96 bytes are needed.
    return sata_parse_stat(page, received, 88, temperature);
}

int get_sata_ssd_wear(int fd)
{
    uint32_t n = 0;
    unsigned char* page = get_sata_ssdlog(fd, &n);
    // 255 stands for a wear that could not be read. The count is tested as well as the pointer,
    // since the page block holds just the received bytes.
    int wear = (page && n > 8) ? page[8] : 255;
    free(page);
    return wear;
}

int get_sata_pwron(int fd)
{
    uint32_t n = 0;
    unsigned char* page = get_sata_statlog(fd, &n);
    int hours = -1;
    // Bytes 16 to 19 hold the hours with the least significant byte first, as ATA does, unlike the
    // SCSI pages read with be16 and be32. The casts keep the shift by 24 out of signed arithmetic.
    if (page && n >= 20)
        hours = (int)((uint32_t)page[16] | ((uint32_t)page[17] << 8) | ((uint32_t)page[18] << 16) |
                      ((uint32_t)page[19] << 24));
    free(page);
    return hours;
}

char* get_sata_DiskRev(int fd)
{
    scsi_request rq;
    unsigned char reply[kAtaSector];
    uint32_t received;
    // A minimum of 53 bytes lets the reply end one byte before the end of the revision field at 46
    // to 53. The loop below tests each position for that reason.
    if (scsi_run(fd, &rq, kAtaIdentify, sizeof(kAtaIdentify), reply, sizeof(reply), kAtaSector, 53,
                 __func__, kAtaIdentifyTexts, &received, __LINE__) != 0)
        return nullptr;
    char* rev = (char*)calloc(1, 9);
    if (!rev)
        return nullptr;
    // Two characters per word, the first in the word's high byte; a byte that did not
    // arrive stays zero.
    for (uint32_t i = 0; i < 8; i++) {
        // i ^ 1 swaps the two bytes of a word: characters 0, 1, 2, 3 come from bytes 47, 46, 49,
        // 48.
        uint32_t at = 46 + (i ^ 1);
        rev[i] = at < received ? (char)reply[at] : '\0';
    }
    return rev;
}

int get_ata_identify_device_info(int fd, unsigned char* buffer, uint32_t* length)
{
    if (!buffer || !length)
        return SCSI_INFO_IOCTL_FAILED;
    // length works both ways: it brings in the size of the buffer and takes out the received
    // count. It is zeroed before the command, so a failure leaves 0. scsi_issue clears the
    // caller's whole buffer first.
    uint32_t size = *length;
    *length = 0;
    scsi_request rq;
    int rc = scsi_issue(fd, &rq, kAtaIdentify, sizeof(kAtaIdentify), buffer, size, size, kTimeoutMs,
                        kAtaIdentifyTexts, __LINE__);
    if (rc == 0)
        rc = scsi_complete(&rq, __func__, kAtaIdentifyTexts, length, __LINE__);
    return rc;
}

unsigned char* get_sata_sct_stat(int fd)
{
    static const unsigned char cdb[16] = {0x85, 0x08, 0x0E, 0x00, 0xD5, 0x00, 0x01, 0x00,
                                          0x0E, 0x00, 0x4F, 0x00, 0xC2, 0x00, 0xB0, 0x00};
    static const scsi_texts texts = {"IOCTL for READ SMART LOG", "READ SMART LOG command failed.",
                                     "IOCTL for READ SMART LOG"};
    scsi_request rq;
    unsigned char reply[kAtaSector];
    uint32_t received;
    // The minimum is the full sector, so a partial reply is refused and a returned block holds 512
    // received bytes.
    if (scsi_run(fd, &rq, cdb, sizeof(cdb), reply, sizeof(reply), kAtaSector, kAtaSector, __func__,
                 texts, &received, __LINE__) != 0)
        return nullptr;
    return copy_bytes(reply, kAtaSector, kAtaSector);
}

int get_sata_health(int fd)
{
    static const unsigned char cdb[16] = {0x85, 0x08, 0x0E, 0x00, 0x00, 0x00, 0x01, 0x00,
                                          0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2F, 0x00};
    static const scsi_texts texts = {"IOCTL to read SMART error log",
                                     "Read SMART error log (address 03h) command failed.",
                                     "IOCTL for SMART error log (address 03h)"};
    scsi_request rq;
    unsigned char* reply = (unsigned char*)malloc(kLargeReply);
    if (!reply)
        return SCSI_INFO_IOCTL_FAILED;
    uint32_t received = 0;
    int rc = scsi_issue(fd, &rq, cdb, sizeof(cdb), reply, kLargeReply, kAtaSector,
                        kSmartLogTimeoutMs, texts, __LINE__);
    if (rc == 0) {
        scsi_debug(__LINE__, "SATA Health Response(log address 03h): %02x %02x %02x %02x", reply[0],
                   reply[1], reply[2], reply[3]);
        rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    }
    if (rc == 0)
        rc = scsi_need(received, 4, texts, __LINE__);
    // The count is read when the first byte is 1 and has its low byte first: bytes 2 and 3 of 05h
    // 01h give 261.
    if (rc == 0)
        rc = reply[0] == 1 ? (int)(reply[2] | (reply[3] << 8)) : (int)SCSI_INFO_NOT_PRESENT;
    free(reply);
    return rc;
}

// ---- SCSI log pages, capacity and defects ------------------------------------------------

namespace {

// A 4096-byte zero-filled reply on the heap, released with the scope.
struct large_reply {
    // malloc may fail, so users test bytes before anything else. The destructor frees it on each
    // of their early returns. Don't copy this struct: both copies would free the same block.
    unsigned char* bytes = (unsigned char*)malloc(kLargeReply);
    ~large_reply() { free(bytes); }
};

} // namespace

// Byte 2 combines the page number with the bits that ask for current values: 40h plus 2Fh is 6Fh.
// The reply names the bare page, so the readers compare with 2Fh. The last length byte, 62h, is
// the 98 bytes they transfer.
static const unsigned char kLogSense2F[10] = {0x4D, 0x00, 0x6F, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x62, 0x00};
static const scsi_texts kLogSense2FTexts = {
    "IOCTL for LOG SENSE(6Fh)", "LOG SENSE(6Fh) command failed.", "IOCTL for LOG SENSE(6Fh)"};

int get_unit_temp(int fd)
{
    large_reply reply;
    if (!reply.bytes)
        return SCSI_INFO_IOCTL_FAILED;
    scsi_request rq;
    uint32_t received;
    int rc = scsi_run(fd, &rq, kLogSense2F, sizeof(kLogSense2F), reply.bytes, kLargeReply, 98, 11,
                      __func__, kLogSense2FTexts, &received, __LINE__);
    if (rc != 0)
        return rc;
    const unsigned char* r = reply.bytes;
    // FFh means the device has no temperature to report. The minimum of 11 passed above makes sure
    // that byte 10 arrived.
    return (r[0] == 0x2F && r[10] != 0xFF) ? r[10] : (int)SCSI_INFO_NOT_PRESENT;
}

int get_sas_health(int fd)
{
    large_reply reply;
    if (!reply.bytes)
        return SCSI_INFO_IOCTL_FAILED;
    scsi_request rq;
    uint32_t received = 0;
    const unsigned char* r = reply.bytes;
    int rc = scsi_issue(fd, &rq, kLogSense2F, sizeof(kLogSense2F), reply.bytes, kLargeReply, 98,
                        kTimeoutMs, kLogSense2FTexts, __LINE__);
    if (rc != 0)
        return rc;
    scsi_debug(__LINE__, "SAS Health Response: %02x %02x %02x", r[0], r[8], r[9]);
    rc = scsi_complete(&rq, __func__, kLogSense2FTexts, &received, __LINE__);
    if (rc == 0)
        rc = scsi_need(received, 10, kLogSense2FTexts, __LINE__);
    if (rc != 0)
        return rc;
    // The additional sense code and its qualifier are joined into one number: 5Dh and 10h give
    // 23824. Zero means that the device reports no problem.
    return r[0] == 0x2F ? (int)(r[8] * 256 + r[9]) : (int)SCSI_INFO_NOT_PRESENT;
}

unsigned char* get_sas_temp(int fd, uint32_t* length)
{
    static const unsigned char cdb[10] = {0x4D, 0x00, 0x4D, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x10, 0x00};
    static const scsi_texts texts = {"IOCTL for LOG SENSE(4Dh)", "LOG SENSE(4Dh) command failed.",
                                     "IOCTL for LOG SENSE(4Dh)"};
    if (length)
        *length = 0;
    large_reply reply;
    if (!reply.bytes)
        return nullptr;
    scsi_request rq;
    uint32_t received;
    if (scsi_run(fd, &rq, cdb, sizeof(cdb), reply.bytes, kLargeReply, 16, 4, __func__, texts,
                 &received, __LINE__) != 0)
        return nullptr;
    // Byte 3 counts the bytes behind the 4-byte header, so 12 gives the full 16. At most 16 are
    // transferred, so a larger claim fails the check below before anything is copied.
    size_t n = (size_t)reply.bytes[3] + 4;
    if (scsi_need(received, n, texts, __LINE__) != 0)
        return nullptr;
    unsigned char* page = copy_bytes(reply.bytes, n, n);
    if (page && length)
        *length = (uint32_t)n;
    return page;
}

// A temperature parameter of the page: its signed value when the parameter code
// matches and the page (bounded by both its own length and the bytes given) holds it.
static int sas_parse_parameter(const unsigned char* page, uint32_t length, uint32_t at,
                               uint32_t code)
{
    if (!page || length < 4)
        return 0;
    uint32_t end = (uint32_t)page[3] + 4;
    if (end > length)
        end = length;
    // A parameter takes six bytes here: two of code, two of header, a reserved byte and the
    // temperature. The one at offset 10 therefore needs a page that reaches byte 16.
    if (end < at + 6)
        return 0;
    if (be16(page + at) != code)
        return 0;
    // The cast makes values from 80h up negative. A missing or different parameter also gives 0,
    // so the result alone does not separate it from a reading of 0 degrees.
    return (signed char)page[at + 5];
}

int sas_parse_current(const unsigned char* page, uint32_t length)
{
    // The first parameter follows the 4-byte page header directly, and the second one, read below
    // with code 1, starts six bytes later at 10.
    return sas_parse_parameter(page, length, 4, 0x0000);
}

int sas_parse_mcot(const unsigned char* page, uint32_t length)
{
    return sas_parse_parameter(page, length, 10, 0x0001);
}

int get_sas_ssd_wear(int fd)
{
    static const unsigned char cdb[10] = {0x4D, 0x00, 0x51, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x10, 0x00};
    static const scsi_texts texts = {"IOCTL for LOG SENSE(51h)", "LOG SENSE(51h) command failed.",
                                     "IOCTL for LOG SENSE(51h)"};
    large_reply reply;
    if (!reply.bytes)
        return SCSI_INFO_IOCTL_FAILED;
    const unsigned char* r = reply.bytes;
    scsi_request rq;
    uint32_t received = 0;
    int rc = scsi_issue(fd, &rq, cdb, sizeof(cdb), reply.bytes, kLargeReply, 16, kTimeoutMs, texts,
                        __LINE__);
    if (rc != 0)
        return rc;
    scsi_debug(__LINE__, "Wear Response: %02x %02x %02x", r[0], r[3], r[11]);
    rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    if (rc == 0)
        rc = scsi_need(received, 12, texts, __LINE__);
    if (rc != 0)
        return rc;
    // The page must be 11h and hold exactly one parameter of 8 bytes, because only then is its
    // wear value at byte 11. Otherwise the result is 255, the same unknown value get_sata_ssd_wear
    // uses; failed commands return their status instead.
    return (r[0] == 0x11 && r[3] == 0x08) ? r[11] : 255;
}

int get_sas_pwron(int fd)
{
    static const unsigned char cdb[10] = {0x4D, 0x00, 0x55, 0x00, 0x00,
                                          0x00, 0x00, 0x00, 0x20, 0x00};
    static const scsi_texts texts = {"IOCTL for LOG SENSE(55h)", "LOG SENSE(55h) command failed.",
                                     "IOCTL for LOG SENSE(55h)"};
    large_reply reply;
    if (!reply.bytes)
        return SCSI_INFO_IOCTL_FAILED;
    scsi_request rq;
    uint32_t received;
    int rc = scsi_run(fd, &rq, cdb, sizeof(cdb), reply.bytes, kLargeReply, 32, 12, __func__, texts,
                      &received, __LINE__);
    if (rc != 0)
        return rc;
    if (reply.bytes[0] != 0x15)
        return SCSI_INFO_NOT_PRESENT;
    // Bytes 8 to 11 count minutes, and the division gives whole hours, rounded down: 00 00 0E 10
    // is 3600 minutes, or 60. The largest possible quotient, 71582788, fits an int.
    return (int)(be32(reply.bytes + 8) / 60);
}

int is_unit_smart(int fd)
{
    static const unsigned char cdb[6] = {0x1A, 0x08, 0x1C, 0x00, 0xFF, 0x00};
    static const scsi_texts texts = {"IOCTL for MODE SENSE", "MODE SENSE command failed.",
                                     "IOCTL for MODE SENSE"};
    large_reply reply;
    if (!reply.bytes)
        return SCSI_INFO_NOT_PRESENT;
    const unsigned char* r = reply.bytes;
    scsi_request rq;
    uint32_t received = 0;
    if (scsi_issue(fd, &rq, cdb, sizeof(cdb), reply.bytes, kLargeReply, 252, kTimeoutMs, texts,
                   __LINE__) != 0)
        return SCSI_INFO_NOT_PRESENT;
    scsi_debug(__LINE__, "Smart Response: %02x %02x %02x %02x", r[0], r[1], r[2], r[3]);
    int rc = scsi_complete(&rq, __func__, texts, &received, __LINE__);
    if (rc == 0)
        rc = scsi_need(received, 4, texts, __LINE__);
    if (rc != 0)
        return rc;
    size_t n = be16(r + 2);
    if (n > 100)
        return 0;
    // With n at most 100 and n + 4 bytes received, the search below stays on bytes that came from
    // the device. A count of 0 finds nothing and gives 0.
    if (scsi_need(received, n + 4, texts, __LINE__) != 0)
        return SCSI_INFO_SHORT_DATA;
    return memchr(r + 4, 0x11, n) != nullptr ? 1 : 0;
}

uint64_t get_disk_capacity(int fd)
{
    static const unsigned char cdb10[10] = {0x25, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x00};
    static const unsigned char cdb16[16] = {0x9E, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00};
    static const scsi_texts texts10 = {"IOCTL for READ CAPACITY", "READ CAPACITY command failed.",
                                       "IOCTL for READ CAPACITY"};
    static const scsi_texts texts16 = {"IOCTL for READ CAPACITY 16",
                                       "READ CAPACITY 16 command failed.",
                                       "IOCTL for READ CAPACITY 16"};
    large_reply reply;
    if (!reply.bytes)
        return 0;
    const unsigned char* r = reply.bytes;
    scsi_request rq;
    uint32_t received;
    if (scsi_run(fd, &rq, cdb10, sizeof(cdb10), reply.bytes, kLargeReply, kLargeReply, 4, __func__,
                 texts10, &received, __LINE__) != 0)
        return 0;
    // The command returns the address of the last block, not the number of blocks or bytes.
    // FFFFFFFFh says that the address does not fit 32 bits, and only then is the 16-byte command
    // sent.
    if (be32(r) != 0xFFFFFFFFU)
        return be32(r);
    // The request and reply can be used again because scsi_issue clears both before filling them.
    if (scsi_run(fd, &rq, cdb16, sizeof(cdb16), reply.bytes, kLargeReply, kLargeReply, 8, __func__,
                 texts16, &received, __LINE__) != 0)
        return 0;
    // The high half is widened before the shift, which would otherwise lose it: 00000001h followed
    // by 00000000h gives 4294967296. A result of 0 also stands for failure.
    return ((uint64_t)be32(r) << 32) | be32(r + 4);
}

uint16_t get_defect_data_size(int fd, int selection)
{
    // The 08h bit asks for the grown defect list, and selection supplies the other bits, so 5 is
    // sent as 0Dh. Bytes 7 and 8 hold 1000h, the 4096 bytes of the buffer.
    unsigned char cdb[10] = {
        0x37, 0x00, (unsigned char)((selection & 0xFF) | 0x08), 0x00, 0x00, 0x00, 0x00, 0x10,
        0x00, 0x00};
    static const scsi_texts texts = {"IOCTL for READ DEFECT DATA",
                                     "READ DEFECT DATA command failed.",
                                     "IOCTL for READ DEFECT DATA"};
    large_reply reply;
    if (!reply.bytes)
        return 0;
    scsi_request rq;
    uint32_t received;
    if (scsi_run(fd, &rq, cdb, sizeof(cdb), reply.bytes, kLargeReply, kLargeReply, 4, __func__,
                 texts, &received, __LINE__) != 0)
        return 0;
    // This is the length of the whole list in bytes, taken from the 4-byte header. The list need
    // not have arrived, so a list larger than the buffer is still counted in full.
    uint32_t len = be16(reply.bytes + 2);
    // The low three bits tell which descriptor format the device used, which may differ from the
    // one requested. Formats 4 and 5 take 8 bytes per defect and 0 and 6 take 4, so a length of 80
    // in format 5 gives 10 defects.
    switch (reply.bytes[1] & 0x07) {
    case 4:
    case 5:
        return (uint16_t)(len / 8);
    case 0:
    case 6:
        return (uint16_t)(len / 4);
    default:
        return 0;
    }
}

// ---- CSMI SAS controller requests --------------------------------------------------------

namespace {

// Each request counts controller numbers from the first number it is given.
enum csmi_function { kHbaConfig, kScsiAddress, kHbaConnector, kLocation, kCsmiFunctions };
// -1 marks a base that is not set yet. The functions keep separate bases because the first
// controller number can differ from one to the other.
std::atomic<int32_t> g_csmiBase[kCsmiFunctions] = {{-1}, {-1}, {-1}, {-1}};

struct csmi_request {
    int fd = -1;
    unsigned char* buffer = nullptr;
};

} // namespace

void scsi_csmi_reset_bases(void)
{
    // The next call of each function then takes its own controller number as the new base.
    for (auto& base : g_csmiBase)
        base.store(-1);
}

// Sets the function's base on its first call, opens the device and fills the header
// of a zero-filled buffer. False (nothing held) on failure.
static bool csmi_begin(csmi_function function, uint32_t controller, const char* devicePath,
                       size_t size, uint32_t dataLength, csmi_request* rq)
{
    int32_t base = g_csmiBase[function].load();
    // If 2 is the first number given, it is sent as 0 and a later 3 as 1. The base is stored
    // before the path is checked, so a first call that fails to open its device fixes it too.
    if (base < 0) {
        base = (int32_t)controller;
        g_csmiBase[function].store(base);
    }
    if (!devicePath)
        return false;
    rq->fd = open(zuvHostRoot::map(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (rq->fd < 0)
        return false;
    // size covers the header as well as the data behind it. Zero-filling means callers need to
    // write only the request bytes that differ from 0.
    rq->buffer = (unsigned char*)calloc(1, size);
    if (!rq->buffer) {
        close(rq->fd);
        return false;
    }
    csmi_header_t header;
    memset(&header, 0, sizeof(header));
    header.controllerNumber = controller - (uint32_t)base;
    // Counts the bytes behind the header, not the header itself; SasGetLocation passes its buffer
    // size minus kCsmiHeader.
    header.length = dataLength;
    header.returnCode = 0;
    header.timeout = 60;
    header.direction = 0;
    memcpy(rq->buffer, &header, sizeof(header));
    return true;
}

// Issues the control code; the buffer on success, null (buffer released) on failure.
static void* csmi_finish(csmi_request* rq, unsigned long code)
{
    int rc = scsi_csmi_ioctl(rq->fd, code, rq->buffer);
    // Closed before the result is tested, so the descriptor is released on both paths.
    close(rq->fd);
    if (rc < 0) {
        free(rq->buffer);
        return nullptr;
    }
    // The caller now owns the buffer, which starts with the header and has its data from byte 20.
    // Just the ioctl's own result was tested here; the returnCode in the header is handed back as
    // the driver left it.
    return rq->buffer;
}

static constexpr size_t kCsmiHeader = sizeof(csmi_header_t);
// The request bytes are written at this offset by hand, so a change in the struct's size or
// padding must stop the build.
static_assert(kCsmiHeader == 20, "the CSMI header is 20 bytes");
static constexpr size_t kCsmiBuffer = 16384;

void* SasGetHbaConfig(uint32_t controller, const char* devicePath)
{
    csmi_request rq;
    if (!csmi_begin(kHbaConfig, controller, devicePath, kCsmiBuffer, 180, &rq))
        return nullptr;
    return csmi_finish(&rq, CSMI_CC_GET_HBA_CONFIG);
}

void* SasGetScsiAddress(uint32_t controller, const char* devicePath, const char* sasAddress)
{
    csmi_request rq;
    if (!csmi_begin(kScsiAddress, controller, devicePath, kCsmiBuffer, 20, &rq))
        return nullptr;
    // Up to eight hex digit pairs, most significant first; pairs not given stay 0.
    unsigned char* a = rq.buffer + kCsmiHeader;
    // Parsing stops at the first character that is not a hex digit. "5000C500" fills 50, 00, C5,
    // 00 and leaves the last four bytes 0. A null address is read as an empty text, which leaves
    // the eight bytes 0.
    sscanf(sasAddress ? sasAddress : "", "%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx%2hhx", &a[0], &a[1],
           &a[2], &a[3], &a[4], &a[5], &a[6], &a[7]);
    return csmi_finish(&rq, CSMI_CC_GET_SCSI_ADDRESS);
}

void* SasGetHbaConnector(uint32_t controller, const char* devicePath)
{
    csmi_request rq;
    if (!csmi_begin(kHbaConnector, controller, devicePath, kCsmiBuffer, 1152, &rq))
        return nullptr;
    return csmi_finish(&rq, CSMI_CC_GET_HBA_CONNECTOR);
}

void* SasGetLocation(uint32_t controller, const char* devicePath, uint8_t hostIndex, uint8_t pathId,
                     uint8_t targetId, uint8_t lun)
{
    // Header, 8 bytes of request and room for 255 location identifiers of 96 bytes.
    constexpr size_t size = kCsmiHeader + 8 + 255 * 96;
    csmi_request rq;
    // The buffer is 24508 bytes, and the header announces 24488 of them as data. kCsmiBuffer, at
    // 16384, would be too small for 255 identifiers.
    if (!csmi_begin(kLocation, controller, devicePath, size, size - kCsmiHeader, &rq))
        return nullptr;
    unsigned char* d = rq.buffer + kCsmiHeader;
    d[0] = hostIndex;
    d[1] = pathId;
    d[2] = targetId;
    d[3] = lun;
    // Bytes 4, 5 and 7 of the request stay 0 from the zero-filled allocation. This length has to
    // agree with the 96 used to size the buffer.
    d[6] = 96; // length of one location identifier
    return csmi_finish(&rq, CSMI_CC_GET_LOCATION);
}
