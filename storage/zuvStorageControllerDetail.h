#pragma once

// Small helpers the controller base's source files share.

#include <dirent.h>
#include <stdlib.h>

#include <memory>
#include <string>

namespace zuvStorageDetail {

constexpr const char* kTag = "STOR_CTLR";
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
// Paths of sysfs attributes are built in buffers of this size.
constexpr size_t kSysfsPathSize = 256;

// A location counts when it is neither empty nor the text for no location.
inline bool isValidLocation(const std::string& location)
{
    return !location.empty() && location != kNoLocation;
}

// base (at most 255 characters) followed by suffix, the whole bounded to 255 characters.
std::string boundedPath(const std::string& base, const char* suffix);

// The decimal number that directly follows the first `marker` in text; false when the
// marker is missing, no digit follows it or the number does not fit an int.
bool numberAfter(const char* text, const char* marker, int& number);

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
