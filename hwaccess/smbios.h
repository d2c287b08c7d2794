#pragma once

// SMBIOS 2.x access: the entry point, a copy of the structure table read through
// "/dev/mem", a walk of its records and the PCI slot and onboard-device questions
// answered from them. Global, unprotected state: loading and unloading must not
// overlap with lookups.

#include <stddef.h>
#include <stdint.h>

#define SMB_EPS_SIZE 31
#define SMB_SCAN_SIZE 0x10000
#define SMB_SCAN_BASE 0xF0000UL

// Every record starts with this header; its formatted area (length bytes from the
// start) and its string set follow.
typedef struct __attribute__((packed)) {
    uint8_t type;
    uint8_t length;
    uint16_t handle;
} smb_record_t;

// Copy of the entry point: table length at offset 16h, table address at 18h.
extern uint8_t EPS[SMB_EPS_SIZE];
// Copy of the structure table, null when not loaded.
extern uint8_t* pSMBTables;
// 1 after a successful load.
extern int fSMBiosInited;

// 1 when the table was loaded; otherwise the current flag, or 0 when an EFI system
// table has no "SMBIOS" line.
int InitSMBIOS(void);
void DeinitSMBIOS(void);
int ReinitSMBIOS(void);
int IsSMBIOSAvailable(void);

// Sum of the bytes modulo 256; 0 for a valid structure.
uint8_t SmbChecksum(const uint8_t* bytes, uint16_t length);

// 1 with the next record in *record (the first when *record is null), 0 at the end.
int SmbGetRecord(const smb_record_t** record);
// 1 with the index-th record of the type (from 0) in *record, else 0.
int SmbGetRecordByType(uint8_t type, uint16_t index, const smb_record_t** record);
int SmbGetRecordByHandle(uint16_t handle, const smb_record_t** record);
// 1 with the number-th record of the table (from 0), else 0.
int SmbGetRecordByNumber(uint16_t number, const smb_record_t** record);
// The record's string of that number; "" for 0 and for a number the set does not hold.
const char* SmbGetStringByNumber(const smb_record_t* record, uint8_t number);

// First System Slots record of the bus, or null.
const smb_record_t* SmbGetPCIslot_rec(uint8_t bus);
// First Onboard Devices Extended Information record of bus, device and function, or null.
const smb_record_t* SmbGetPCIemb_rec(uint8_t bus, uint8_t device, uint8_t function);
// Slot id of the bus's first System Slots record, 0 when none.
unsigned int SmbGetPCIslot_bus(uint8_t bus);
// Device type instance (low 3 bits) of the onboard device, 0 when none.
unsigned int SmbGetChassisPort(uint8_t bus, uint8_t device, uint8_t function);
// Device name and firmware version from the maker's OEM records, or null.
const char* SmbGetPciName(uint8_t bus, uint8_t device, uint8_t function);
const char* SmbGetFwVer(uint8_t bus, uint8_t device, uint8_t function);

// Copies length bytes of physical memory at address through "/dev/mem": 1 when copied,
// 0 on failure.
int ReadPhysMem(unsigned long address, size_t length, void* buffer);
// Opens the (target) path, up to six attempts 5 s apart: 0 with *fd set, -1 after the
// last failure.
int open_file(const char* path, int flags, int* fd);
// Maps the pages covering the range, copies it out and unmaps: 0, or -1 when the range
// could not be mapped.
int read_buf(int fd, unsigned long address, size_t length, void* buffer);
