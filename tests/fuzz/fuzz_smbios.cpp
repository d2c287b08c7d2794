// Loads the input as an SMBIOS structure table and runs every walk and lookup on it.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hwaccess/smbios.h"

// Sets the SMBIOS globals directly, with a heap copy of the input as the table, then walks the
// records and runs lookups by type, handle, number and bus. A record whose stated length leaves
// the table traps, as does a name or firmware text longer than the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0xFFFF)
        return 0;
    pSMBTables = (uint8_t*)malloc(size ? size : 1);
    if (!pSMBTables)
        return 0;
    memcpy(pSMBTables, data, size);
    // The table length is stored low byte first, 0x1234 as 0x34 then 0x12, which is why larger
    // inputs than 0xFFFF are skipped.
    EPS[0x16] = (uint8_t)size;
    EPS[0x17] = (uint8_t)(size >> 8);
    fSMBiosInited = 1;

    const smb_record_t* rec = nullptr;
    int count = 0;
    while (SmbGetRecord(&rec)) {
        const uint8_t* p = (const uint8_t*)rec;
        if (p < pSMBTables || p + rec->length > pSMBTables + size)
            __builtin_trap();
        // Zero and numbers beyond the record's last string are requested too; strlen needs a
        // terminated, non-null result for each.
        for (int n = 0; n < 256; n++)
            (void)strlen(SmbGetStringByNumber(rec, (uint8_t)n));
        count++;
    }
    (void)SmbGetRecordByType(9, 1, &rec);
    (void)SmbGetRecordByHandle(0x0901, &rec);
    (void)SmbGetRecordByNumber((uint16_t)(count / 2), &rec);
    const uint8_t buses[] = {0, 3, 7, 0xFF};
    for (uint8_t bus : buses) {
        (void)SmbGetPCIslot_bus(bus);
        (void)SmbGetChassisPort(bus, 2, 0);
        const char* name = SmbGetPciName(bus, 0, 0);
        const char* fw = SmbGetFwVer(bus, 2, 0);
        if ((name && strlen(name) > size) || (fw && strlen(fw) > size))
            __builtin_trap();
    }
    DeinitSMBIOS();
    return 0;
}
