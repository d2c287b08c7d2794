#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>

class zuvConfig;

enum LOG_LEVEL {
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_ENABLED = 6,
    LOG_LEVEL_DISABLED = 7,
};

// The process-wide log sink: a main sink for everything but debug lines, and a
// debug sink, each a file or syslog.
class Logger {
public:
    static void loggerInit();
    static Logger* getInstance();

    void always(std::string message, std::string module, int line);
    void error(std::string message, std::string module, int line);
    void warning(std::string message, std::string module, int line);
    void info(std::string message, std::string module, int line);
    void debug(std::string message, std::string module, int line);

    int getLoglevel() const { return m_level; }
    int getDebugLoglevel() const { return m_debugLevel; }

    void lock();
    void unlock();
    // Takes the mutex only when it is free; for the crash handler, which must not wait.
    bool tryLock();
    void logIntoFile(std::string& tag, std::string& message, std::string& module, int line);
    void logIntoSyslog(std::string& tag, std::string& message, std::string& module, int line);

    void updateLogLevel(LOG_LEVEL level);
    void enaleLog();
    void disableLog();
    void enableFileLogging();
    void isFileExceeded(std::string path);

    // Descriptor of the main sink's file, or -1 when the main sink is not an open file.
    int mainSinkFd() const { return m_mainFd; }
    // 2 file, 3 syslog
    int mainSinkType() const { return m_mainSinkType; }

    // Builds a logger from the given configuration. getInstance uses the process's
    // configuration; tests build loggers of their own from configurations they lay.
    explicit Logger(const zuvConfig& config);
    ~Logger();

private:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    std::ofstream m_logStream;
    std::ofstream m_debugLogStream;
    std::string m_debugLogPath;
    std::string m_logPath;
    pthread_mutex_t m_mutex;
    int m_level = LOG_LEVEL_WARNING;
    int m_debugLevel = LOG_LEVEL_DISABLED;
    int m_mainSinkType = 3;
    int m_debugSinkType = 3;
    int m_mainFd = -1;

    static Logger* m_Instance;
};

// Gate, format into a 4096-byte buffer, log with the caller's line. The tag is the
// component's module tag.
#define ZUV_LOG_AT_(op, gate, tag, ...)                            \
    do {                                                           \
        Logger* zuvLogger_ = Logger::getInstance();                \
        if (gate) {                                                \
            char zuvLogBuf_[4096];                                 \
            snprintf(zuvLogBuf_, sizeof(zuvLogBuf_), __VA_ARGS__); \
            zuvLogger_->op(zuvLogBuf_, (tag), __LINE__);           \
        }                                                          \
    } while (0)

#define ZUV_LOG_ERROR(tag, ...) ZUV_LOG_AT_(error, zuvLogger_->getLoglevel() <= 4, tag, __VA_ARGS__)
#define ZUV_LOG_WARNING(tag, ...) \
    ZUV_LOG_AT_(warning, zuvLogger_->getLoglevel() <= 3, tag, __VA_ARGS__)
#define ZUV_LOG_INFO(tag, ...) ZUV_LOG_AT_(info, zuvLogger_->getLoglevel() <= 2, tag, __VA_ARGS__)
#define ZUV_LOG_DEBUG(tag, ...)                                                                    \
    ZUV_LOG_AT_(debug, zuvLogger_->getDebugLoglevel() == 1 || zuvLogger_->getLoglevel() <= 1, tag, \
                __VA_ARGS__)
#define ZUV_LOG_ALWAYS(tag, ...) ZUV_LOG_AT_(always, true, tag, __VA_ARGS__)

// A failure of something that is tried again and again, such as a host command run on
// every rebuild: logged as a warning when it is new (the first failure, or the first
// after a success), as a debug line while it repeats.
class zuvFailureNotice {
public:
    // Notes a failure; true when it is new.
    bool failed() { return !m_failing.exchange(true); }
    void succeeded() { m_failing.store(false); }

private:
    std::atomic<bool> m_failing{false};
};

#define ZUV_LOG_FAILURE(notice, tag, ...)      \
    do {                                       \
        if ((notice).failed())                 \
            ZUV_LOG_WARNING(tag, __VA_ARGS__); \
        else                                   \
            ZUV_LOG_DEBUG(tag, __VA_ARGS__);   \
    } while (0)
