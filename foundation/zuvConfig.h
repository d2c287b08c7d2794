#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

// The process-wide configuration, read once from "/etc/config/kvo/zuv/zuv.conf".
class zuvConfig {
public:
    static zuvConfig* getInstance();

    bool getDebugLogSettings() const { return m_debugLogEnabled; }
    std::string getTestEventSettings() const { return m_cliMode; }
    bool getSendTestEventSettings(std::string) const { return false; }
    bool isResourceEnabled(int id);
    std::string getZUVDebugLogFileLocation() const { return m_debugLogLocation; }
    std::string getZUVLogFileLocation() const { return m_logLocation; }
    std::string getZUVLoggingLevel() const { return m_loggingLevel; }
    int32_t getrefreshInterval(std::string name) const;
    bool isUnhandledExceptionStackCaptureEnabled() const { return m_captureStack; }
    int32_t getUnhandledExceptionToSimulate() const { return m_simulateException; }
    int32_t getDoorBellSleepInterval() const { return m_doorBellInterval; }
    int32_t getInventoryPushIntervalSettings() const { return m_pushInterval; }
    int32_t getInventoryQueryInterval() const { return m_queryInterval; }
    static bool isDefaultSettingsApplied() { return defaultSettingsApplied; }
    // What the reading of the file found wrong, one text each: why the file could not
    // be used, or each present value that took its default. The daemon reports them.
    const std::vector<std::string>& getWarnings() const { return m_warnings; }

    // Reads the configuration file now; getInstance uses it once. Public so that tests
    // can build a configuration from a given file without the singleton.
    zuvConfig();
    ~zuvConfig() = default;

    static bool isEquals(const std::string& a, const std::string& b);

private:
    void initConfigSettings();
    void setDefaultValues();
    void setCommonCacheRefreshInterval(std::string value);
    std::string validateString(std::string value, std::string key);
    bool validateBool(std::string value, std::string key);
    int32_t validateNumerical(std::string value, std::string key);
    bool checkForResourceString(std::string name);
    void readEnabledResources(const Json::Value& root);
    void readCacheRefresh(const Json::Value& root);

    bool m_debugLogEnabled = false;
    std::string m_cliMode;
    std::vector<std::string> m_enabledResources;
    std::string m_debugLogLocation;
    std::string m_logLocation;
    std::string m_loggingLevel;
    std::map<std::string, int32_t> m_refreshIntervals;
    bool m_captureStack = false;
    int32_t m_simulateException = 0;
    int32_t m_doorBellInterval = 10;
    int32_t m_pushInterval = 1440;
    int32_t m_queryInterval = 10;
    std::vector<std::string> m_warnings;

    static zuvConfig* _zuvConfig;
    static bool defaultSettingsApplied;
};
