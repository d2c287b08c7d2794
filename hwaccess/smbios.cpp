/*
 * Locates the SMBIOS entry point, copies the structure table it describes into heap memory and
 * answers record, string and PCI questions from that copy. InitSMBIOS takes the address from an
 * EFI system table or, when none opens, scans the BIOS area, then reads both pieces through
 * ReadPhysMem. The lookups walk the copy with SmbGetRecord, which relies on record_end to keep
 * each step inside the table. Records handed out point into the copy, so DeinitSMBIOS or a
 * successful reload leaves them dangling.
 */
#include "hwaccess/smbios.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"

// Keeps its old bytes after DeinitSMBIOS; table_length looks at pSMBTables first, so they are not
// used without a table.
uint8_t EPS[SMB_EPS_SIZE];
uint8_t* pSMBTables = nullptr;
int fSMBiosInited = 0;

namespace {

constexpr const char* kDevMem = "/dev/mem";
constexpr const char* kEfiSystabs[] = {"/sys/firmware/efi/systab", "/proc/efi/systab"};
constexpr int kOpenAttempts = 6;
constexpr std::chrono::seconds kOpenPause(5);
// Enough for the 31-byte entry point, and small enough that the scan loop in InitSMBIOS tests
// offset 0 only.
constexpr size_t kEfiEntryRead = 32;
constexpr size_t kEpsLengthOffset = 5;
constexpr size_t kTableLengthOffset = 0x16;
constexpr size_t kTableAddressOffset = 0x18;

constexpr uint8_t kTypeSlot = 9;
constexpr uint8_t kTypeOnboard = 41;
constexpr uint8_t kTypeOemDevice = 203;
constexpr uint8_t kTypeOemFirmware = 240;

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: bytes 34h
// 12h give 0x1234.
uint16_t le16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

uint32_t le32(const uint8_t* p)
{
    // The casts come before the shifts: a byte of 80h or more shifted by 24 would overflow a plain
    // int.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The single bound for every walk; a null table counts as empty, which makes the lookups fail
// without checks of their own.
size_t table_length()
{
    return pSMBTables ? le16(&EPS[kTableLengthOffset]) : 0;
}

// Offset just past the record at off (its formatted area and string set with the
// closing pair of NULs), or 0 when the record does not lie whole inside the table.
size_t record_end(size_t off)
{
    size_t len = table_length();
    // off is compared first because len - off would wrap around for an offset past the end.
    if (off >= len || len - off < sizeof(smb_record_t))
        return 0;
    size_t formatted = pSMBTables[off + 1];
    // A length below the 4-byte header would put the string search inside the header, so such a
    // record ends the walk.
    if (formatted < sizeof(smb_record_t) || len - off < formatted)
        return 0;
    // Starts right behind the formatted area, because a record without strings has its two NULs
    // there. A 4-byte record at 0 with the one string "AB" has NULs at 6 and 7, giving 8.
    for (size_t i = off + formatted; i + 1 < len; i++) {
        if (pSMBTables[i] == 0 && pSMBTables[i + 1] == 0)
            return i + 2;
    }
    return 0;
}

// Shorter records simply lack the later fields, so each read is checked against the record's own
// length. The record must come from the walk, which has proved that its formatted area lies in the
// table.
bool field_byte(const smb_record_t* rec, size_t at, uint8_t* value)
{
    if (at >= rec->length)
        return false;
    *value = ((const uint8_t*)rec)[at];
    return true;
}

bool field_word(const smb_record_t* rec, size_t at, uint16_t* value)
{
    // Both bytes must fit: with length 0Bh, offset 09h is accepted and 0Ah is not. The test for 2
    // keeps the subtraction from wrapping.
    if (rec->length < 2 || at > (size_t)rec->length - 2)
        return false;
    *value = le16((const uint8_t*)rec + at);
    return true;
}

// First record of the type whose 16-bit field at `at` equals value, or null. One walk
// finds the same record as asking for the type's records by index in turn.
const smb_record_t* record_by_word(uint8_t type, size_t at, uint16_t value)
{
    const smb_record_t* rec = nullptr;
    while (SmbGetRecord(&rec)) {
        uint16_t w;
        // The order matters: w holds a value only after field_word succeeds.
        if (rec->type == type && field_word(rec, at, &w) && w == value)
            return rec;
    }
    return nullptr;
}

// The slot record of the bus, else the onboard-device record; null without one or
// when its handle is 0. Then its first OEM device record.
const smb_record_t* oem_device_record(uint8_t bus, uint8_t device, uint8_t function)
{
    // A slot is matched by bus alone; device and function count only for the onboard fallback.
    const smb_record_t* rec = SmbGetPCIslot_rec(bus);
    if (!rec)
        rec = SmbGetPCIemb_rec(bus, device, function);
    if (!rec || rec->handle == 0)
        return nullptr;
    // The OEM record points back to its device by holding that record's handle in the word at
    // offset 4.
    return record_by_word(kTypeOemDevice, 0x04, rec->handle);
}

// Null means the record is too short to have the field; a string number of 0, or one not in the
// set, gives "" instead.
const char* string_at(const smb_record_t* rec, size_t at)
{
    uint8_t number;
    if (!field_byte(rec, at, &number))
        return nullptr;
    return SmbGetStringByNumber(rec, number);
}

// Physical address of the entry point from an EFI system table: 1 with *address,
// 0 when the table has no "SMBIOS" line, -1 when no table opens.
int efi_smbios_address(unsigned long* address)
{
    // The first table that opens decides the result, even without the wanted line; the second path
    // is tried only when the first cannot be opened.
    for (const char* path : kEfiSystabs) {
        FILE* f = fopen(zuvHostRoot::map(path).c_str(), "re");
        if (!f)
            continue;
        char line[63];
        int found = 0;
        while (fgets(line, sizeof(line), f)) {
            char* eq = strchr(line, '=');
            if (!eq)
                continue;
            *eq = '\0';
            // The whole key must match, so a longer key such as "SMBIOS3" is passed over. Base 0
            // lets strtoul accept the 0x prefix: "SMBIOS=0xf0480" gives 0xF0480.
            if (strcmp(line, "SMBIOS") == 0) {
                *address = strtoul(eq + 1, nullptr, 0);
                found = 1;
                break;
            }
        }
        fclose(f);
        return found;
    }
    return -1;
}

} // namespace

int open_file(const char* path, int flags, int* fd)
{
    std::string mapped = zuvHostRoot::map(path);
    // Any open error is retried, a missing file included, so a failure costs five pauses, 25 s
    // before scaling. The caller's *fd stays untouched then.
    for (int attempt = 0; attempt < kOpenAttempts; attempt++) {
        if (attempt > 0)
            std::this_thread::sleep_for(zuvTestHook::scaled(kOpenPause));
        int f = open(mapped.c_str(), flags | O_CLOEXEC);
        if (f >= 0) {
            *fd = f;
            return 0;
        }
    }
    fprintf(stderr, "ERROR: Failed to open %s\n", path);
    return -1;
}

int read_buf(int fd, unsigned long address, size_t length, void* buffer)
{
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0)
        page = 4096;
    // mmap needs a page-aligned offset. With 4096-byte pages, address 0xF0010 gives base 0xF0000
    // and lead 0x10, and the copy starts at lead.
    unsigned long base = address - (address % (unsigned long)page);
    size_t lead = (size_t)(address - base);
    // Rejects a length of 0, which mmap refuses, and sums that would wrap, so the additions below
    // cannot overflow.
    bool fits = length > 0 && length <= SIZE_MAX - lead && address <= ULONG_MAX - length;
    // An image in a regular file is mapped only where it has bytes: touching a page
    // past its end would raise SIGBUS.
    struct stat st;
    if (fits && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        fits = st.st_size >= 0 && address + length <= (unsigned long)st.st_size;
    void* map = MAP_FAILED;
    if (fits)
        map = mmap(nullptr, lead + length, PROT_READ, MAP_SHARED, fd, (off_t)base);
    if (map == MAP_FAILED) {
        fprintf(stderr, "ERROR: Failed to map 0x%lx 0x%lx\n", address, (unsigned long)length);
        return -1;
    }
    memcpy(buffer, (const uint8_t*)map + lead, length);
    munmap(map, lead + length);
    return 0;
}

// Opens and closes the device on each call, so a full load does it twice, and turns the 0 or -1 of
// the helpers into 1 or 0.
int ReadPhysMem(unsigned long address, size_t length, void* buffer)
{
    int fd = -1;
    if (open_file(kDevMem, O_RDONLY, &fd) != 0)
        return 0;
    int rc = read_buf(fd, address, length, buffer);
    close(fd);
    return rc == 0 ? 1 : 0;
}

uint8_t SmbChecksum(const uint8_t* bytes, uint16_t length)
{
    // The sum wraps at 256, so bytes F0h and 10h add up to 0.
    uint8_t sum = 0;
    for (uint16_t i = 0; i < length; i++)
        sum = (uint8_t)(sum + bytes[i]);
    return sum;
}

int InitSMBIOS(void)
{
    uint8_t* work = (uint8_t*)malloc(SMB_SCAN_SIZE);
    // The failure paths return the current flag because a table loaded earlier is still in place
    // and usable.
    if (!work)
        return fSMBiosInited;
    unsigned long address = SMB_SCAN_BASE;
    size_t length = SMB_SCAN_SIZE;
    int efi = efi_smbios_address(&address);
    // An EFI table without the line ends the attempt with no scan. The 0 describes this call only:
    // an earlier table and its flag stay.
    if (efi == 0) {
        free(work);
        return 0;
    }
    if (efi == 1)
        length = kEfiEntryRead;
    if (!ReadPhysMem(address, length, work)) {
        free(work);
        return fSMBiosInited;
    }
    const uint8_t* eps = nullptr;
    // Entry points are looked for at 16-byte steps; the last offset tried in the 64 KB area is
    // 0xFFE0, where 31 bytes still fit.
    for (size_t off = 0; off + SMB_EPS_SIZE <= length; off += 16) {
        const uint8_t* p = work + off;
        if (memcmp(p, "_SM_", 4) != 0)
            continue;
        // The checksum covers the length the entry point claims: only one that fits
        // in what was read is taken.
        uint8_t epsLength = p[kEpsLengthOffset];
        if (epsLength > length - off || SmbChecksum(p, epsLength) != 0)
            continue;
        // Major and minor version are compared as one number: 2.0 gives 0x0200 and is skipped, 2.1
        // gives 0x0201 and is taken.
        if (p[6] * 256 + p[7] <= 0x0200)
            continue;
        eps = p;
        break;
    }
    if (!eps) {
        free(work);
        return fSMBiosInited;
    }
    // The entry point describes the table copy, so both are replaced together: a
    // loaded table stays with its own entry point when the new table cannot be read.
    uint8_t found[SMB_EPS_SIZE];
    // eps points into work, so the bytes are saved before work is freed.
    memcpy(found, eps, SMB_EPS_SIZE);
    free(work);

    size_t tableLength = le16(&found[kTableLengthOffset]);
    unsigned long tableAddress = le32(&found[kTableAddressOffset]);
    // malloc(0) may return null, which would look like lack of memory; an empty table is refused
    // by read_buf instead.
    uint8_t* table = (uint8_t*)malloc(tableLength ? tableLength : 1);
    if (!table)
        return fSMBiosInited;
    if (!ReadPhysMem(tableAddress, tableLength, table)) {
        free(table);
        return fSMBiosInited;
    }
    // Nothing can fail from here on, so entry point, table and flag change together.
    memcpy(EPS, found, SMB_EPS_SIZE);
    free(pSMBTables);
    pSMBTables = table;
    fSMBiosInited = 1;
    return 1;
}

void DeinitSMBIOS(void)
{
    fSMBiosInited = 0;
    free(pSMBTables);
    pSMBTables = nullptr;
}

int ReinitSMBIOS(void)
{
    // Dropping the old table first means that a failed reload leaves nothing loaded, unlike a
    // plain InitSMBIOS.
    if (fSMBiosInited)
        DeinitSMBIOS();
    return InitSMBIOS();
}

int IsSMBIOSAvailable(void)
{
    return fSMBiosInited;
}

// The caller's pointer is the only cursor, so several walks can run side by side. The end comes
// from the table length and record_end; the record's type is not looked at.
int SmbGetRecord(const smb_record_t** record)
{
    if (!record)
        return 0;
    size_t next = 0;
    if (*record) {
        const uint8_t* p = (const uint8_t*)*record;
        size_t len = table_length();
        // Refuses a pointer outside the present copy before an offset is computed from it.
        if (!pSMBTables || p < pSMBTables || p >= pSMBTables + len)
            return 0;
        next = record_end((size_t)(p - pSMBTables));
        if (next == 0)
            return 0;
    }
    // The next record must lie whole in the table too. At the end *record keeps the last record
    // rather than becoming null.
    if (record_end(next) == 0)
        return 0;
    *record = (const smb_record_t*)(pSMBTables + next);
    return 1;
}

int SmbGetRecordByType(uint8_t type, uint16_t index, const smb_record_t** record)
{
    const smb_record_t* rec = nullptr;
    while (SmbGetRecord(&rec)) {
        if (rec->type != type)
            continue;
        // index drops only on records of the wanted type, so index 1 gives the second of them.
        if (index == 0) {
            *record = rec;
            return 1;
        }
        index--;
    }
    return 0;
}

int SmbGetRecordByHandle(uint16_t handle, const smb_record_t** record)
{
    const smb_record_t* rec = nullptr;
    while (SmbGetRecord(&rec)) {
        if (rec->handle == handle) {
            *record = rec;
            return 1;
        }
    }
    return 0;
}

int SmbGetRecordByNumber(uint16_t number, const smb_record_t** record)
{
    const smb_record_t* rec = nullptr;
    while (SmbGetRecord(&rec)) {
        if (number == 0) {
            *record = rec;
            return 1;
        }
        number--;
    }
    return 0;
}

const char* SmbGetStringByNumber(const smb_record_t* record, uint8_t number)
{
    if (!record || number == 0 || !pSMBTables)
        return "";
    const uint8_t* start = (const uint8_t*)record;
    size_t len = table_length();
    if (start < pSMBTables || start >= pSMBTables + len)
        return "";
    size_t end = record_end((size_t)(start - pSMBTables));
    if (end == 0)
        return "";
    // The string set runs to the closing pair of NULs; an empty string at a string's
    // place ends it.
    const char* s = (const char*)start + record->length;
    // Points at the second closing NUL. For a 4-byte record at 0 holding "AB", end is 8 and setEnd
    // 7, where s lands after that string, so the loop stops.
    const char* setEnd = (const char*)pSMBTables + end - 1;
    for (uint8_t i = 1; s < setEnd && *s; i++) {
        if (i == number)
            return s;
        s += strlen(s) + 1;
    }
    return "";
}

const smb_record_t* SmbGetPCIslot_rec(uint8_t bus)
{
    const smb_record_t* rec = nullptr;
    while (SmbGetRecord(&rec)) {
        uint8_t b;
        // The bus number is at 0Fh, so slot records shorter than 16 bytes are passed over.
        if (rec->type == kTypeSlot && field_byte(rec, 0x0F, &b) && b == bus)
            return rec;
    }
    return nullptr;
}

const smb_record_t* SmbGetPCIemb_rec(uint8_t bus, uint8_t device, uint8_t function)
{
    const smb_record_t* rec = nullptr;
    while (SmbGetRecord(&rec)) {
        uint8_t b, df;
        // The byte at 0Ah packs the device in its upper five bits and the function in the lower
        // three: FAh is device 31, function 2.
        if (rec->type == kTypeOnboard && field_byte(rec, 0x09, &b) && field_byte(rec, 0x0A, &df) &&
            b == bus && (df >> 3) == device && (df & 7) == function)
            return rec;
    }
    return nullptr;
}

unsigned int SmbGetPCIslot_bus(uint8_t bus)
{
    const smb_record_t* rec = SmbGetPCIslot_rec(bus);
    uint16_t id;
    // A stored id of 0 cannot be told from a missing record or field.
    if (!rec || !field_word(rec, 0x09, &id))
        return 0;
    return id;
}

unsigned int SmbGetChassisPort(uint8_t bus, uint8_t device, uint8_t function)
{
    const smb_record_t* rec = SmbGetPCIemb_rec(bus, device, function);
    uint8_t instance;
    if (!rec || !field_byte(rec, 0x06, &instance))
        return 0;
    return instance & 7;
}

const char* SmbGetPciName(uint8_t bus, uint8_t device, uint8_t function)
{
    const smb_record_t* oem = oem_device_record(bus, device, function);
    return oem ? string_at(oem, 0x1E) : nullptr;
}

const char* SmbGetFwVer(uint8_t bus, uint8_t device, uint8_t function)
{
    const smb_record_t* oem = oem_device_record(bus, device, function);
    if (!oem || oem->handle == 0)
        return nullptr;
    // Second link of the chain: the slot or onboard handle leads to a type 203 record, whose own
    // handle leads to the type 240 record holding the version string.
    const smb_record_t* fw = record_by_word(kTypeOemFirmware, 0x04, oem->handle);
    return fw ? string_at(fw, 0x0A) : nullptr;
}
