// Writes the input as the configuration file under a private host root and builds a
// configuration from it; then checks the invariants every configuration keeps.

#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "foundation/zuvConfig.h"
#include "tests/support/testRoot.h"

namespace {

// The host root lives as long as the process and goes with it.
zuvtest::TestRoot& root()
{
    static zuvtest::TestRoot r;
    return r;
}

bool oneOf(const std::string& v, std::initializer_list<const char*> words)
{
    for (const char* w : words) {
        if (zuvConfig::isEquals(v, w))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    root().write("/etc/config/kvo/zuv/zuv.conf",
                 std::string(reinterpret_cast<const char*>(data), size));
    zuvConfig cfg;
    if (!oneOf(cfg.getZUVLoggingLevel(), {"Info", "Error", "Warning"}))
        abort();
    if (!oneOf(cfg.getTestEventSettings(), {"test", "inject"}))
        abort();
    if (cfg.getZUVLogFileLocation().empty() || cfg.getZUVDebugLogFileLocation().empty())
        abort();
    for (const char* m : {"StorageControllers", "NVMeControllers", "HostOSInfo",
                          "FibreChannelDevices", "EthernetDevices", "GPUDevices"}) {
        if (cfg.getrefreshInterval(m) < 1)
            abort();
    }
    if (cfg.getDoorBellSleepInterval() < 1 || cfg.getInventoryPushIntervalSettings() < 1 ||
        cfg.getInventoryQueryInterval() < 1)
        abort();
    int32_t fault = cfg.getUnhandledExceptionToSimulate();
    if (fault < 1 && fault != 0 && fault != -1)
        abort();
    cfg.isResourceEnabled(1);
    return 0;
}
