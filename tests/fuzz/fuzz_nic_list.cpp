// The NIC-list table as the Ethernet manager reads it (header, rule, rows of ten
// columns) and the two-column lines of the link poll.
#include <stddef.h>
#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/Logger.h"
#include "nic/NICResourceManager.h"
#include "tests/support/testRoot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Log lines go to files under a root of their own, debug lines included.
    static zuvtest::TestRoot root;
    root.write("/etc/config/kvo/zuv/zuv.conf",
               "{\"LoggingLevel\": \"Info\", \"EnableDebugLog\": \"true\","
               " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
               " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
    Logger::getInstance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    std::vector<std::vector<std::string>> rows;
    int rc = NICResourceManager::parseInterfaceList(in, rows);
    if (rc != 0 && rc != -1)
        __builtin_trap();
    for (const auto& row : rows) {
        if (row.size() != 10)
            __builtin_trap();
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        (void)NICResourceManager::splitWords(line);
    return 0;
}
