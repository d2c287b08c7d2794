/*
 * Formats log lines and writes them to a file or to syslog. The constructor reads the
 * configuration, picks a sink and a level for main and for debug lines, opens the files and links
 * them into one folder. The level methods test their threshold and go through dispatch to
 * logIntoFile or logIntoSyslog, which hold m_mutex for the whole line. isFileExceeded backs up a
 * log that has grown too large and starts it anew. Paths are kept unmapped and go through
 * zuvHostRoot::map for file-system calls.
 */
#include "foundation/Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/zuvConfig.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvUtils.h"

namespace {

constexpr const char* kLinkDirectory = "/opt/kvo/zuv/log";
constexpr const char* kBackupDirectory = "/scratch/log/kvo/zuv/backup_log";
// A log of 499999999 bytes is left alone; one of 500000000 bytes or more is rotated by
// isFileExceeded.
constexpr long kRotateBytes = 500000000L;

// One syslog message outside the line format (construction and link messages). The
// text is always passed as data, never as the format.
void syslogMessage(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void syslogMessage(int priority, const char* fmt, ...)
{
    // Longer texts are cut to 4095 bytes. This path uses neither a Logger object nor its mutex, so
    // the constructor can report through it before either is ready.
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    openlog("zuv", 0, LOG_USER);
    syslog(priority, "%s", text);
    closelog();
}

// A start-up error of the logger: to syslog, and to standard error, where a user who
// starts the program sees it even when nothing reads syslog.
void startupError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void startupError(const char* fmt, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    syslogMessage(LOG_ERR, "%s", text);
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, text);
}

// The line end of a line: none more when the message brings its own.
const char* lineEnd(const std::string& message)
{
    return !message.empty() && message.back() == '\n' ? "" : "\n";
}

bool containsNoCase(const std::string& text, const char* word)
{
    size_t n = strlen(word);
    if (n > text.size())
        return false;
    for (size_t i = 0; i + n <= text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, word, n) == 0)
            return true;
    }
    return false;
}

std::string lineNumberText(int line)
{
    char buf[16];
    // Pads to three digits: 7 gives "007", 42 gives "042", and 1234 stays "1234".
    snprintf(buf, sizeof(buf), line <= 99 ? "%03d" : "%d", line);
    return buf;
}

// Creates the folders leading to a file (not the file); errno is kept on failure.
int createDirectoryPath(std::string& path)
{
    // The search starts at 1 to skip a leading slash, and the part after the last slash is not
    // created: "/a/b/zuv.log" makes "/a" and then "/a/b", while a bare name makes nothing.
    std::string copy = path;
    for (size_t pos = copy.find('/', 1); pos != std::string::npos; pos = copy.find('/', pos + 1)) {
        std::string dir = zuvHostRoot::map(copy.substr(0, pos));
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return -1;
    }
    return 0;
}

// Trailing slashes are dropped first: "/a/b/" gives "b", while "/" gives an empty text, which
// createSymbolicLink rejects.
std::string baseName(const std::string& path)
{
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.find_last_of('/');
    return (slash == std::string::npos) ? p : p.substr(slash + 1);
}

// The folder part of a path: "/" for a file at the top, "." for a bare name.
std::string parentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Puts a link named after the target's last path part into linkDirectory, replacing an older link.
// Returns 0 when the link is made or the target cannot be read, and -1 when it is refused or
// fails. The callers ignore the result, so logging goes on without the link.
int createSymbolicLink(std::string& target, std::string& linkDirectory)
{
    std::string mappedTarget = zuvHostRoot::map(target);
    if (access(mappedTarget.c_str(), R_OK) != 0)
        return 0;
    std::string base = baseName(target);
    if (base.empty() || base == "/") {
        syslogMessage(LOG_WARNING, "basename(%s) returned NULL", target.c_str());
        return -1;
    }
    std::string linkPath = linkDirectory + "/" + base;
    if (target == linkPath) {
        syslogMessage(LOG_WARNING,
                      "Target path(%s) matches symbolic link path(%s). Hence, symbolic link will "
                      "not be created.",
                      target.c_str(), linkPath.c_str());
        return -1;
    }
    // The same file can be named by other texts ("./", "//", a folder link): the target is
    // the entry at the link path when its folder is the link folder itself.
    std::string mappedLink = zuvHostRoot::map(linkPath);
    struct stat targetFolder, linkFolder, targetFile, atLink;
    bool sameFolder = stat(parentFolder(mappedTarget).c_str(), &targetFolder) == 0 &&
                      stat(zuvHostRoot::map(linkDirectory).c_str(), &linkFolder) == 0 &&
                      targetFolder.st_dev == linkFolder.st_dev &&
                      targetFolder.st_ino == linkFolder.st_ino;
    // lstat looks at the entry itself. With stat, an earlier run's link to this same log would
    // pass for the target file and would not be replaced.
    bool linkExists = lstat(mappedLink.c_str(), &atLink) == 0;
    bool sameFile = linkExists && !S_ISLNK(atLink.st_mode) &&
                    stat(mappedTarget.c_str(), &targetFile) == 0 &&
                    targetFile.st_dev == atLink.st_dev && targetFile.st_ino == atLink.st_ino;
    if (sameFolder || sameFile) {
        syslogMessage(LOG_WARNING,
                      "Target path(%s) matches symbolic link path(%s). Hence, symbolic link will "
                      "not be created.",
                      target.c_str(), linkPath.c_str());
        return -1;
    }
    // A regular file there is another log (the other sink's file with the same base name);
    // it is never removed to make room for a link.
    if (linkExists && S_ISREG(atLink.st_mode)) {
        syslogMessage(LOG_WARNING,
                      "Symbolic link path(%s) holds a regular file. Hence, symbolic link will not "
                      "be created.",
                      linkPath.c_str());
        return -1;
    }
    if (remove(mappedLink.c_str()) != 0 && errno != ENOENT) {
        int err = errno;
        syslogMessage(LOG_WARNING, "remove(%s) completed with errno [%d]", linkPath.c_str(), err);
        return -1;
    }
    // The link stores the mapped target, while the message shows the configured text. EEXIST means
    // that an entry reappeared after the remove, and it is accepted.
    if (symlink(mappedTarget.c_str(), mappedLink.c_str()) != 0 && errno != EEXIST) {
        int err = errno;
        syslogMessage(LOG_WARNING, "symlink(%s, %s) completed with errno [%d]", target.c_str(),
                      linkPath.c_str(), err);
        return -1;
    }
    return 0;
}

} // namespace

Logger* Logger::m_Instance = nullptr;

void Logger::loggerInit()
{
    if (m_Instance == nullptr)
        m_Instance = new Logger(*zuvConfig::getInstance());
}

Logger* Logger::getInstance()
{
    if (m_Instance == nullptr)
        m_Instance = new Logger(*zuvConfig::getInstance());
    return m_Instance;
}

// Nothing in here may log through getInstance: m_Instance is assigned only after the constructor
// returns, so such a call would start building another logger. Errors go to startupError instead.
Logger::Logger(const zuvConfig& config)
{
    bool debugEnabled = config.getDebugLogSettings();
    m_debugLogPath = config.getZUVDebugLogFileLocation();
    m_logPath = config.getZUVLogFileLocation();
    std::string level = config.getZUVLoggingLevel();

    m_mainSinkType = zuvConfig::isEquals(m_logPath, "syslog") ? 3 : 2;
    m_debugSinkType = zuvConfig::isEquals(m_debugLogPath, "syslog") ? 3 : 2;
    m_debugLevel = debugEnabled ? LOG_LEVEL_DEBUG : LOG_LEVEL_DISABLED;
    // The first match wins, so a text with both "info" and "error" gives LOG_LEVEL_ERROR. A text
    // that matches none, an empty one included, falls back to warnings.
    if (containsNoCase(level, "error"))
        m_level = LOG_LEVEL_ERROR;
    else if (containsNoCase(level, "warning"))
        m_level = LOG_LEVEL_WARNING;
    else if (containsNoCase(level, "info"))
        m_level = LOG_LEVEL_INFO;
    else
        m_level = LOG_LEVEL_WARNING;

    // A folder that cannot be made ends the program, whereas a file that cannot be opened falls
    // back to syslog below. A parent process sees the low eight bits of the exit status: 246 for
    // -10 and 245 for -11.
    if (m_mainSinkType == 2 && createDirectoryPath(m_logPath) != 0) {
        int err = errno;
        startupError("Failed to create directory path for ZUV log file [%s]: %d - %s",
                     m_logPath.c_str(), err, strerror(err));
        exit(-10);
    }
    if (m_debugSinkType == 2 && createDirectoryPath(m_debugLogPath) != 0) {
        int err = errno;
        startupError("Failed to create directory path for ZUV debug log file [%s]: %d - %s",
                     m_debugLogPath.c_str(), err, strerror(err));
        exit(-11);
    }
    if (m_mainSinkType == 2) {
        std::string mapped = zuvHostRoot::map(m_logPath);
        m_logStream.open(mapped, std::ios::out | std::ios::app);
        if (!m_logStream.is_open()) {
            int err = errno;
            startupError("Error opening ZUV log file [%s]: %d - %s", m_logPath.c_str(), err,
                         strerror(err));
            // Its lines go to syslog rather than nowhere, and nothing links to the path.
            m_mainSinkType = 3;
        } else {
            // A second descriptor on the same file for writers that cannot use the
            // stream (the crash handler).
            m_mainFd = open(mapped.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        }
    }
    if (m_debugSinkType == 2 && debugEnabled) {
        m_debugLogStream.open(zuvHostRoot::map(m_debugLogPath), std::ios::out | std::ios::app);
        if (!m_debugLogStream.is_open()) {
            int err = errno;
            startupError("Error opening the ZUV debug log file[%s]: %d - %s",
                         m_debugLogPath.c_str(), err, strerror(err));
            m_debugSinkType = 3;
        }
    }
    std::string linkDirectory = kLinkDirectory;
    // Has to follow the opening: a new log file exists only from then on, and a failed open has
    // changed the sink type to 3, which skips the link.
    if (m_mainSinkType == 2)
        createSymbolicLink(m_logPath, linkDirectory);
    if (m_debugSinkType == 2)
        createSymbolicLink(m_debugLogPath, linkDirectory);
    std::string backup = kBackupDirectory;
    createSymbolicLink(backup, linkDirectory);

    pthread_mutex_init(&m_mutex, nullptr);
}

Logger::~Logger()
{
    if (m_logStream.is_open())
        m_logStream.close();
    if (m_debugLogStream.is_open())
        m_debugLogStream.close();
    if (m_mainFd >= 0)
        close(m_mainFd);
    pthread_mutex_destroy(&m_mutex);
}

// Not recursive: logging a line while holding this lock would block, because logIntoFile and
// logIntoSyslog take it themselves.
void Logger::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void Logger::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

// True means that the caller now holds the mutex and has to call unlock. The result is false even
// when the calling thread itself is the holder.
bool Logger::tryLock()
{
    return pthread_mutex_trylock(&m_mutex) == 0;
}

namespace {
// Hands one line to the sink of the given type; other types write nothing.
void dispatch(Logger& logger, int sinkType, std::string tag, std::string& message,
              std::string& module, int line)
{
    if (sinkType == 2)
        logger.logIntoFile(tag, message, module, line);
    else if (sinkType == 3)
        logger.logIntoSyslog(tag, message, module, line);
}
} // namespace

// Has no level test, so these lines appear even after disableLog.
void Logger::always(std::string message, std::string module, int line)
{
    dispatch(*this, m_mainSinkType, "[INFO]", message, module, line);
}

// A line passes when m_level is at or below the line's own level: at LOG_LEVEL_WARNING (3), errors
// (4) and warnings (3) pass and info (2) does not. The blanks in the tag pad it to the nine
// characters of "[WARNING]".
void Logger::error(std::string message, std::string module, int line)
{
    if (m_level <= LOG_LEVEL_ERROR)
        dispatch(*this, m_mainSinkType, "[ERROR]  ", message, module, line);
}

void Logger::warning(std::string message, std::string module, int line)
{
    if (m_level <= LOG_LEVEL_WARNING)
        dispatch(*this, m_mainSinkType, "[WARNING]", message, module, line);
}

void Logger::info(std::string message, std::string module, int line)
{
    if (m_level <= LOG_LEVEL_INFO)
        dispatch(*this, m_mainSinkType, "[INFO]   ", message, module, line);
}

// Depends on m_debugLevel alone, which the constructor sets from the configuration; updateLogLevel
// and disableLog do not affect it.
void Logger::debug(std::string message, std::string module, int line)
{
    if (m_debugLevel == LOG_LEVEL_DEBUG)
        dispatch(*this, m_debugSinkType, "[DEBUG]", message, module, line);
}

void Logger::logIntoFile(std::string& tag, std::string& message, std::string& module, int line)
{
    lock();
    // Taken under the lock, so a thread that had to wait does not write an older stamp below a
    // newer one.
    std::string stamp = zuvUtils::getDateTime();
    std::string number = lineNumberText(line);
    std::ofstream* stream = nullptr;
    // The tag picks the stream, and a line whose stream is not open is dropped.
    if (tag.find("DEBUG") != std::string::npos)
        stream = &m_debugLogStream;
    else if (tag.find("ERROR") != std::string::npos || tag.find("WARNING") != std::string::npos ||
             tag.find("INFO") != std::string::npos)
        stream = &m_logStream;
    if (stream != nullptr && stream->is_open()) {
        *stream << stamp << ' ' << tag << ' ' << number << ' ' << module << ": " << message
                << lineEnd(message);
        // Flushing each line hands it to the system even if the process dies next, and text
        // written through m_mainFd then lands after it.
        stream->flush();
    }
    unlock();
}

void Logger::logIntoSyslog(std::string& tag, std::string& message, std::string& module, int line)
{
    lock();
    std::string text =
        tag + " " + lineNumberText(line) + " " + module + ": " + message + lineEnd(message);
    int priority = LOG_INFO;
    if (tag.find("ERROR") != std::string::npos)
        priority = LOG_ERR;
    else if (tag.find("WARNING") != std::string::npos)
        priority = LOG_WARNING;
    else if (tag.find("INFO") != std::string::npos)
        priority = LOG_INFO;
    else if (tag.find("DEBUG") != std::string::npos)
        priority = LOG_DEBUG;
    openlog("zuv", 0, LOG_USER);
    syslog(priority, "%s", text.c_str());
    closelog();
    unlock();
}

void Logger::updateLogLevel(LOG_LEVEL level)
{
    m_level = level;
}

void Logger::enaleLog()
{
    m_level = LOG_LEVEL_ENABLED;
}

// LOG_LEVEL_DISABLED lies above the levels that error, warning and info test for, so those lines
// stop; always and debug lines go on.
void Logger::disableLog()
{
    m_level = LOG_LEVEL_DISABLED;
}

void Logger::enableFileLogging()
{
    m_mainSinkType = 2;
}

void Logger::isFileExceeded(std::string path)
{
    std::string mapped = zuvHostRoot::map(path);
    // Opened at its end, so that tellg gives the size. This is why the copy below needs seekg(0)
    // first; without it there would be nothing left to read.
    std::ifstream in(mapped, std::ios::binary | std::ios::ate);
    if (!in)
        return;
    std::streamoff size = in.tellg();
    if (size < kRotateBytes)
        return;
    std::string stamp = zuvUtils::getDateTime();
    std::string backupDir = kBackupDirectory;
    struct stat st;
    // The constructor skips this link while the folder does not exist, so it is made here together
    // with the folder.
    if (stat(zuvHostRoot::map(backupDir).c_str(), &st) != 0) {
        mkdir(zuvHostRoot::map(backupDir).c_str(), 0700);
        std::string linkDirectory = kLinkDirectory;
        createSymbolicLink(backupDir, linkDirectory);
    }
    size_t slash = path.find_last_of("/\\");
    std::string base = (slash == std::string::npos) ? path : path.substr(slash + 1);
    std::string suffix;
    for (char c : stamp)
        suffix += (c == ' ' || c == ':') ? '_' : c;
    std::string backupPath = zuvHostRoot::map(backupDir + "/" + base + "_" + suffix);
    in.seekg(0);
    std::ofstream out(backupPath, std::ios::binary | std::ios::trunc);
    if (out)
        out << in.rdbuf();
    out.flush();
    // At least the measured size, not exactly that: lines may be appended between the measurement
    // and the copy.
    bool copied = out.good() && static_cast<std::streamoff>(out.tellp()) >= size;
    out.close();
    in.close();
    // The log is emptied only once its copy is complete, so a failed backup loses nothing.
    if (!copied)
        return;
    std::ofstream* stream = nullptr;
    if (path == m_logPath)
        stream = &m_logStream;
    else if (path == m_debugLogPath)
        stream = &m_debugLogStream;
    // The path has to equal a configured path as text, before mapping. A file that is neither log
    // has been copied by now but is not emptied.
    if (stream == nullptr)
        return;
    // The stream is closed and reopened around the remove, because an open one would go on writing
    // to the deleted file instead of the new one.
    stream->close();
    remove(mapped.c_str());
    stream->open(mapped, std::ios::out | std::ios::app);
    if (stream == &m_logStream) {
        // The second descriptor still refers to the removed file, so it is replaced as well.
        if (m_mainFd >= 0)
            close(m_mainFd);
        m_mainFd = open(mapped.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
}
