// Event documents through the client's checks.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/zuvCli.h"
#include "foundation/Logger.h"
#include "tests/support/testRoot.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static zuvtest::TestRoot root;
    root.write("/etc/config/kvo/zuv/zuv.conf",
               "{\"CliMode\": \"inject\", \"LoggingLevel\": \"Error\","
               " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
               " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
    Logger::getInstance();
    // The checks print their verdicts; keep them out of the fuzzer's output.
    if (freopen("/dev/null", "w", stdout) == nullptr)
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    zuvCliParse(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
