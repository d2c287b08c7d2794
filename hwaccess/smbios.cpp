#include "hwaccess/smbios.h"

uint8_t EPS[SMB_EPS_SIZE];
uint8_t* pSMBTables = nullptr;
int fSMBiosInited = 0;

int InitSMBIOS(void) { return fSMBiosInited; }
void DeinitSMBIOS(void) {}
int ReinitSMBIOS(void) { return InitSMBIOS(); }
int IsSMBIOSAvailable(void) { return fSMBiosInited; }
uint8_t SmbChecksum(const uint8_t*, uint16_t) { return 0; }
int SmbGetRecord(const smb_record_t**) { return 0; }
int SmbGetRecordByType(uint8_t, uint16_t, const smb_record_t**) { return 0; }
int SmbGetRecordByHandle(uint16_t, const smb_record_t**) { return 0; }
int SmbGetRecordByNumber(uint16_t, const smb_record_t**) { return 0; }
const char* SmbGetStringByNumber(const smb_record_t*, uint8_t) { return ""; }
const smb_record_t* SmbGetPCIslot_rec(uint8_t) { return nullptr; }
const smb_record_t* SmbGetPCIemb_rec(uint8_t, uint8_t, uint8_t) { return nullptr; }
unsigned int SmbGetPCIslot_bus(uint8_t) { return 0; }
unsigned int SmbGetChassisPort(uint8_t, uint8_t, uint8_t) { return 0; }
const char* SmbGetPciName(uint8_t, uint8_t, uint8_t) { return nullptr; }
const char* SmbGetFwVer(uint8_t, uint8_t, uint8_t) { return nullptr; }
int ReadPhysMem(unsigned long, size_t, void*) { return 0; }
int open_file(const char*, int, int*) { return -1; }
int read_buf(int, unsigned long, size_t, void*) { return -1; }
