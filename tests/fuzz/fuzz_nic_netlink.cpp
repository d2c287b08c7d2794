// Link notifications as the netlink link monitor walks them, and the "Name: value"
// lines of the adapter readers' tool output with the names and addresses they check.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <climits>
#include <memory>
#include <string>

#include "nic/NICEventMonitor.h"
#include "nic/NICPhysicalAdapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > INT_MAX)
        return 0;
    // An exact-size copy: a read past the received bytes is caught.
    std::unique_ptr<char[]> datagram(new char[size ? size : 1]);
    if (size)
        memcpy(datagram.get(), data, size);
    size_t calls = 0;
    NICEventMonitor::forEachLinkMessage(datagram.get(), static_cast<int>(size),
                                        [&](int, unsigned) { ++calls; });
    // Each message handled holds at least a header and a link part.
    if (calls * 32 > size)
        __builtin_trap();

    std::string text(reinterpret_cast<const char*>(data), size);
    std::string value = NICPhysicalAdapter::cutToolValue(text);
    if (value.size() > text.size())
        __builtin_trap();
    std::string line = text.substr(0, text.find('\n'));
    if (NICPhysicalAdapter::isPathAndIoctlSafeInterfaceName(line) &&
        line.find('/') != std::string::npos)
        __builtin_trap();
    if (NICPhysicalAdapter::isValidPciAddress(line) &&
        line.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
        __builtin_trap();
    return 0;
}
