// The adapter details as the per-adapter discovery reads them: the "Firmware
// Version" and "Cable " lines, the link text and the speed column.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "foundation/Logger.h"
#include "nic/NICPhysicalAdapter.h"
#include "tests/support/testRoot.h"

// Setup gives the logger a configuration under a private root with debug lines enabled, then each
// input is parsed as if it were tool output. The cable text that one parser extracts is passed on
// to the link classification, while the first line alone serves as link text, speed column and
// interface name. A status or speed outside its allowed range traps.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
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
    std::string output(reinterpret_cast<const char*>(data), size);
    std::string firmware;
    (void)NICPhysicalAdapter::parseFirmwareOutput(output, firmware);
    std::string cable;
    (void)NICPhysicalAdapter::parseCableOutput(output, cable);
    // Without a newline, find returns npos and the whole input becomes the link text.
    std::string link = output.substr(0, output.find('\n'));
    int status = NICPhysicalAdapter::classifyLink(link, cable);
    if (status < 1 || status > 4)
        __builtin_trap();
    bool ok = false;
    // A speed returned with ok false must be exactly 0, and a negative one is never acceptable.
    int speed = NICPhysicalAdapter::parseSpeed(link, ok);
    if (speed < 0 || (!ok && speed != 0))
        __builtin_trap();
    (void)NICPhysicalAdapter::isShellSafeInterfaceName(link);
    (void)NICPhysicalAdapter().getPartNumValue(output);
    return 0;
}
