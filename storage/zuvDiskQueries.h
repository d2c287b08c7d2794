#pragma once

// The disk queries a generic controller asks while it discovers drives and checks their
// status, gathered in one table so that a test can script every reply and watch every
// descriptor that is opened and closed. The default table holds the real functions of
// hwaccess/scsi_info.h; the device node is opened through the host root.

#include <stdint.h>

struct zuvDiskQueries {
    // The disk's SCSI generic node: open(path, flags) on the mapped path (close-on-exec
    // added), close(fd).
    int (*openDevice)(const char* path, int flags);
    int (*closeDevice)(int fd);

    // By SCSI device name (host:channel:target:lun).
    char* (*getScsiGeneric)(const char* scsiDevice);
    char* (*getDiskModel)(const char* scsiDevice);
    char* (*getDiskVendor)(const char* scsiDevice);
    char* (*getDiskRevision)(const char* scsiDevice);
    bool (*isDirectAccessBlockDevice)(const char* scsiDevice);
    char* (*getSerialFromSysfsVpdPage80)(const char* scsiDevice);
    char* (*getSerialFromSysfsInquiry)(const char* scsiDevice);
    uint64_t (*getBlockSize)(const char* scsiDevice);

    // By open descriptor.
    int (*getTransportProtocol)(int fd);
    int (*getAtaIdentifyDeviceInfo)(int fd, unsigned char* buffer, uint32_t* length);
    int (*getMediumRotationRate)(int fd);
    int (*getSasSsdWear)(int fd);
    unsigned char* (*getSasTemperaturePage)(int fd, uint32_t* length);
    int (*getUnitTemperature)(int fd);
    int (*getSasHealth)(int fd);
    int (*getSataSsdWear)(int fd);
    unsigned char* (*getSataTemperaturePage)(int fd, uint32_t* received);
    int (*getSataHealth)(int fd);
};

// The real queries.
extern const zuvDiskQueries zuvDefaultDiskQueries;
