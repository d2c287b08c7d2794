#pragma once

// Lookups and small text helpers of the storage code.

#include <stdint.h>

#include <string>

#define MAX_STORAGE_HBA_LIST 2
#define MAX_STORAGE_DRIVE_LIST 17

#define STORAGE_DRIVE_MODEL_SIZE 41
#define STORAGE_DRIVE_PART_NUMBER_SIZE 33
#define STORAGE_DRIVE_DESCRIPTION_SIZE 129

// A supported storage controller.
typedef struct {
    uint32_t chipId;  // PCI vendor id | device id << 16; 0 matches any
    uint32_t boardId; // PCI subsystem id; 0 matches any
    const char* shortName;
    uint32_t typeFlags; // 1 chipset SATA RAID, 2 MegaRAID
    const char* description;
} storage_hba_entry_t;

// A supported drive.
typedef struct {
    char model[STORAGE_DRIVE_MODEL_SIZE];
    char partNumber[STORAGE_DRIVE_PART_NUMBER_SIZE];
    char description[STORAGE_DRIVE_DESCRIPTION_SIZE];
} storage_drive_entry_t;

extern const storage_hba_entry_t gStorageHbaList[MAX_STORAGE_HBA_LIST];
extern const storage_drive_entry_t gStorageDriveList[MAX_STORAGE_DRIVE_LIST];

// Description of the first supported controller whose type shares a bit with the mask
// (mask 0: any type) and whose ids match; null when none. *type (when given) gets the
// row's type flags, 0 when no row matches.
const char* getStorageControllerModel(uint32_t chipId, uint32_t boardId, uint8_t mask,
                                      uint8_t* type);
// Part number of the supported drive with exactly this model; "" when none. With a
// buffer (STORAGE_DRIVE_PART_NUMBER_SIZE bytes) the part number is copied there too; the
// buffer is left alone when there is no match.
std::string getDiskPartNumber(const char* model, char* out);
// Greatest common divisor by Euclid.
long compute_gcd(long a, long b);
// The first "/" of the path followed by four hex digits and ":" with more than five
// characters to the end (the PCI domain component); null when none.
char* strstr_pcilocation(char* path);
// Cuts trailing white space in place; returns the first character that is not white space.
char* trim_surrounding_whitespace(char* text);
// Copies count byte-swapped 16-bit words from word first of the IDENTIFY data to dest.
// No terminator is written. Always 0.
int get_ata_string(char* dest, const unsigned char* identify, uint32_t first, uint32_t count);
