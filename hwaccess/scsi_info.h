#pragma once

// Disk queries through the SCSI generic pass-through (SG_IO) and the disk's sysfs
// attributes, ATA commands wrapped in ATA PASS-THROUGH (16), and CSMI SAS controller
// requests. Plain functions; texts and buffers come from malloc and the caller frees
// them. The SG_IO readers take the caller's open descriptor of the disk's SCSI generic
// node ("/dev/sgN", opened read-write and non-blocking); the caller closes it.

#include <dirent.h>
#include <scsi/sg.h>
#include <stdint.h>

// Results of the int command readers: 0 or more is the value read.
enum scsi_info_status {
    SCSI_INFO_NOT_PRESENT = -1,     // not in the reply (wrong page, invalid field, reserved value)
    SCSI_INFO_IOCTL_FAILED = -2,    // the SG_IO request itself failed
    SCSI_INFO_CHECK_CONDITION = -3, // the device completed the command with a check condition
    SCSI_INFO_SHORT_DATA = -4,      // fewer bytes arrived than the reader needs
};

#define SCSI_INFO_SENSE_LEN 32

// ---- Platform seams -------------------------------------------------------------------

// One SG_IO request on a descriptor: ioctl(fd, SG_IO, request) by default. The result
// is the ioctl's (negative with errno set on failure).
typedef int (*scsi_sg_io_fn)(int fd, sg_io_hdr_t* request);
extern scsi_sg_io_fn scsi_sg_io;

// One CSMI control code on a descriptor: ioctl(fd, code, buffer) by default.
typedef int (*scsi_csmi_ioctl_fn)(int fd, unsigned long code, void* buffer);
extern scsi_csmi_ioctl_fn scsi_csmi_ioctl;

// ---- Completion check and device lookup ------------------------------------------------

// 0 when the command completed without a check condition, with the bytes delivered
// (transfer length minus residual, 0 for a residual outside 0 .. transfer length) in
// *received; SCSI_INFO_CHECK_CONDITION otherwise, with *received 0. Logs the status
// fields and sense bytes of a check condition under the reader's name.
int process_scsi_completion(const sg_io_hdr_t* request, uint32_t* received, const char* reader);

// SCSI generic name ("sg3") of a SCSI device (host:channel:target:lun); null when none.
char* get_ScsiGeneric(const char* scsiDevice);
// The "size" attribute of the device's block device; 0 when no block device is found,
// all ones when the attribute cannot be read.
uint64_t get_BlockSize(const char* scsiDevice);
// The "size" attribute of a block device given relative to "/sys/devices/".
uint64_t get_PciBlockSize(const char* path);

// scandir filters: block devices ("block:", "sd") and generic nodes ("sg", "scsi_generic:").
int sd_select(const struct dirent* entry);
int generic_select(const struct dirent* entry);

// ---- Identity and VPD ------------------------------------------------------------------

// Standard INQUIRY data: the reply's bytes (additional length + 5) and a terminating
// zero; their count in *length when length is not null. Null on any failure.
unsigned char* get_identify_info(int fd, uint32_t* length);
// Trimmed vendor, product and revision texts of INQUIRY data of `received` bytes; only
// the received part of each field is read. Null for null data or no memory.
char* inq_parse_vendor(const unsigned char* inquiry, uint32_t received);
char* inq_parse_prodID(const unsigned char* inquiry, uint32_t received);
char* inq_parse_rev(const unsigned char* inquiry, uint32_t received, uint32_t fieldLength);
// Peripheral device type; 0 for null or empty data.
int inq_parse_type(const unsigned char* inquiry, uint32_t received);

char* get_unit_sn_from_device_vpd_pg80(int fd);
char* get_unit_sn_from_device_inquiry(int fd);
char* get_unit_sn_from_sysfs_vpd_pg80(const char* scsiDevice);
char* get_unit_sn_from_sysfs_inquiry(const char* scsiDevice);
// 32 upper-case hex digits of the device-identification page of a block device ("sda"),
// or the empty text; never null unless memory runs out.
char* get_durableName_from_block_vpd_pg83(const char* blockDevice);

// 1 solid state, 0 not, or a negative scsi_info_status.
int is_unit_ssd(int fd);
// Medium rotation rate (1: non-rotating) or a negative scsi_info_status.
int get_scsi_disk_medium_rotation_rate(int fd);
int get_unit_speed(int fd);
// Protocol identifier 0 to 15 or a negative scsi_info_status.
int get_scsi_transport_protocol(int fd);

// Plain sysfs attributes of a SCSI device.
uint32_t get_DiskType(const char* scsiDevice); // 0xFFFFFFFF when unreadable
char* get_DiskVendor(const char* scsiDevice);
char* get_DiskModel(const char* scsiDevice);
char* get_sas_DiskRev(const char* scsiDevice);
char* get_DiskState(const char* scsiDevice);
bool is_direct_access_block_device(const char* scsiDevice);

// ---- ATA through the pass-through --------------------------------------------------------

// The received bytes of one page of the Device Statistics log; their count in *received
// (which holds the count even when the copy cannot be allocated). Null on failure.
unsigned char* get_sata_log(int fd, int page, uint32_t* received);
unsigned char* get_sata_statlog(int fd, uint32_t* received); // page 1, general
unsigned char* get_sata_temp(int fd, uint32_t* received);    // page 5, temperature
unsigned char* get_sata_ssdlog(int fd, uint32_t* received);  // page 7, solid state
// 1 when the current (maximum operating) temperature was found in the received bytes of
// a temperature page and stored in *temperature; else 0, *temperature untouched.
int sata_parse_current(const unsigned char* page, uint32_t received, int* temperature);
int sata_parse_mcot(const unsigned char* page, uint32_t received, int* temperature);
int get_sata_ssd_wear(int fd); // 0 to 255; 255 also when unreadable
int get_sata_pwron(int fd);    // power-on hours, -1 when unreadable
char* get_sata_DiskRev(int fd);
// IDENTIFY DEVICE into the caller's buffer of *length bytes (zero-filled first); the
// bytes received in *length. 0, SCSI_INFO_IOCTL_FAILED or SCSI_INFO_CHECK_CONDITION.
int get_ata_identify_device_info(int fd, unsigned char* buffer, uint32_t* length);
unsigned char* get_sata_sct_stat(int fd); // 512 bytes
// Error-log index 0 to 65535, -1 for a log version other than 1, or a negative status.
int get_sata_health(int fd);

// ---- SCSI log pages, capacity and defects ------------------------------------------------

int get_unit_temp(int fd);  // 0 to 254, -1 when not available, or a negative status
int get_sas_health(int fd); // ASC * 256 + ASCQ, -1 for another page, or a negative status
// The temperature log page (page length + 4 bytes); the count in *length when length is
// not null. Null on any failure.
unsigned char* get_sas_temp(int fd, uint32_t* length);
// Temperatures of a temperature page of `length` bytes; 0 when absent.
int sas_parse_current(const unsigned char* page, uint32_t length);
int sas_parse_mcot(const unsigned char* page, uint32_t length);
int get_sas_ssd_wear(int fd);                         // 0 to 255; 255 also for an unexpected page
int get_sas_pwron(int fd);                            // power-on hours, -1 for another page
int is_unit_smart(int fd);                            // 1 or 0, or a negative status
uint64_t get_disk_capacity(int fd);                   // last logical block address; 0 on failure
uint16_t get_defect_data_size(int fd, int selection); // defect descriptors; 0 on failure

// ---- CSMI SAS controller requests --------------------------------------------------------

// The header that opens every CSMI request buffer (host byte order).
typedef struct {
    uint32_t controllerNumber;
    uint32_t length; // bytes of data after the header
    uint32_t returnCode;
    uint32_t timeout; // seconds
    uint16_t direction;
    uint8_t reserved[2];
} csmi_header_t;

#define CSMI_CC_GET_HBA_CONFIG 0xCC770002UL
#define CSMI_CC_GET_SCSI_ADDRESS 0xCC770021UL
#define CSMI_CC_GET_HBA_CONNECTOR 0xCC770024UL
#define CSMI_CC_GET_LOCATION 0xCC770025UL

// Each opens the device node, sends one request and returns the whole request buffer
// (answer included); null on any failure. Controller numbers are counted from the first
// number each function is given.
void* SasGetHbaConfig(uint32_t controller, const char* devicePath);
void* SasGetScsiAddress(uint32_t controller, const char* devicePath, const char* sasAddress);
void* SasGetHbaConnector(uint32_t controller, const char* devicePath);
void* SasGetLocation(uint32_t controller, const char* devicePath, uint8_t hostIndex, uint8_t pathId,
                     uint8_t targetId, uint8_t lun);
// Forgets the four controller-number bases, for tests that need a fresh process state.
void scsi_csmi_reset_bases(void);
