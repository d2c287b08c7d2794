#pragma once

// Small helpers the controller base's source files share.

#include <dirent.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "storage/zuvDiskQueries.h"

namespace zuvStorageDetail {

constexpr const char* kTag = "STOR_CTLR";
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
// Paths of sysfs attributes are built in buffers of this size.
constexpr size_t kSysfsPathSize = 256;

// base (at most 255 characters) followed by suffix, the whole bounded to 255 characters.
std::string boundedPath(const std::string& base, const char* suffix);

// The decimal number that directly follows the first `marker` in text; false when the
// marker is missing, no digit follows it or the number does not fit an int.
bool numberAfter(const char* text, const char* marker, int& number);

// The event text of a drive whose serial number is no longer the one last known, cut
// to 255 characters like every drive event text.
std::string serialChangeText(const std::string& current, const std::string& lastKnown);

// A drive's open generic node, closed through the query table when the holder is done
// with it or goes; -1 holds nothing.
class DriveHandle {
public:
    explicit DriveHandle(const zuvDiskQueries& queries, int fd = -1) : m_queries(queries), m_fd(fd)
    {
    }
    ~DriveHandle() { close(); }
    DriveHandle(const DriveHandle&) = delete;
    DriveHandle& operator=(const DriveHandle&) = delete;
    void hold(int fd)
    {
        close();
        m_fd = fd;
    }
    void close()
    {
        if (m_fd >= 0)
            m_queries.closeDevice(m_fd);
        m_fd = -1;
    }

private:
    const zuvDiskQueries& m_queries;
    int m_fd;
};

// A scandir listing of a folder under the host root, every entry but "." and "..",
// sorted by name; released with its entries. A failed listing has no entries.
class ScanList {
public:
    ScanList() = default;
    ~ScanList();
    ScanList(const ScanList&) = delete;
    ScanList& operator=(const ScanList&) = delete;
    int scan(const char* dir);
    const char* name(int i) const { return m_entries[i]->d_name; }

private:
    struct dirent** m_entries = nullptr;
    int m_count = 0;
};

// A malloc'ed text or buffer of the hardware access layer, freed with its owner.
template <typename T> using MallocPtr = std::unique_ptr<T, decltype(&free)>;
template <typename T> MallocPtr<T> owned(T* pointer)
{
    return MallocPtr<T>(pointer, free);
}

} // namespace zuvStorageDetail
