/*
 * Bounds sysfs paths, words the serial-change event, picks numbers out of link targets and lists
 * folders for the controller sources.
 */
#include "storage/zuvStorageControllerDetail.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "foundation/zuvHostRoot.h"
#include "hwaccess/utils.h"

namespace zuvStorageDetail {

std::string boundedPath(const std::string& base, const char* suffix)
{
    std::string path = base.substr(0, kSysfsPathSize - 1);
    path += suffix;
    // The suffix can be cut too: a 250-character base with a 10-character suffix makes 260 and
    // loses the last five.
    if (path.size() > kSysfsPathSize - 1)
        path.resize(kSysfsPathSize - 1);
    return path;
}

std::string serialChangeText(const std::string& current, const std::string& lastKnown)
{
    char text[256];
    snprintf(text, sizeof(text),
             "Detected change in disk serial number (Current serial number: %s; Last known serial "
             "number: %s).",
             current.c_str(), lastKnown.c_str());
    return text;
}

bool numberAfter(const char* text, const char* marker, int& number)
{
    const char* at = strstr(text, marker);
    if (at == nullptr)
        return false;
    const char* digits = at + strlen(marker);
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return false;
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*digits)); digits++) {
        value = value * 10 + (*digits - '0');
        // Tested after each digit, so value stays far below the long long limit however many
        // digits follow; number is left untouched.
        if (value > INT_MAX)
            return false;
    }
    number = static_cast<int>(value);
    return true;
}

ScanList::~ScanList()
{
    for (int i = 0; i < m_count; i++)
        free(m_entries[i]);
    free(m_entries);
}

int ScanList::scan(const char* dir)
{
    m_count = scandir(zuvHostRoot::map(dir).c_str(), &m_entries, file_select, alphasort);
    if (m_count < 0) {
        // With a count of zero and no array, the destructor's loop does nothing and free gets a
        // null pointer, which it ignores.
        m_entries = nullptr;
        m_count = 0;
    }
    return m_count;
}

} // namespace zuvStorageDetail
