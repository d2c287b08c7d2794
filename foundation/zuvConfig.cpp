#include "foundation/zuvConfig.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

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

// Reads the whole file when it is a regular file; gives why it cannot, or empty text.
// Opened without blocking, so that a FIFO or a device at the path is refused instead
// of holding the caller.
std::string readRegularFile(const std::string& path, std::string& out)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return strerror(errno);
    std::string reason;
    struct stat st;
    if (fstat(fd, &st) != 0)
        reason = strerror(errno);
    else if (!S_ISREG(st.st_mode))
        reason = "not a regular file";
    out.clear();
    char buf[4096];
    while (reason.empty()) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0)
            break;
        else if (errno != EINTR)
            reason = strerror(errno);
    }
    close(fd);
    return reason;
}

// The reader's first message on one line: "Line 1, Column 27: Missing '}' or ...".
std::string parserMessage(const std::string& errors)
{
    std::istringstream in(errors);
    std::string where, what;
    std::getline(in, where);
    std::getline(in, what);
    if (where.compare(0, 2, "* ") == 0)
        where.erase(0, 2);
    what.erase(0, what.find_first_not_of(' '));
    if (where.empty())
        return "not JSON";
    return what.empty() ? where : where + ": " + what;
}

// The leading base-10 integer of the text (strtol's rules), when it lies between 1 and
// the largest signed 32-bit number.
bool positiveNumber(const std::string& text, int32_t* number = nullptr)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || value < 1 || value > INT32_MAX)
        return false;
    if (number != nullptr)
        *number = static_cast<int32_t>(value);
    return true;
}

// A value as a warning shows it: compact JSON (quoted, escaped), cut short when long.
std::string shown(const Json::Value& value)
{
    constexpr size_t kMax = 80;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, value);
    return text.size() > kMax ? text.substr(0, kMax) + "..." : text;
}

// A member that is there (not missing, not null) and holds a value that does not
// count gets one warning: the key, what it holds and what is used instead.
void warnIfInvalid(std::vector<std::string>& warnings, const Json::Value& object,
                   const char* member, const std::string& key, bool valid,
                   const std::string& outcome)
{
    if (valid || !object.isObject() || !object.isMember(member) || object[member].isNull())
        return;
    warnings.push_back("Invalid value " + shown(object[member]) + " for \"" + key +
                       "\" in the configuration file; " + outcome + ".");
}

bool enablesModule(const std::string& name)
{
    return zuvConfig::isEquals(name, "All") || zuvConfig::isEquals(name, "HostOSInfo") ||
           zuvConfig::isEquals(name, "StorageControllers") ||
           zuvConfig::isEquals(name, "EthernetDevices");
}

// A log location is "syslog" or an absolute path; anything else would put the log
// where the daemon happens to run, so it logs to syslog.
std::string readLocation(std::vector<std::string>& warnings, const Json::Value& root,
                         const char* key, const std::string& fallback)
{
    std::string text = memberText(root, key);
    bool valid = zuvConfig::isEquals(text, "syslog") || (!text.empty() && text[0] == '/');
    warnIfInvalid(warnings, root, key, key, valid, "using \"syslog\"");
    return valid ? text : fallback;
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
    m_warnings.clear();
    // Anything but a regular file counts as a file that cannot be opened.
    std::string content;
    std::string reason = readRegularFile(zuvHostRoot::map(kConfigFile), content);
    Json::Value root;
    if (reason.empty()) {
        std::istringstream in(content);
        Json::CharReaderBuilder builder;
        std::string errors;
        try {
            if (!Json::parseFromStream(builder, in, &root, &errors))
                reason = parserMessage(errors);
        } catch (const Json::Exception& e) {
            // The reader throws on nesting deeper than its stack limit.
            reason = e.what();
        }
    }
    if (reason.empty() && !root.isObject())
        reason = "not a JSON object";
    else if (reason.empty() && root.size() < 2)
        reason = "fewer than two members";
    if (!reason.empty()) {
        setDefaultValues();
        if (reason.back() == '.')
            reason.pop_back();
        m_warnings.push_back(std::string("The configuration file ") + kConfigFile +
                             " cannot be used: " + reason + ".");
        return;
    }

    readEnabledResources(root);

    std::string text = memberText(root, "LoggingLevel");
    m_loggingLevel = validateString(text, "LoggingLevel");
    warnIfInvalid(m_warnings, root, "LoggingLevel", "LoggingLevel", m_loggingLevel == text,
                  "using the default \"Warning\"");
    text = memberText(root, "CliMode");
    m_cliMode = validateString(text, "CliMode");
    warnIfInvalid(m_warnings, root, "CliMode", "CliMode", m_cliMode == text,
                  "using the default \"test\"");
    const struct {
        const char* key;
        bool* field;
    } flags[] = {{"EnableDebugLog", &m_debugLogEnabled},
                 {"CaptureUnhandledExceptionStack", &m_captureStack}};
    for (const auto& f : flags) {
        text = memberText(root, f.key);
        *f.field = validateBool(text, f.key);
        warnIfInvalid(m_warnings, root, f.key, f.key, *f.field || isEquals(text, "false"),
                      "using the default false");
    }

    readCacheRefresh(root);

    const struct {
        const char* key;
        const char* rule;
        int32_t* field;
        const char* outcome;
    } numbers[] = {
        {"PushInventoryFrequencyInMinutes", "TQVCacheSendInterval", &m_pushInterval,
         "using the default 1440"},
        {"IPMIDoorBellMonitorInterval", "IPMIDBSleepInterval", &m_doorBellInterval,
         "using the default 10"},
        {"InventoryQueryIntervalInSeconds", "InventoryQueryIntervalInSeconds", &m_queryInterval,
         "using the default 10"},
        {"SimulateUnhandledException", "SimulateUnhandledException", &m_simulateException,
         "simulating nothing"},
    };
    for (const auto& n : numbers) {
        text = memberText(root, n.key);
        *n.field = validateNumerical(text, n.rule);
        warnIfInvalid(m_warnings, root, n.key, n.key, positiveNumber(text), n.outcome);
    }

    m_logLocation = readLocation(m_warnings, root, "ZUVLogLocation", defaultLogFileLoc);
    m_debugLogLocation = readLocation(m_warnings, root, "DebugLogLocation", defaultDebugLogFileLoc);
}

// Enabled resources: up to the first empty element; "All" or nothing gives "All".
void zuvConfig::readEnabledResources(const Json::Value& root)
{
    const char* key = "EnableResources";
    const Json::Value& resources = root.isMember(key) ? root[key] : Json::Value::nullSingleton();
    std::string first = elementText(resources, 0);
    if (first.empty() || isEquals(first, "All")) {
        m_enabledResources.push_back("All");
        // An empty list means "All" too; any other list without a first name does not.
        bool emptyList = resources.isArray() && resources.empty();
        warnIfInvalid(m_warnings, root, key, key, !first.empty() || emptyList,
                      "using the default [\"All\"]");
        return;
    }
    std::string ignored;
    bool ended = false;
    for (Json::ArrayIndex i = 0; i < resources.size(); ++i) {
        std::string name = elementText(resources, i);
        ended = ended || name.empty();
        if (!ended)
            m_enabledResources.push_back(name);
        if (ended || !enablesModule(name))
            ignored += (ignored.empty() ? "" : ", ") + shown(resources[i]);
    }
    // Names of no module that can run, and everything from the first empty element on.
    warnIfInvalid(m_warnings, root, key, key, ignored.empty(), "ignoring " + ignored);
}

// Refresh intervals: a "Global" value for all six names, or one value per name.
void zuvConfig::readCacheRefresh(const Json::Value& root)
{
    const std::string key = "CacheRefreshInSeconds";
    const Json::Value& refresh = root.isMember(key) ? root[key] : Json::Value::nullSingleton();
    warnIfInvalid(m_warnings, root, key.c_str(), key, refresh.isObject(),
                  "using the default 3600 for every module");
    std::string global = memberText(refresh, "Global");
    if (!global.empty()) {
        setCommonCacheRefreshInterval(global);
        warnIfInvalid(m_warnings, refresh, "Global", key + ".Global", positiveNumber(global),
                      "using the default 3600 for every module");
        return;
    }
    const Json::Value& globalValue =
        refresh.isObject() ? refresh["Global"] : Json::Value::nullSingleton();
    warnIfInvalid(m_warnings, refresh, "Global", key + ".Global",
                  !globalValue.isArray() && !globalValue.isObject(), "using the values per module");
    for (const char* name : kModuleNames) {
        std::string text = memberText(refresh, name);
        m_refreshIntervals[name] = validateNumerical(text, "CacheRefreshInterval");
        warnIfInvalid(m_warnings, refresh, name, key + "." + name, positiveNumber(text),
                      "using the default 3600");
    }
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
    int32_t number = 0;
    return positiveNumber(value, &number) ? number : fallback;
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
