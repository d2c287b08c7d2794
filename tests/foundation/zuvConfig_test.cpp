/*
 * Checks how zuv.conf becomes settings: a test writes the file below its own root, builds a
 * zuvConfig and compares what the getters return. There are two layers of fallback. A file that
 * cannot be used at all switches every setting to one set of defaults, while in a usable file each
 * bad or missing member falls back alone, partly to other values. The file is read during
 * construction, so it has to be written first. isDefaultSettingsApplied is static and shared by
 * all objects, so it has to be set anew by each construction. Mistakes are collected as sentences
 * in getWarnings.
 */
#include "foundation/zuvConfig.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testRoot.h"

namespace {

constexpr const char* kConf = "/etc/config/kvo/zuv/zuv.conf";
// All six names have a refresh interval of their own. That does not make them resources that
// EnableResources can turn on.
const char* const kModules[] = {"StorageControllers",  "NVMeControllers", "HostOSInfo",
                                "FibreChannelDevices", "EthernetDevices", "GPUDevices"};

// A configuration file with one member under test and a second member, so that the
// file is never too small to be used.
std::string withMember(const std::string& name, const std::string& json)
{
    // The value goes in as raw JSON, so a string needs its own quotes: "60" inserts a number and
    // "\"60\"" a string.
    return "{\"" + name + "\": " + json + ", \"CliMode\": \"test\"}";
}

// The position in the result is the resource id. HostOSInfo turns on id 1 and StorageControllers
// id 2, "All" turns on 1, 2 and 3, and ids 0, 4 and 5 are expected off throughout.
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
    // The brackets are never closed, yet the expected reason is the depth, because the reader
    // reaches its limit before it reaches the end of the text.
    std::string deep(5000, '[');
    enum Place { Nothing, File, Fifo, Folder };
    // A file with a single valid member is refused too, so its "Info" is lost and the level
    // becomes "Warning". The reader's position counts from 1: the unparsable text has 25
    // characters, so the error stands at column 26, just past its end.
    const struct {
        const char* what;
        Place place;
        std::string content;
        const char* reason; // why the file cannot be used
    } cases[] = {
        {"no file", Nothing, "", "No such file or directory"},
        {"one member only", File, "{\"LoggingLevel\": \"Info\"}", "fewer than two members"},
        {"empty object", File, "{}", "fewer than two members"},
        {"unparsable", File, "{\"LoggingLevel\": \"Info\", ",
         "Line 1, Column 26: Missing '}' or object member name"},
        {"not an object", File, "[\"LoggingLevel\", \"Info\"]", "not a JSON object"},
        {"a bare number", File, "42", "not a JSON object"},
        {"nesting beyond the reader's limit", File, "{\"a\": 1, \"b\": " + deep + "}",
         "Exceeded stackLimit in readValue()"},
        {"empty file", File, "", "Line 1, Column 1: Syntax error: value, object or array expected"},
        // Not regular files: refused at once, never read (a FIFO would block a reader).
        {"a FIFO", Fifo, "", "not a regular file"},
        {"a folder", Folder, "", "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case before may have left a file, a FIFO or a folder here. mkfifo fails on a name
        // that is taken, and opening a leftover FIFO for writing would wait for a reader. The case
        // without a file relies on this as well.
        std::filesystem::remove_all(root.at(kConf));
        if (c.place == File)
            root.write(kConf, c.content);
        else if (c.place == Fifo)
            ASSERT_EQ(0, mkfifo(root.at(kConf).c_str(), 0600));
        else if (c.place == Folder)
            root.mkdirs(kConf);
        zuvConfig cfg;
        EXPECT_TRUE(zuvConfig::isDefaultSettingsApplied());
        // 30 seconds belongs to the unusable file; a usable file without the member gives 3600.
        for (const char* m : kModules)
            EXPECT_EQ(30, cfg.getrefreshInterval(m)) << m;
        // 0 here, but -1 when the file is usable and the member is missing or invalid.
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
        // Comparing the whole list shows that an unusable file gives one warning and none per
        // setting. The warning names the host path, without the test's root.
        EXPECT_EQ(std::vector<std::string>{std::string("The configuration file ") + kConf +
                                           " cannot be used: " + c.reason + "."},
                  cfg.getWarnings());
    }
}

TEST(ZuvConfig, UsableFileWithoutKeysTakesPerKeyFallbacks)
{
    zuvtest::TestRoot root;
    // Two members are enough even though one of them is unknown: they are counted, not recognised.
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
    // A name that is not one of the modules gives 0, not the default of 3600, even when the file
    // has a member of that name.
    EXPECT_EQ(0, cfg.getrefreshInterval("Unknown"));
    EXPECT_TRUE(cfg.getWarnings().empty());
}

// A member that is there but holds a value that does not count takes its default as
// before, with one warning; a missing or null member says nothing.
TEST(ZuvConfig, PresentInvalidValuesWarnOnceEach)
{
    zuvtest::TestRoot root;
    const std::string end = " in the configuration file; ";
    // Builds the expected sentence, for example: Invalid value "yes" for "EnableDebugLog" in the
    // configuration file; using the default false. The held value is given as JSON text, so
    // strings keep their quotes.
    auto warning = [&](const std::string& held, const std::string& key,
                       const std::string& outcome) {
        return "Invalid value " + held + " for \"" + key + "\"" + end + outcome + ".";
    };
    // This is JSON text of 112 characters: a quote, six for the escape, four for "[31m", 100 x and
    // a quote. The warning shows the first 80, which end after the 69th x, and then three dots.
    const std::string escape = "\"\\u001b[31m" + std::string(100, 'x') + "\"";
    // A bad Global of "abc" decides for every module, so the bad HostOSInfo beside it gets no
    // warning. A Global of the wrong type is set aside instead, and the values per module are then
    // checked. Misspelled member names are passed over in silence.
    const struct {
        // In EnableResources an empty name ends the list, so the valid "EthernetDevices" behind it
        // is reported as ignored, along with the unknown "Storage". An empty array is accepted
        // without a word, while an array holding one empty string is reported, although both
        // enable the same resources.
        std::string file;
        // The order counts, because the lists are compared as a whole. An empty list means that
        // the file must raise no warning.
        std::vector<std::string> warnings;
    } cases[] = {
        {"{\"LoggingLevel\": \"Debug\", \"CliMode\": [\"inject\"]}",
         {warning("\"Debug\"", "LoggingLevel", "using the default \"Warning\""),
          warning("[\"inject\"]", "CliMode", "using the default \"test\"")}},
        {"{\"LoggingLevel\": null, \"CliMode\": \"INJECT\", \"EnableDebugLog\": \"yes\","
         " \"CaptureUnhandledExceptionStack\": \"FALSE\"}",
         {warning("\"yes\"", "EnableDebugLog", "using the default false")}},
        {"{\"PushInventoryFrequencyInMinutes\": 0, \"IPMIDoorBellMonitorInterval\":"
         " \"99999999999\", \"InventoryQueryIntervalInSeconds\": \"15min\","
         " \"SimulateUnhandledException\": -6}",
         {warning("0", "PushInventoryFrequencyInMinutes", "using the default 1440"),
          warning("\"99999999999\"", "IPMIDoorBellMonitorInterval", "using the default 10"),
          warning("-6", "SimulateUnhandledException", "simulating nothing")}},
        {withMember("CacheRefreshInSeconds", "{\"Global\": \"abc\", \"HostOSInfo\": \"x\"}"),
         {warning("\"abc\"", "CacheRefreshInSeconds.Global",
                  "using the default 3600 for every module")}},
        {withMember("CacheRefreshInSeconds",
                    "{\"Global\": [5], \"StorageControllers\": \"0\", \"HostOSInfo\": 5,"
                    " \"GPUDevices\": null, \"storagecontrollers\": \"x\"}"),
         {warning("[5]", "CacheRefreshInSeconds.Global", "using the values per module"),
          warning("\"0\"", "CacheRefreshInSeconds.StorageControllers", "using the default 3600")}},
        {withMember("CacheRefreshInSeconds", "\"60\""),
         {warning("\"60\"", "CacheRefreshInSeconds", "using the default 3600 for every module")}},
        {withMember("EnableResources",
                    "[\"HostOSInfo\", \"Storage\", \"FibreChannelDevices\", \"\","
                    " \"EthernetDevices\"]"),
         {warning("[\"HostOSInfo\",\"Storage\",\"FibreChannelDevices\",\"\",\"EthernetDevices\"]",
                  "EnableResources",
                  "ignoring \"Storage\", \"FibreChannelDevices\", \"\", \"EthernetDevices\"")}},
        {withMember("EnableResources", "\"HostOSInfo\""),
         {warning("\"HostOSInfo\"", "EnableResources", "using the default [\"All\"]")}},
        {withMember("EnableResources", "[\"\"]"),
         {warning("[\"\"]", "EnableResources", "using the default [\"All\"]")}},
        {withMember("EnableResources", "[]"), {}},
        {withMember("EnableResources", "[\"ethernetdevices\", \"All\"]"), {}},
        {"{\"ZUVLogLocation\": 42, \"DebugLogLocation\": \"logs/debug.log\"}",
         {warning("42", "ZUVLogLocation", "using \"syslog\""),
          warning("\"logs/debug.log\"", "DebugLogLocation", "using \"syslog\"")}},
        {"{\"ZUVLogLocation\": \"SysLog\", \"DebugLogLocation\": \"/var/log/d.log\"}", {}},
        // Shown as JSON, so control characters come escaped, and cut short.
        {withMember("LoggingLevel", escape),
         {warning(escape.substr(0, 80) + "...", "LoggingLevel", "using the default \"Warning\"")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        root.write(kConf, c.file);
        zuvConfig cfg;
        // Even a file full of invalid values is usable; only the members concerned fall back.
        EXPECT_FALSE(zuvConfig::isDefaultSettingsApplied());
        EXPECT_EQ(c.warnings, cfg.getWarnings());
    }
    // The default host's configuration is free of mistakes.
    root.write(kConf, zuvtest::readFile(zuvtest::sourceDir() +
                                        "/sim/hosts/default/etc/config/kvo/zuv/zuv.conf"));
    zuvConfig cfg;
    EXPECT_TRUE(cfg.getWarnings().empty());
}

TEST(ZuvConfig, NumbersAreTheLeadingPositiveInteger)
{
    zuvtest::TestRoot root;
    // Strings are read up to the first character that does not fit, after leading blanks and a
    // plus sign: "15min" gives 15, while "0x20" gives 0 and so the fallback. Real numbers go by
    // value, not by their digits: 3.99e1 is 39.9 and gives 39, and 9.5e-3 gives 0 and falls back
    // although its text starts with 9. One more than 2147483647 falls back and does not wrap to a
    // negative number. true is not taken as 1.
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
        // An invalid number must not push the whole file into the defaults, which would change the
        // other settings as well.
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
        // A negative number does not count in a string either, and the fallback is -1, not 0.
        EXPECT_EQ(-1, cfg.getUnhandledExceptionToSimulate());
    }
    // The same three keys with usable values, one of them as a string, so that the fallbacks above
    // cannot come from keys that are never read.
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
    // Accepted words come back as they were written, so users of the level have to compare without
    // case too. "Debug" is not a level and gives "Warning"; debug output has its own switch. That
    // switch takes true or the word in any case, but not "yes", 1 or an array holding true.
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
        // One side is a std::string, so the texts are compared and not the pointers.
        EXPECT_EQ(c.level, cfg.getZUVLoggingLevel());
        EXPECT_EQ(c.mode, cfg.getTestEventSettings());
        EXPECT_EQ(c.debug, cfg.getDebugLogSettings());
        EXPECT_EQ(c.capture, cfg.isUnhandledExceptionStackCaptureEnabled());
    }
}

TEST(ZuvConfig, LogLocationsAreSyslogOrAbsolutePathsStoredAsWritten)
{
    zuvtest::TestRoot root;
    // Only the word syslog, in any case, or a path starting with a slash is kept. Everything else,
    // be it empty, null, a number, an array, an object or a relative path, becomes "syslog". The
    // two members are judged separately, so a bad one leaves the other as it is.
    const struct {
        const char* file;
        const char* main;
        const char* debug;
    } cases[] = {
        {"{\"ZUVLogLocation\": \"SysLog\", \"DebugLogLocation\": \"/var/log/d.log\"}", "SysLog",
         "/var/log/d.log"},
        {"{\"ZUVLogLocation\": \"\", \"DebugLogLocation\": null}", "syslog", "syslog"},
        {"{\"ZUVLogLocation\": [\"/a\"], \"DebugLogLocation\": {\"b\": 1}}", "syslog", "syslog"},
        // A relative path would put the log wherever the daemon was started.
        {"{\"ZUVLogLocation\": 42, \"DebugLogLocation\": \"var/log/d.log\"}", "syslog", "syslog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        root.write(kConf, c.file);
        zuvConfig cfg;
        // The getter returns the host path as configured; the test's root is not part of it.
        EXPECT_EQ(c.main, cfg.getZUVLogFileLocation());
        EXPECT_EQ(c.debug, cfg.getZUVDebugLogFileLocation());
    }
}

TEST(ZuvConfig, EnableResourcesListRule)
{
    zuvtest::TestRoot root;
    using Ids = std::vector<bool>; // ids 0..5
    // Also the result when the list gives nothing to go by, so a broken list leaves the resources
    // on.
    const Ids all{false, true, true, true, false, false};
    // The list is read from the front and ends at the first element that is empty or not a string.
    // With "HostOSInfo", a nested array and "StorageControllers" only id 1 is on. If the very
    // first element ends the list, it counts as "All"; that is why an object in front of
    // "HostOSInfo" enables everything. "All" also works behind other names. Names that stand for
    // no resource enable nothing, and such a list does not turn into "All".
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
    // The file needs two members of another kind here, because withMember would put in the one
    // that has to be missing.
    zuvConfig cfg;
    EXPECT_EQ(all, enabledIds(cfg));
}

TEST(ZuvConfig, CacheRefreshRule)
{
    zuvtest::TestRoot root;
    // A Global that holds a number wins over the modules: 45 beats the 20 of StorageControllers.
    // "abc" still counts as given and sets every module to 3600. An empty string or an array
    // counts as not given, so StorageControllers keeps its 20 and the others take 3600. A module
    // value of "0" is not positive and falls back too.
    const struct {
        const char* json;
        int32_t storage;
        // Expected for the five modules other than StorageControllers, so that a value given to
        // one module cannot spread to the rest unseen.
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
    // Two modules with values of their own, one number and one string; HostOSInfo is left out and
    // must not pick up either.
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
    // The first call in the process reads the file, so the configuration has to be written before
    // it. The other tests of this file build their own objects and leave the shared one unmade.
    zuvConfig* first = zuvConfig::getInstance();
    // Both members change, so a second reading would show in the level: "Info" in place of the
    // "Error" expected below.
    root.write(kConf, "{\"LoggingLevel\": \"Info\", \"CliMode\": \"test\"}");
    EXPECT_EQ(first, zuvConfig::getInstance());
    EXPECT_EQ("Error", zuvConfig::getInstance()->getZUVLoggingLevel());
}
