#pragma once

// Readers of sysfs and procfs pseudo files, scandir filters and small timing helpers.
// Paths are target paths; the readers map them onto the host root. Buffers come from
// malloc and the caller frees them.

#include <dirent.h>
#include <stdint.h>
#include <sys/time.h>

#define SYSFS_ATTR_MAX 4096

// Whole file: its length, its bytes and a NUL.
typedef struct {
    uint32_t length;
    char data[];
} file_data_t;

// Line index over a whole file: free both `file` and the index.
typedef struct {
    uint32_t count;
    file_data_t* file;
    char* lines[];
} file_lines_t;

// Elapsed-time record: the current time and the mark.
typedef struct {
    struct timeval now;
    struct timeval mark;
} etime_t;

// Text of an attribute up to its first line feed (one read of at most 4096 bytes);
// null when the file cannot be read, is empty or starts with a NUL.
char* get_sysfs_str(const char* path);
// Raw bytes of one read of at most 4096 bytes, their count in *length; null when
// nothing was read.
char* get_sysfs_buf(const char* path, uint32_t* length);
// 0 when the file was read (the value scanned with the format), -1 when not.
int _get_sysfs_numeric(const char* path, const char* format, void* value);

// Typed readers: the value, or all ones of the width (-1 for the signed ones) when
// the file cannot be read or its text does not convert.
unsigned long long get_sysfs_llhex(const char* path);
unsigned long get_sysfs_lhex(const char* path); // 0xFFFFFFFF on failure
unsigned int get_sysfs_ihex(const char* path);
unsigned short get_sysfs_shex(const char* path);
unsigned char get_sysfs_chex(const char* path);
unsigned int get_sysfs_uint(const char* path);
unsigned long long get_sysfs_ullong(const char* path);
int get_sysfs_int(const char* path);
long long get_sysfs_llong(const char* path);

// The whole file; null for a null path or a file that cannot be opened.
file_data_t* ReadFile(const char* path);
// The file's lines (line feeds replaced by NULs); text after the last line feed is
// not counted. Null when the file cannot be read.
file_lines_t* ReadFileLines(const char* path);

// scandir filters.
int file_select(const struct dirent* entry);
int pci_select(const struct dirent* entry);
int proc_select(const struct dirent* entry);
int enet_select(const struct dirent* entry);

// Host uptime in hundredths of a second, 0 on failure.
unsigned long uptime(void);
void init_etime(etime_t* et);
// Milliseconds (get_etime) or microseconds (get_uetime) since the mark; the mark moves
// to now.
uint32_t get_etime(etime_t* et);
uint32_t get_uetime(etime_t* et);
// 1-based port number of a network interface on its device, or -1.
int get_nic_port(const char* name);
