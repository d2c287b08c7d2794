#pragma once

#include <string>

#include "foundation/Logger.h"
#include "tests/support/testRoot.h"

namespace zuvtest {

// The process's logger, built once from a host root of its own whose configuration
// sends both sinks to files (level Info, debug on), so tests can read what the code
// under test logged. The root stays for the life of the test process.
class ProcessLog {
public:
    static ProcessLog& get()
    {
        static ProcessLog log;
        return log;
    }

    std::string mainLog() const { return readFile(m_root.at("/var/log/zuv/zuv.log")); }
    std::string debugLog() const { return readFile(m_root.at("/var/log/zuv/zuv-debug.log")); }
    // What the debug log gained since it was offset bytes long.
    std::string debugSince(size_t offset) const
    {
        std::string text = debugLog();
        return offset < text.size() ? text.substr(offset) : std::string();
    }

private:
    ProcessLog()
    {
        m_root.write("/etc/config/kvo/zuv/zuv.conf",
                     "{\"LoggingLevel\": \"Info\", \"EnableDebugLog\": true,"
                     " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
                     " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
        m_root.mkdirs("/opt/kvo/zuv/log");
        Logger::getInstance();
    }

    TestRoot m_root;
};

} // namespace zuvtest
