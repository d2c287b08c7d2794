#include "foundation/zuvConfig.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testRoot.h"

namespace {

constexpr const char* kConf = "/etc/config/kvo/zuv/zuv.conf";
const char* const kModules[] = {"StorageControllers",  "NVMeControllers", "HostOSInfo",
                                "FibreChannelDevices", "EthernetDevices", "GPUDevices"};

// A configuration file with one member under test and a second member, so that the
// file is never too small to be used.
std::string withMember(const std::string& name, const std::string& json)
{
    return "{\"" + name + "\": " + json + ", \"CliMode\": \"test\"}";
}

std::vector<bool> enabledIds(zuvConfig& c)
{
    std::vector<bool> ids;
    for (int id = 0; id <= 5; ++id)
        ids.push_back(c.isResourceEnabled(id));
    return ids;
}

} // namespace

TEST(ZuvConfig, UnusableFileAppliesEveryDefault)
{
    zuvtest::TestRoot root;
    std::string deep(5000, '[');
    const struct {
        const char* what;
        bool writeFile;
        std::string content;
    } cases[] = {
        {"no file", false, ""},
        {"one member only", true, "{\"LoggingLevel\": \"Info\"}"},
        {"empty object", true, "{}"},
        {"unparsable", true, "{\"LoggingLevel\": \"Info\", "},
        {"not an object", true, "[\"LoggingLevel\", \"Info\"]"},
        {"a bare number", true, "42"},
        {"nesting beyond the reader's limit", true, "{\"a\": 1, \"b\": " + deep + "}"},
        {"empty file", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.writeFile)
            root.write(kConf, c.content);
        zuvConfig cfg;
        EXPECT_TRUE(zuvConfig::isDefaultSettingsApplied());
        for (const char* m : kModules)
            EXPECT_EQ(30, cfg.getrefreshInterval(m)) << m;
        EXPECT_EQ(0, cfg.getUnhandledExceptionToSimulate());
        EXPECT_EQ("Warning", cfg.getZUVLoggingLevel());
        EXPECT_EQ("test", cfg.getTestEventSettings());
        EXPECT_EQ("syslog", cfg.getZUVLogFileLocation());
        EXPECT_EQ("syslog", cfg.getZUVDebugLogFileLocation());
        EXPECT_FALSE(cfg.getDebugLogSettings());
        EXPECT_FALSE(cfg.isUnhandledExceptionStackCaptureEnabled());
        EXPECT_EQ(1440, cfg.getInventoryPushIntervalSettings());
        EXPECT_EQ(10, cfg.getDoorBellSleepInterval());
        EXPECT_EQ(10, cfg.getInventoryQueryInterval());
        EXPECT_EQ((std::vector<bool>{false, true, true, true, false, false}), enabledIds(cfg));
    }
}

TEST(ZuvConfig, UsableFileWithoutKeysTakesPerKeyFallbacks)
{
    zuvtest::TestRoot root;
    root.write(kConf, "{\"LoggingLevel\": \"Info\", \"Unknown\": 1}");
    zuvConfig cfg;
    EXPECT_FALSE(zuvConfig::isDefaultSettingsApplied());
    for (const char* m : kModules)
        EXPECT_EQ(3600, cfg.getrefreshInterval(m)) << m;
    EXPECT_EQ(-1, cfg.getUnhandledExceptionToSimulate());
    EXPECT_EQ("Info", cfg.getZUVLoggingLevel());
    EXPECT_EQ("test", cfg.getTestEventSettings());
    EXPECT_EQ("syslog", cfg.getZUVLogFileLocation());
    EXPECT_EQ(1440, cfg.getInventoryPushIntervalSettings());
    EXPECT_EQ(10, cfg.getDoorBellSleepInterval());
    EXPECT_EQ(10, cfg.getInventoryQueryInterval());
    EXPECT_EQ((std::vector<bool>{false, true, true, true, false, false}), enabledIds(cfg));
    // The map is keyed exactly; another spelling is no entry.
    EXPECT_EQ(0, cfg.getrefreshInterval("storagecontrollers"));
    EXPECT_EQ(0, cfg.getrefreshInterval("Unknown"));
}

TEST(ZuvConfig, NumbersAreTheLeadingPositiveInteger)
{
    zuvtest::TestRoot root;
    const struct {
        const char* json;
        int32_t push; // PushInventoryFrequencyInMinutes, fallback 1440
    } cases[] = {
        {"60", 60},
        {"\"60\"", 60},
        {"\" 90 minutes\"", 90},
        {"\"\\t12\"", 12},
        {"\"+7\"", 7},
        {"\"15min\"", 15},
        {"\"0x20\"", 1440},
        {"-5", 1440},
        {"\"-5\"", 1440},
        {"0", 1440},
        {"\"\"", 1440},
        {"null", 1440},
        {"\"abc\"", 1440},
        {"true", 1440},
        {"2147483647", 2147483647},
        {"2147483648", 1440},
        {"\"99999999999\"", 1440},
        {"99999999999999999999", 1440},
        {"[30]", 1440},
        {"{\"Global\": 30}", 1440},
        {"2.5", 2},
        {"1e-7", 1440},
        {"-1e-7", 1440},
        {"9.5e-3", 1440},
        {"3.99e1", 39},
        {"12.75E+0", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        root.write(kConf, withMember("PushInventoryFrequencyInMinutes", c.json));
        zuvConfig cfg;
        EXPECT_FALSE(zuvConfig::isDefaultSettingsApplied());
        EXPECT_EQ(c.push, cfg.getInventoryPushIntervalSettings());
    }

    // Each numeric key has its own fallback.
    root.write(kConf,
               "{\"IPMIDoorBellMonitorInterval\": \"x\", \"InventoryQueryIntervalInSeconds\":"
               " 0, \"SimulateUnhandledException\": \"-6\"}");
    {
        zuvConfig cfg;
        EXPECT_EQ(10, cfg.getDoorBellSleepInterval());
        EXPECT_EQ(10, cfg.getInventoryQueryInterval());
        EXPECT_EQ(-1, cfg.getUnhandledExceptionToSimulate());
    }
    root.write(kConf, "{\"IPMIDoorBellMonitorInterval\": 3, \"InventoryQueryIntervalInSeconds\":"
                      " \"4\", \"SimulateUnhandledException\": 11}");
    {
        zuvConfig cfg;
        EXPECT_EQ(3, cfg.getDoorBellSleepInterval());
        EXPECT_EQ(4, cfg.getInventoryQueryInterval());
        EXPECT_EQ(11, cfg.getUnhandledExceptionToSimulate());
    }
}

TEST(ZuvConfig, WordsCompareWithoutCaseAndKeepTheirSpelling)
{
    zuvtest::TestRoot root;
    const struct {
        const char* file;
        const char* level;
        const char* mode;
        bool debug;
        bool capture;
    } cases[] = {
        {"{\"LoggingLevel\": \"INFO\", \"CliMode\": \"Inject\"}", "INFO", "Inject", false, false},
        {"{\"LoggingLevel\": \"Debug\", \"CliMode\": \"other\"}", "Warning", "test", false, false},
        {"{\"LoggingLevel\": \"error\", \"CliMode\": \"\"}", "error", "test", false, false},
        {"{\"LoggingLevel\": [\"Info\"], \"CliMode\": {\"a\": 1}}", "Warning", "test", false,
         false},
        // Member names match exactly.
        {"{\"loggingLevel\": \"Info\", \"cliMode\": \"inject\"}", "Warning", "test", false, false},
        {"{\"EnableDebugLog\": true, \"CaptureUnhandledExceptionStack\": \"TRUE\"}", "Warning",
         "test", true, true},
        {"{\"EnableDebugLog\": \"yes\", \"CaptureUnhandledExceptionStack\": 1}", "Warning", "test",
         false, false},
        {"{\"EnableDebugLog\": [true], \"CaptureUnhandledExceptionStack\": false}", "Warning",
         "test", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        root.write(kConf, c.file);
        zuvConfig cfg;
        EXPECT_FALSE(zuvConfig::isDefaultSettingsApplied());
        EXPECT_EQ(c.level, cfg.getZUVLoggingLevel());
        EXPECT_EQ(c.mode, cfg.getTestEventSettings());
        EXPECT_EQ(c.debug, cfg.getDebugLogSettings());
        EXPECT_EQ(c.capture, cfg.isUnhandledExceptionStackCaptureEnabled());
    }
}

TEST(ZuvConfig, LogLocationsAreStoredAsWritten)
{
    zuvtest::TestRoot root;
    const struct {
        const char* file;
        const char* main;
        const char* debug;
    } cases[] = {
        {"{\"ZUVLogLocation\": \"SysLog\", \"DebugLogLocation\": \"/var/log/d.log\"}", "SysLog",
         "/var/log/d.log"},
        {"{\"ZUVLogLocation\": \"\", \"DebugLogLocation\": null}", "syslog", "syslog"},
        {"{\"ZUVLogLocation\": [\"/a\"], \"DebugLogLocation\": {\"b\": 1}}", "syslog", "syslog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        root.write(kConf, c.file);
        zuvConfig cfg;
        EXPECT_EQ(c.main, cfg.getZUVLogFileLocation());
        EXPECT_EQ(c.debug, cfg.getZUVDebugLogFileLocation());
    }
}

TEST(ZuvConfig, EnableResourcesListRule)
{
    zuvtest::TestRoot root;
    using Ids = std::vector<bool>; // ids 0..5
    const Ids all{false, true, true, true, false, false};
    const struct {
        const char* json;
        Ids enabled;
    } cases[] = {
        {"[\"All\"]", all},
        {"[\"all\"]", all},
        {"[]", all},
        {"[\"\"]", all},
        {"\"HostOSInfo\"", all}, // not an array: element 0 reads as empty
        {"null", all},
        {"[\"HostOSInfo\", \"\", \"EthernetDevices\"]", {false, true, false, false, false, false}},
        {"[\"storagecontrollers\"]", {false, false, true, false, false, false}},
        {"[\"EthernetDevices\", \"ALL\"]", all},
        {"[\"FibreChannelDevices\", \"NVMeControllers\", \"GPUDevices\"]",
         {false, false, false, false, false, false}},
        {"[\"HostOSInfo\", [\"EthernetDevices\"], \"StorageControllers\"]",
         {false, true, false, false, false, false}},
        {"[{\"a\": 1}, \"HostOSInfo\"]", all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        root.write(kConf, withMember("EnableResources", c.json));
        zuvConfig cfg;
        EXPECT_EQ(c.enabled, enabledIds(cfg));
    }
    // A missing member gives "All" as well.
    root.write(kConf, "{\"LoggingLevel\": \"Info\", \"CliMode\": \"test\"}");
    zuvConfig cfg;
    EXPECT_EQ(all, enabledIds(cfg));
}

TEST(ZuvConfig, CacheRefreshRule)
{
    zuvtest::TestRoot root;
    const struct {
        const char* json;
        int32_t storage;
        int32_t others;
    } cases[] = {
        {"{\"Global\": \"abc\", \"StorageControllers\": 20}", 3600, 3600},
        {"{\"Global\": 45, \"StorageControllers\": 20}", 45, 45},
        {"{\"Global\": \"\", \"StorageControllers\": 20}", 20, 3600},
        {"{\"StorageControllers\": 20}", 20, 3600},
        {"{\"StorageControllers\": \"0\"}", 3600, 3600},
        {"{\"storagecontrollers\": 20}", 3600, 3600},
        {"{\"Global\": [5], \"StorageControllers\": 20}", 20, 3600},
        {"[{\"Global\": 5}]", 3600, 3600},
        {"\"60\"", 3600, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        root.write(kConf, withMember("CacheRefreshInSeconds", c.json));
        zuvConfig cfg;
        EXPECT_EQ(c.storage, cfg.getrefreshInterval("StorageControllers"));
        for (const char* m : kModules) {
            if (std::string(m) != "StorageControllers") {
                EXPECT_EQ(c.others, cfg.getrefreshInterval(m)) << m;
            }
        }
    }
    root.write(kConf, withMember("CacheRefreshInSeconds",
                                 "{\"EthernetDevices\": 7, \"FibreChannelDevices\": \"8\"}"));
    zuvConfig cfg;
    EXPECT_EQ(7, cfg.getrefreshInterval("EthernetDevices"));
    EXPECT_EQ(8, cfg.getrefreshInterval("FibreChannelDevices"));
    EXPECT_EQ(3600, cfg.getrefreshInterval("HostOSInfo"));
}

TEST(ZuvConfig, GetInstanceReadsTheFileOnce)
{
    zuvtest::TestRoot root;
    root.write(kConf, "{\"LoggingLevel\": \"Error\", \"CliMode\": \"inject\"}");
    zuvConfig* first = zuvConfig::getInstance();
    root.write(kConf, "{\"LoggingLevel\": \"Info\", \"CliMode\": \"test\"}");
    EXPECT_EQ(first, zuvConfig::getInstance());
    EXPECT_EQ("Error", zuvConfig::getInstance()->getZUVLoggingLevel());
}
