/*
 * Reads small kernel pseudo files into malloc buffers or numbers, and adds scandir filters plus
 * uptime, elapsed-time and port-number helpers. The attribute readers share one single-read
 * helper, and the numeric ones run its text through a scan; whole files go through a loop that
 * grows its buffer. Paths are mapped onto the host root at the point where a file, folder or link
 * is opened, so callers pass plain target paths and must not map them first. The elapsed-time
 * calls need init_etime to have set the mark.
 */
#include "hwaccess/utils.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/zuvHostRoot.h"

// One read of at most SYSFS_ATTR_MAX bytes; the buffer holds one byte more for a NUL.
// Null when the file cannot be opened or nothing was read.
static char* sysfs_read_once(const char* path, ssize_t* got)
{
    if (!path)
        return nullptr;
    int fd = open(zuvHostRoot::map(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    char* buf = (char*)malloc(SYSFS_ATTR_MAX + 1);
    if (!buf) {
        close(fd);
        return nullptr;
    }
    ssize_t n;
    // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
    // repeated.
    do {
        n = read(fd, buf, SYSFS_ATTR_MAX);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) {
        free(buf);
        return nullptr;
    }
    *got = n;
    return buf;
}

char* get_sysfs_str(const char* path)
{
    ssize_t n = 0;
    char* buf = sysfs_read_once(path, &n);
    if (!buf)
        return nullptr;
    // The buffer shrinks to the bytes read plus a NUL. A failed realloc leaves the old block
    // allocated, so it is freed here.
    char* text = (char*)realloc(buf, (size_t)n + 1);
    if (!text) {
        free(buf);
        return nullptr;
    }
    text[n] = '\0';
    if (text[0] == '\0') {
        free(text);
        return nullptr;
    }
    // A file holding only a line feed passes the check above and gives an empty string, not null.
    char* lf = strchr(text, '\n');
    if (lf)
        *lf = '\0';
    return text;
}

char* get_sysfs_buf(const char* path, uint32_t* length)
{
    ssize_t n = 0;
    char* buf = sysfs_read_once(path, &n);
    if (!buf)
        return nullptr;
    char* raw = (char*)realloc(buf, (size_t)n);
    if (!raw) {
        free(buf);
        return nullptr;
    }
    if (length)
        *length = (uint32_t)n;
    return raw;
}

// The scan result is dropped, so 0 means only that text was read; value must already hold a
// fallback and point to the type the format names.
int _get_sysfs_numeric(const char* path, const char* format, void* value)
{
    char* text = get_sysfs_str(path);
    if (!text)
        return -1;
    errno = 0;
    (void)sscanf(text, format, value);
    free(text);
    return 0;
}

// The value is preset to the failure value, which a scan that converts nothing leaves.
#define SYSFS_TYPED_READER(name, type, format, failure)    \
    type name(const char* path)                            \
    {                                                      \
        type value = (failure);                            \
        if (_get_sysfs_numeric(path, format, &value) != 0) \
            return (failure);                              \
        return value;                                      \
    }

// A file that really holds the failure value, such as -1 for get_sysfs_int, cannot be told from a
// failed read.
SYSFS_TYPED_READER(get_sysfs_llhex, unsigned long long, "%llx", ~0ULL)
SYSFS_TYPED_READER(get_sysfs_lhex, unsigned long, "%lx", 0xFFFFFFFFUL)
SYSFS_TYPED_READER(get_sysfs_ihex, unsigned int, "%x", 0xFFFFFFFFU)
SYSFS_TYPED_READER(get_sysfs_shex, unsigned short, "%hx", (unsigned short)0xFFFF)
SYSFS_TYPED_READER(get_sysfs_chex, unsigned char, "%hhx", (unsigned char)0xFF)
SYSFS_TYPED_READER(get_sysfs_uint, unsigned int, "%u", 0xFFFFFFFFU)
SYSFS_TYPED_READER(get_sysfs_ullong, unsigned long long, "%llu", ~0ULL)
SYSFS_TYPED_READER(get_sysfs_int, int, "%d", -1)
SYSFS_TYPED_READER(get_sysfs_llong, long long, "%lld", -1LL)

#define READFILE_CHUNK 2048

file_data_t* ReadFile(const char* path)
{
    if (!path)
        return nullptr;
    int fd = open(zuvHostRoot::map(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    size_t room = READFILE_CHUNK;
    size_t used = 0;
    // room counts data bytes only; the extra byte keeps space for the closing NUL even when the
    // data fills room.
    file_data_t* file = (file_data_t*)malloc(sizeof(file_data_t) + room + 1);
    if (!file) {
        close(fd);
        return nullptr;
    }
    for (;;) {
        // Keeps a full chunk free before every read. After a short read of 100 bytes, 1948 of 2048
        // remain, so room grows to 4096.
        if (room - used < READFILE_CHUNK) {
            file_data_t* grown =
                (file_data_t*)realloc(file, sizeof(file_data_t) + room + READFILE_CHUNK + 1);
            if (!grown) {
                free(file);
                close(fd);
                return nullptr;
            }
            file = grown;
            room += READFILE_CHUNK;
        }
        ssize_t n = read(fd, file->data + used, READFILE_CHUNK);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            free(file);
            close(fd);
            return nullptr;
        }
        // Only a read of 0 marks the end, so no file size is needed up front. An empty file gives
        // length 0, not null.
        if (n == 0)
            break;
        used += (size_t)n;
        // The length word is 32 bits wide; a file that would not fit is refused.
        if (used > 0xFFFFFFF0UL) {
            free(file);
            close(fd);
            return nullptr;
        }
    }
    close(fd);
    file->length = (uint32_t)used;
    file->data[used] = '\0';
    return file;
}

file_lines_t* ReadFileLines(const char* path)
{
    file_data_t* file = ReadFile(path);
    if (!file)
        return nullptr;
    uint32_t count = 0;
    for (uint32_t i = 0; i < file->length; i++)
        if (file->data[i] == '\n')
            count++;
    // For the text "a\nb\nc" the count is 2, and "c" stays in the data without an entry.
    file_lines_t* index = (file_lines_t*)malloc(sizeof(file_lines_t) + count * sizeof(char*));
    if (!index) {
        free(file);
        return nullptr;
    }
    index->count = count;
    // The entries point into the file's data, so the file must live as long as the index.
    index->file = file;
    // Each line starts right after the NUL that replaced the previous line's line feed,
    // so a NUL inside a line does not shift the lines after it.
    uint32_t line = 0;
    char* start = file->data;
    for (uint32_t i = 0; i < file->length; i++) {
        if (file->data[i] == '\n') {
            file->data[i] = '\0';
            index->lines[line++] = start;
            start = file->data + i + 1;
        }
    }
    return index;
}

int file_select(const struct dirent* entry)
{
    return strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0;
}

// All four fields must convert, as in 0000:03:00.0. Text after the function digit is not looked
// at.
int pci_select(const struct dirent* entry)
{
    unsigned short domain;
    unsigned char bus, dev, fn;
    return sscanf(entry->d_name, "%4hx:%2hhx:%2hhx.%1hhx", &domain, &bus, &dev, &fn) == 4;
}

// Process folders in /proc are numbers without a leading zero, so the first character decides.
int proc_select(const struct dirent* entry)
{
    return entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
}

// An Ethernet address is 6 bytes long. An unreadable addr_len reads as -1, which drops the entry.
int enet_select(const struct dirent* entry)
{
    if (!file_select(entry))
        return 0;
    std::string path = std::string("/sys/class/net/") + entry->d_name + "/addr_len";
    return get_sysfs_int(path.c_str()) == 6;
}

unsigned long uptime(void)
{
    FILE* f = fopen(zuvHostRoot::map("/proc/uptime").c_str(), "re");
    if (!f)
        return 0;
    long secs = 0, hundredths = 0;
    int got = fscanf(f, "%ld.%ld", &secs, &hundredths);
    fclose(f);
    if (got != 2)
        return 0;
    // The kernel prints two decimals, so the second number is hundredths: 5.07 scans as 5 and 7
    // and gives 507.
    return (unsigned long)secs * 100UL + (unsigned long)hundredths;
}

void init_etime(etime_t* et)
{
    gettimeofday(&et->mark, nullptr);
}

// Time since the mark as seconds and microseconds; the mark moves to now.
static void etime_step(etime_t* et, long* secs, long* usecs)
{
    gettimeofday(&et->now, nullptr);
    *secs = (long)(et->now.tv_sec - et->mark.tv_sec);
    *usecs = (long)(et->now.tv_usec - et->mark.tv_usec);
    // Borrows a second when the microseconds went below the mark's: 10.900000 to 12.100000 gives 2
    // and -800000, then 1 and 200000.
    if (*usecs < 0) {
        *secs -= 1;
        *usecs += 1000000;
    }
    et->mark = et->now;
}

// The part below a millisecond is cut off and, as the mark moves, not carried into the next call.
uint32_t get_etime(etime_t* et)
{
    long secs, usecs;
    etime_step(et, &secs, &usecs);
    return (uint32_t)(secs * 1000 + usecs / 1000);
}

// The 32-bit result wraps after about 71 minutes between calls.
uint32_t get_uetime(etime_t* et)
{
    long secs, usecs;
    etime_step(et, &secs, &usecs);
    return (uint32_t)(secs * 1000000 + usecs);
}

int get_nic_port(const char* name)
{
    if (!name)
        return -1;
    char path[255];
    snprintf(path, sizeof(path), "/sys/class/net/%s/device/net", name);
    struct dirent** list = nullptr;
    // The port is the interface's place in the sorted folder, so the filter must drop the dot
    // entries or they would shift it.
    int n = scandir(zuvHostRoot::map(path).c_str(), &list, file_select, alphasort);
    if (n <= 0) {
        free(list);
        return -1;
    }
    int port = -1;
    for (int i = 0; i < n; i++) {
        if (strcmp(list[i]->d_name, name) == 0)
            port = i + 1;
        free(list[i]);
    }
    free(list);

    // First place is also what an interface alone in its folder gets, as when each port is its own
    // PCI function. The function digit then decides: a link ending in 03:00.1 gives port 2.
    if (port == 1) {
        char device[255];
        snprintf(device, sizeof(device), "/sys/class/net/%s/device", name);
        char link[1025];
        // readlink adds no NUL; reading at most 1024 characters leaves room for the one set below.
        ssize_t len = readlink(zuvHostRoot::map(device).c_str(), link, 1024);
        if (len > 0) {
            link[len] = '\0';
            // The link ends in the PCI address; its last character is the function.
            port = (link[len - 1] - '0') + 1;
        }
    }
    return port;
}
