// zuv: starts the engine's services in order, waits for a stop signal, stops them in
// order and announces its start and stop to the TQV.

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "daemon/zuvExecutive.h"
#include "daemon/zuvInstanceLock.h"
#include "engine/zuvIPMIDBService.h"
#include "engine/zuvJobManager.h"
#include "engine/zuvJsonAggregator.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"

namespace {

constexpr const char* kTag = "ZUV_EXEC";
constexpr int kMaxFrames = 50;

static_assert(ATOMIC_BOOL_LOCK_FREE == 2 && ATOMIC_INT_LOCK_FREE == 2,
              "the signal handlers need lock-free atomics");

// Set only by stopZUV, read by the wait loop.
std::atomic<bool> _stopZUV{false};
std::atomic<int> g_stopSignal{0};
std::atomic<int> g_stopSender{0};
std::atomic<int> g_ignoredSignal{0};
std::atomic<int> g_ignoredSender{0};
std::atomic<bool> g_ignoredPending{false};

// Offset of local time from UTC, taken at start-up, so that the crash report can stamp
// its lines without the time-zone machinery.
long g_utcOffsetSeconds = 0;

// The system log's socket, resolved at start-up: syslog(3) allocates, so the crash
// report reaches the system log through the socket itself.
char g_syslogSocket[sizeof(sockaddr_un::sun_path)];

void stopZUV(int signal, siginfo_t* info, void* /*context*/)
{
    g_stopSignal.store(signal);
    g_stopSender.store(info != nullptr ? static_cast<int>(info->si_pid) : 0);
    _stopZUV.store(true);
}

void zuvIgnoreSignal(int signal, siginfo_t* info, void* /*context*/)
{
    g_ignoredSignal.store(signal);
    g_ignoredSender.store(info != nullptr ? static_cast<int>(info->si_pid) : 0);
    g_ignoredPending.store(true);
}

// ---- crash report: no allocation, no waiting on a lock ----

char g_report[16384];
char g_line[20480];
char g_symbols[16384];

void writeAll(int fd, const char* text, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, text, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// snprintf onto the end of buf, never past its size.
void appendf(char* buf, size_t cap, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void appendf(char* buf, size_t cap, const char* fmt, ...)
{
    size_t len = strnlen(buf, cap);
    if (len + 1 >= cap)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf + len, cap - len, fmt, ap);
    va_end(ap);
}

// "Mon D HH:MM:SS" in local time, as the logger stamps its file lines; with padDay
// the day takes two places ("Mon  D"), as in a system-log message.
void formatStamp(char* out, size_t cap, bool padDay)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    long long t = static_cast<long long>(time(nullptr)) + g_utcOffsetSeconds;
    long long days = t / 86400;
    long long secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    // Civil date from days since 1970-01-01.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    snprintf(out, cap, padDay ? "%s %2d %02d:%02d:%02d" : "%s %d %02d:%02d:%02d",
             kMonths[month - 1], day, static_cast<int>(secs / 3600),
             static_cast<int>((secs / 60) % 60), static_cast<int>(secs % 60));
}

// Hands one message to the system log's socket as syslog(3) would frame it, never
// waiting: a datagram socket, or a stream socket with the message NUL-terminated.
bool sendToSyslog(const char* text, size_t len)
{
    if (g_syslogSocket[0] == '\0')
        return false;
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, g_syslogSocket, strnlen(g_syslogSocket, sizeof(g_syslogSocket)));
    const int types[] = {SOCK_DGRAM, SOCK_STREAM};
    for (int type : types) {
        int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) != 0) {
            int err = errno;
            close(fd);
            if (err == EPROTOTYPE)
                continue;
            return false;
        }
        size_t want = type == SOCK_DGRAM ? len : len + 1;
        ssize_t n;
        do {
            n = send(fd, text, want, MSG_DONTWAIT | MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        close(fd);
        return n == static_cast<ssize_t>(want);
    }
    return false;
}

// One line of the main sink: written straight to the log file's descriptor, or sent
// to the system log's socket; standard error when neither takes it.
void crashLog(const char* tag, int priority, int line, const char* message)
{
    Logger* logger = Logger::getInstance();
    int fd = logger->mainSinkFd();
    char stamp[32];
    // The line end is added here: a message's own final one (the report's) is not doubled.
    int len = static_cast<int>(strnlen(message, sizeof(g_line)));
    if (len > 0 && message[len - 1] == '\n')
        --len;
    g_line[0] = '\0';
    if (logger->mainSinkType() == 2 && fd >= 0) {
        formatStamp(stamp, sizeof(stamp), false);
        appendf(g_line, sizeof(g_line), "%s %s %03d %s: %.*s\n", stamp, tag, line, kTag, len,
                message);
        writeAll(fd, g_line, strnlen(g_line, sizeof(g_line)));
        return;
    }
    if (logger->mainSinkType() == 3) {
        formatStamp(stamp, sizeof(stamp), true);
        appendf(g_line, sizeof(g_line), "<%d>%s zuv: %s %03d %s: %.*s\n", LOG_USER | priority,
                stamp, tag, line, kTag, len, message);
        if (sendToSyslog(g_line, strnlen(g_line, sizeof(g_line))))
            return;
        g_line[0] = '\0';
    }
    appendf(g_line, sizeof(g_line), "%s %03d %s: %.*s\n", tag, line, kTag, len, message);
    writeAll(STDERR_FILENO, g_line, strnlen(g_line, sizeof(g_line)));
}

void* interruptedPc(void* context)
{
    if (context == nullptr)
        return nullptr;
    ucontext_t* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return nullptr;
#endif
}

// Symbol texts of the frames, one per line, through a pipe: backtrace_symbols_fd
// writes without allocating, where backtrace_symbols would call malloc.
size_t readSymbols(void* const* frames, int count)
{
    g_symbols[0] = '\0';
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return 0;
    backtrace_symbols_fd(frames, count, fds[1]);
    close(fds[1]);
    size_t len = 0;
    while (len + 1 < sizeof(g_symbols)) {
        ssize_t n = read(fds[0], g_symbols + len, sizeof(g_symbols) - 1 - len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        len += static_cast<size_t>(n);
    }
    g_symbols[len] = '\0';
    close(fds[0]);
    return len;
}

// For a handler installed with SA_RESETHAND: the default action of the signal, now
// back in place, ends the process.
void raiseAgain(int signal)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

void criticalErrorHandler(int signal, siginfo_t* info, void* context)
{
    // Other threads keep out of the log while the report goes out, when the lock is
    // free; the report never waits for it.
    Logger* logger = Logger::getInstance();
    bool locked = logger->tryLock();
    crashLog("[ERROR]  ", LOG_ERR, __LINE__, "Encountered unhandled exception.");

    void* pc = interruptedPc(context);
    const char* description = sigdescr_np(signal);
    g_report[0] = '\0';
    appendf(g_report, sizeof(g_report),
            "*** [PID %ld] Signal %d %s, address is 0x%lx from 0x%lx ***\n",
            static_cast<long>(getpid()), signal, description != nullptr ? description : "Unknown",
            static_cast<unsigned long>(
                reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr)),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pc)));

    void* frames[kMaxFrames];
    int count = backtrace(frames, kMaxFrames);
    if (count <= 0) {
        if (logger->getDebugLoglevel() == LOG_LEVEL_DEBUG)
            crashLog("[DEBUG]", LOG_DEBUG, __LINE__,
                     "No addresses returned by backtrace(). Using caller's address.");
        frames[0] = pc;
        count = 1;
    }
    readSymbols(frames, count);
    const char* cursor = g_symbols;
    for (int i = 0; i < count; ++i) {
        const char* end = strchr(cursor, '\n');
        int len =
            end != nullptr ? static_cast<int>(end - cursor) : static_cast<int>(strlen(cursor));
        appendf(g_report, sizeof(g_report), "    [bt]: (%d) %.*s\n", i, len, cursor);
        cursor = end != nullptr ? end + 1 : cursor + len;
    }
    crashLog("[ERROR]  ", LOG_ERR, __LINE__, g_report);
    if (locked)
        logger->unlock();
    raiseAgain(signal);
}

// A stop signal before the stop handlers are in place ends the process at once, as its
// default action does, but not before the commands it started have been ended.
void stopDuringStartUp(int signal, siginfo_t* /*info*/, void* /*context*/)
{
    zuvUtils::stopShellCommands(true);
    raiseAgain(signal);
}

void installHandler(int signal, const char* name, void (*handler)(int, siginfo_t*, void*),
                    int flags = 0)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = handler;
    sa.sa_flags = SA_SIGINFO | flags;
    sigemptyset(&sa.sa_mask);
    if (sigaction(signal, &sa, nullptr) != 0) {
        int err = errno;
        ZUV_LOG_WARNING(kTag, "Error setting signal handler for %s: %d - %s", name, err,
                        strerror(err));
    }
}

void prepareCrashReport()
{
    // The first backtrace loads the unwinder; a crash must not be the first to do so.
    void* frame[1];
    backtrace(frame, 1);
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr)
        g_utcOffsetSeconds = local.tm_gmtoff;
    std::string socketPath = zuvHostRoot::map("/dev/log");
    if (socketPath.size() < sizeof(g_syslogSocket))
        memcpy(g_syslogSocket, socketPath.c_str(), socketPath.size() + 1);
}

void initializeResourceManager()
{
    ZUV_LOG_INFO(kTag, "initializing resourcemanager");
    (void)zuvJobManager::getInstance()->startResourceManagers();
}

void initializeInventoryPush()
{
    zuvJsonAggregator::getInstance()->sendInventory(false);
}

void initializeIPMIDBMonitor()
{
    zuvIPMIDBService::getInstance()->startzuvIPMIDBService();
}

void initializeZUVServer()
{
    (void)zuvJobManager::getInstance()->startZUVServer();
}

void receive()
{
    ZUV_LOG_DEBUG(kTag, "ZUV ready. Waiting for a SIGTERM or SIGINT");
    while (!_stopZUV.load()) {
        std::this_thread::sleep_for(zuvTestHook::scaled(std::chrono::seconds(1)));
        if (g_ignoredPending.exchange(false))
            ZUV_LOG_DEBUG(kTag, "Ignoring signal [%d] received from PID [%d].",
                          g_ignoredSignal.load(), g_ignoredSender.load());
    }
    ZUV_LOG_DEBUG(kTag,
                  "Sending order to various modules to terminate. (Signal: %d; Sender PID: %d)",
                  g_stopSignal.load(), g_stopSender.load());
    ZUV_LOG_DEBUG(kTag, "Received signal to stop ZUV");
}

} // namespace

int main(int argc, char** argv)
{
    // Any argument is a mistake or a question: nothing starts, not even the log.
    if (argc > 1) {
        fprintf(stderr, "usage: zuv (takes no arguments; runs in the foreground and stops on "
                        "SIGTERM)\n");
        bool help = argc == 2 && (strcmp(argv[1], "-h") == 0 || strcmp(argv[1], "--help") == 0);
        return help ? 0 : 2;
    }
    Logger::loggerInit();
    // A second daemon on the same host would announce itself too and remove the
    // request FIFO of the first when it stops: it ends here, having sent nothing.
    if (!zuvInstanceLock::acquire())
        return 1;
    if (zuvConfig::getInstance()->isUnhandledExceptionStackCaptureEnabled()) {
        prepareCrashReport();
        installHandler(SIGSEGV, "SIGSEGV", criticalErrorHandler, SA_RESETHAND);
        installHandler(SIGABRT, "SIGABRT", criticalErrorHandler, SA_RESETHAND);
    }
    installHandler(SIGTERM, "SIGTERM", stopDuringStartUp, SA_RESETHAND);
    installHandler(SIGINT, "SIGINT", stopDuringStartUp, SA_RESETHAND);
    installHandler(SIGPIPE, "SIGPIPE", stopDuringStartUp, SA_RESETHAND);
    zuvExecutive::sendStartupNotification();
    _stopZUV.store(false);
    zuvUtils::initGeoIDMap();
    (void)zuvUtils::updateAndFetchIPAddresses();
    // Every service thread is created with the stop signals and SIGHUP blocked, so
    // the signals installed below reach this thread only.
    initializeResourceManager();
    initializeInventoryPush();
    initializeIPMIDBMonitor();
    initializeZUVServer();
    installHandler(SIGTERM, "SIGTERM", stopZUV);
    installHandler(SIGINT, "SIGINT", stopZUV);
    installHandler(SIGPIPE, "SIGPIPE", stopZUV);
    installHandler(SIGHUP, "SIGHUP", zuvIgnoreSignal);
    receive();

    ZUV_LOG_DEBUG(kTag, "Sending order to various modules to terminate.");
    // A manager that waits on a hung command sees it fail, and the stop goes on.
    zuvUtils::stopShellCommands(false);
    zuvIPMIDBService::getInstance()->stopzuvIPMIDBService();
    zuvJsonAggregator::getInstance()->stopzuvJsonAggregator();
    zuvJobManager::getInstance()->stopResourceManagers();
    zuvJobManager::getInstance()->stopZUVServer();
    zuvExecutive::sendShutdownNotification();
    return 0;
}
