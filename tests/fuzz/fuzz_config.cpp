// Writes the input as the configuration file under a private host root and builds a
// configuration from it; then checks the invariants every configuration keeps.

#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "foundation/zuvConfig.h"

namespace {

std::string g_root;

void setup()
{
    if (!g_root.empty())
        return;
    char tmpl[] = "/tmp/zuvfuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_root = tmpl;
    setenv("ZUV_ROOT", g_root.c_str(), 1);
    for (const char* dir : {"/etc", "/etc/config", "/etc/config/kvo", "/etc/config/kvo/zuv"})
        mkdir((g_root + dir).c_str(), 0700);
    atexit([] {
        unlink((g_root + "/etc/config/kvo/zuv/zuv.conf").c_str());
        for (const char* dir : {"/etc/config/kvo/zuv", "/etc/config/kvo", "/etc/config", "/etc"})
            rmdir((g_root + dir).c_str());
        rmdir(g_root.c_str());
    });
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
    setup();
    {
        std::ofstream out(g_root + "/etc/config/kvo/zuv/zuv.conf",
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
