#include "foundation/zuvConfig.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <json/json.h>

#include "foundation/zuvHostRoot.h"

// This unit writes no log lines: the logger is built from it.

namespace {

constexpr const char* kConfigFile = "/etc/config/kvo/zuv/zuv.conf";

const char* const kModuleNames[] = {"StorageControllers",  "NVMeControllers", "HostOSInfo",
                                    "FibreChannelDevices", "EthernetDevices", "GPUDevices"};

std::string defaultLogFileLoc = "syslog";
std::string defaultDebugLogFileLoc = "syslog";

// A single value as text: strings as written, numbers and booleans as their text,
// null and missing as empty. An array or object where one value is expected counts
// as missing.
std::string textOf(const Json::Value& value)
{
    if (value.isNull() || value.isArray() || value.isObject())
        return "";
    if (value.type() == Json::realValue) {
        // A whole number the reader kept as a double (one beyond 64 bits) is written
        // out in full, not in exponent form, so that its size is judged correctly.
        double d = value.asDouble();
        if (std::isfinite(d) && d == std::floor(d)) {
            char buf[400];
            snprintf(buf, sizeof(buf), "%.0f", d);
            return buf;
        }
        // A non-whole number in plain decimal as well (1e-7 is 0.0000001), so that its
        // leading integer is its whole part and not a digit of its exponent form.
        if (std::isfinite(d)) {
            char buf[400];
            auto written = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::fixed);
            if (written.ec == std::errc())
                return std::string(buf, written.ptr);
        }
    }
    return value.asString();
}

std::string memberText(const Json::Value& object, const char* name)
{
    if (!object.isObject() || !object.isMember(name))
        return "";
    return textOf(object[name]);
}

std::string elementText(const Json::Value& array, Json::ArrayIndex index)
{
    if (!array.isArray() || index >= array.size())
        return "";
    return textOf(array[index]);
}

} // namespace

zuvConfig* zuvConfig::_zuvConfig = nullptr;
bool zuvConfig::defaultSettingsApplied = false;

zuvConfig* zuvConfig::getInstance()
{
    if (_zuvConfig == nullptr)
        _zuvConfig = new zuvConfig();
    return _zuvConfig;
}

zuvConfig::zuvConfig()
{
    initConfigSettings();
}

void zuvConfig::initConfigSettings()
{
    defaultSettingsApplied = false;
    std::ifstream in(zuvHostRoot::map(kConfigFile), std::ios::binary);
    if (!in) {
        setDefaultValues();
        return;
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    } catch (const Json::Exception&) {
        // The reader throws on nesting deeper than its stack limit.
        parsed = false;
    }
    if (!parsed || !root.isObject() || root.size() < 2) {
        setDefaultValues();
        return;
    }

    // Enabled resources: up to the first empty element; "All" or nothing gives "All".
    const Json::Value& resources =
        root.isMember("EnableResources") ? root["EnableResources"] : Json::Value::nullSingleton();
    std::string first = elementText(resources, 0);
    if (first.empty() || isEquals(first, "All")) {
        m_enabledResources.push_back("All");
    } else {
        for (Json::ArrayIndex i = 0;; ++i) {
            std::string name = elementText(resources, i);
            if (name.empty())
                break;
            m_enabledResources.push_back(name);
        }
    }

    m_loggingLevel = validateString(memberText(root, "LoggingLevel"), "LoggingLevel");
    m_cliMode = validateString(memberText(root, "CliMode"), "CliMode");
    m_debugLogEnabled = validateBool(memberText(root, "EnableDebugLog"), "EnableDebugLog");
    m_captureStack = validateBool(memberText(root, "CaptureUnhandledExceptionStack"),
                                  "CaptureUnhandledExceptionStack");

    const Json::Value& refresh = root.isMember("CacheRefreshInSeconds")
                                     ? root["CacheRefreshInSeconds"]
                                     : Json::Value::nullSingleton();
    std::string global = memberText(refresh, "Global");
    if (!global.empty()) {
        setCommonCacheRefreshInterval(global);
    } else {
        for (const char* name : kModuleNames)
            m_refreshIntervals[name] =
                validateNumerical(memberText(refresh, name), "CacheRefreshInterval");
    }

    m_pushInterval = validateNumerical(memberText(root, "PushInventoryFrequencyInMinutes"),
                                       "TQVCacheSendInterval");
    m_doorBellInterval =
        validateNumerical(memberText(root, "IPMIDoorBellMonitorInterval"), "IPMIDBSleepInterval");
    m_queryInterval = validateNumerical(memberText(root, "InventoryQueryIntervalInSeconds"),
                                        "InventoryQueryIntervalInSeconds");
    m_simulateException = validateNumerical(memberText(root, "SimulateUnhandledException"),
                                            "SimulateUnhandledException");

    std::string location = memberText(root, "ZUVLogLocation");
    m_logLocation = location.empty() ? defaultLogFileLoc : location;
    location = memberText(root, "DebugLogLocation");
    m_debugLogLocation = location.empty() ? defaultDebugLogFileLoc : location;
}

void zuvConfig::setDefaultValues()
{
    m_debugLogEnabled = false;
    m_cliMode = "test";
    m_enabledResources.clear();
    m_enabledResources.push_back("All");
    m_debugLogLocation = defaultDebugLogFileLoc;
    m_logLocation = defaultLogFileLoc;
    m_loggingLevel = "Warning";
    setCommonCacheRefreshInterval("30");
    m_captureStack = false;
    m_simulateException = 0;
    m_doorBellInterval = 10;
    m_pushInterval = 1440;
    m_queryInterval = 10;
    defaultSettingsApplied = true;
}

void zuvConfig::setCommonCacheRefreshInterval(std::string value)
{
    int32_t seconds = validateNumerical(value, "CacheRefreshInterval");
    for (const char* name : kModuleNames)
        m_refreshIntervals[name] = seconds;
}

bool zuvConfig::isEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::string zuvConfig::validateString(std::string value, std::string key)
{
    if (key == "LoggingLevel") {
        if (isEquals(value, "Info") || isEquals(value, "Error") || isEquals(value, "Warning"))
            return value;
        return "Warning";
    }
    if (key == "CliMode") {
        if (isEquals(value, "test") || isEquals(value, "inject"))
            return value;
        return "test";
    }
    return "";
}

bool zuvConfig::validateBool(std::string value, std::string key)
{
    if (key == "EnableDebugLog" || key == "CaptureUnhandledExceptionStack")
        return isEquals(value, "true");
    return false;
}

int32_t zuvConfig::validateNumerical(std::string value, std::string key)
{
    int32_t fallback = -1;
    if (key == "CacheRefreshInterval")
        fallback = 3600;
    else if (key == "TQVCacheSendInterval")
        fallback = 1440;
    else if (key == "IPMIDBSleepInterval" || key == "InventoryQueryIntervalInSeconds")
        fallback = 10;
    else if (key != "SimulateUnhandledException")
        return -1;
    if (value.empty())
        return fallback;
    const char* begin = value.c_str();
    char* end = nullptr;
    errno = 0;
    long number = strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || number < 1 || number > INT32_MAX)
        return fallback;
    return static_cast<int32_t>(number);
}

bool zuvConfig::checkForResourceString(std::string name)
{
    for (const auto& element : m_enabledResources) {
        if (isEquals(element, name) || isEquals(element, "All"))
            return true;
    }
    return false;
}

bool zuvConfig::isResourceEnabled(int id)
{
    switch (id) {
    case 1:
        return checkForResourceString("HostOSInfo");
    case 2:
        return checkForResourceString("StorageControllers");
    case 3:
        return checkForResourceString("EthernetDevices");
    default:
        return false;
    }
}

int32_t zuvConfig::getrefreshInterval(std::string name) const
{
    auto it = m_refreshIntervals.find(name);
    return (it == m_refreshIntervals.end()) ? 0 : it->second;
}
