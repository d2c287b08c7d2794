/*
 * Gathers facts about the host (names, versions, boot times, IPv4 addresses, PCI slots) from
 * system calls, files and shell commands. Commands go through spawnShell, which gives each a
 * process group and records it in a slot until waitForChild frees the slot; stopShellCommands
 * signals the recorded groups. A stream from openShellCommand has to go back to closeShellCommand,
 * which finds its child process in a shared map. The OS fields and the IPv4 addresses are cached
 * under two separate mutexes. initGeoIDMap fills the GeoID map without a lock, so no lookup may
 * run at the same time.
 */
#include "foundation/zuvUtils.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"

namespace {

constexpr const char* kTag = "ZUV_UTILS";
constexpr const char* kSummaryLog = "/var/log/vmksummary.log";
constexpr const char* kTopologyFile = "/opt/kvo/zuv/data/zuv_topology.txt";
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kNotAvailable = "NotAvailable";

using Pipe = std::unique_ptr<FILE, int (*)(FILE*)>;

bool isWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Runs a command whose output is one time stamp per line and keeps the non-empty
// lines. The output is read straight from the pipe, so no work file is needed.
// False when the command could not be started or did not end with status 0.
bool readStampLines(const std::string& command, std::vector<std::string>& lines)
{
    FILE* raw = zuvUtils::openShellCommand(command);
    if (raw == nullptr)
        return false;
    std::string line;
    char buf[256];
    while (fgets(buf, sizeof(buf), raw) != nullptr) {
        // A line longer than 255 characters arrives in several pieces, which are joined until the
        // newline shows up.
        line += buf;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        }
    }
    // Output that ends without a newline leaves its last line here.
    if (!line.empty())
        lines.push_back(line);
    // The shell reports the status of the last command in a pipeline. For "grep | tail | awk" a
    // grep without a match therefore still gives true, with no lines.
    return zuvUtils::closeShellCommand(raw) == 0;
}

// Parses a decimal field of a time stamp; false when it holds no number.
bool stampField(const std::string& stamp, size_t pos, size_t len, int& value)
{
    // substr throws when pos lies beyond the end, so the caller checks the length of the stamp
    // first.
    std::string field = stamp.substr(pos, len);
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    long v = strtol(begin, &end, 10);
    // Text after the digits is accepted, so "7Z" gives 7; a field that does not begin with a
    // number is refused.
    if (end == begin || errno != 0)
        return false;
    value = static_cast<int>(v);
    return true;
}

// A device record's own address line: "Address: <pci address>" after the indent.
// Longer keys that end in "Address" (a bus address of the device layer) are not it.
bool isAddressKeyLine(const std::string& line)
{
    size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && line.compare(first, 9, "Address: ") == 0;
}

// Appends the sorted names to out without clearing it. The result is the number of entries scandir
// saw, not of names added: a directory holding just "a" gives 3, because "." and ".." count too. A
// symbolic link at the path gives 0 and no names, a directory that cannot be read gives -1.
int listDirectory(std::string path, std::vector<std::string>& out, bool pciOnly)
{
    if (path.empty() || path[0] != '/')
        path = "/" + path;
    std::string mapped = zuvHostRoot::map(path);
    struct stat st;
    if (lstat(mapped.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return 0;
    struct dirent** entries = nullptr;
    int n = scandir(mapped.c_str(), &entries, nullptr, alphasort);
    if (n < 0)
        return -1;
    for (int i = 0; i < n; ++i) {
        std::string name = entries[i]->d_name;
        if (pciOnly) {
            // PCI devices are named like "0000:02:00.0"; the test on "00" also drops "." and "..".
            if (name.compare(0, 2, "00") == 0)
                out.push_back(name);
        } else if (name != "." && name != "..") {
            out.push_back(name);
        }
        // scandir allocates every entry and the array itself, so both are freed, names that were
        // filtered out included.
        free(entries[i]);
    }
    free(entries);
    return n;
}

} // namespace

std::string zuvUtils::OSVersion;
std::string zuvUtils::OSName;
std::mutex zuvUtils::osInfoLock;
zuvFailureNotice zuvUtils::osVersionFailure;
zuvFailureNotice zuvUtils::osNameFailure;
std::string zuvUtils::primaryIPv4Address;
std::string zuvUtils::auxIPv4Address;
std::mutex zuvUtils::mutex_lock;
std::map<std::string, std::string> zuvUtils::geoIDMap;
// The system calls are reached through pointers so that others can stand in for them. Reader and
// release belong together: a list is handed to the release function that fits its reader.
zuvUtils::InterfaceListReader zuvUtils::interfaceListReader = getifaddrs;
zuvUtils::InterfaceListRelease zuvUtils::interfaceListRelease = freeifaddrs;
zuvUtils::TimeReader zuvUtils::timeReader = time;

// ---------------------------------------------------------------- host identity

int zuvUtils::getOSType(int& osType)
{
    osType = 104;
    return 1;
}

std::string zuvUtils::readHostName()
{
    struct utsname u;
    if (uname(&u) != 0) {
        // errno is copied first because the logging call may change it.
        int err = errno;
        ZUV_LOG_ERROR(kTag, "uname failed with error = %d", err);
        return " ";
    }
    return u.nodename;
}

std::string zuvUtils::readHostOSDescription()
{
    struct utsname u;
    if (uname(&u) != 0) {
        int err = errno;
        ZUV_LOG_ERROR(kTag, "uname failed with error = %d", err);
        return " ";
    }
    return std::string(u.sysname) + " " + u.nodename + " " + u.release + " " + u.version + " " +
           u.machine;
}

// Gives the cached text or runs the command and keeps what follows the first colon, with all white
// space removed: "Product: A B" becomes "AB". Two threads may both run the command; the first
// non-empty value stays and both return it. An empty value is not kept, so the next call runs the
// command again.
std::string zuvUtils::readOSField(const char* command, std::string& cache, zuvFailureNotice& notice,
                                  const char* failureMessage)
{
    {
        std::lock_guard<std::mutex> guard(osInfoLock);
        if (!cache.empty())
            return cache;
    }
    // The command runs without the lock; the first result to arrive fills the cache.
    Pipe pipe(openShellCommand(command), closeShellCommand);
    if (!pipe) {
        ZUV_LOG_ERROR(kTag, "%s", failureMessage);
        // Another thread may have filled the cache in the meantime, so its value is returned
        // rather than an empty text.
        std::lock_guard<std::mutex> guard(osInfoLock);
        return cache;
    }
    std::string text;
    char piece[40];
    while (fgets(piece, sizeof(piece), pipe.get()) != nullptr)
        text += piece;
    // release() takes the stream away from the Pipe, whose deleter would otherwise close it a
    // second time. The close is done by hand because the exit status is needed below.
    int status = closeShellCommand(pipe.release());
    std::string compact;
    for (char c : text) {
        if (!isWhiteSpace(c))
            compact += c;
    }
    size_t colon = compact.find(':');
    if (colon != std::string::npos)
        compact = compact.substr(colon + 1);
    // The field stays empty and the inventory carries it so; the log says why, with a
    // warning when the command starts to fail (it runs again for every event).
    if (status != 0 || compact.empty())
        ZUV_LOG_FAILURE(notice, kTag, "Command \"%s\" gave no usable value (%s).", command,
                        describeExitStatus(status).c_str());
    else
        notice.succeeded();
    std::lock_guard<std::mutex> guard(osInfoLock);
    if (text.empty())
        return cache;
    if (cache.empty())
        cache = compact;
    return cache;
}

// Turns a wait status into text for the log. On Linux a command that exits with 3 has the raw
// status 768 and reads "exit status 3".
std::string zuvUtils::describeExitStatus(int status)
{
    // -1 is no wait status but the mark of a failed start or wait, so it is sorted out before the
    // macros take it apart.
    if (status == -1)
        return "not run";
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string zuvUtils::readHostOSVersion()
{
    return readOSField("localcli system version get | grep -i Version:", OSVersion,
                       osVersionFailure, "Error occurred in identifying OS version.");
}

std::string zuvUtils::readHostOSName()
{
    return readOSField("localcli system version get | grep -i Product", OSName, osNameFailure,
                       "Error occurred in identifying OS Name.");
}

// Both caches and both failure notices go back together, so that the next read runs its command
// again.
void zuvUtils::resetOSCache()
{
    std::lock_guard<std::mutex> guard(zuvUtils::osInfoLock);
    zuvUtils::OSVersion.clear();
    zuvUtils::OSName.clear();
    zuvUtils::osVersionFailure.succeeded();
    zuvUtils::osNameFailure.succeeded();
}

// The value has no meaning: the comma expression exists to register the reset during static
// initialisation.
const bool zuvUtils::osCacheResetAdded = (zuvTestHook::addReset(&zuvUtils::resetOSCache), true);

// ----------------------------------------------------------------------- time

std::string zuvUtils::getDateTime()
{
    // A table of its own keeps the month names English whatever the locale.
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = timeReader(nullptr);
    struct tm tmv;
    if (localtime_r(&now, &tmv) == nullptr)
        return "";
    int mon = (tmv.tm_mon >= 0 && tmv.tm_mon < 12) ? tmv.tm_mon : 0;
    char buf[64];
    // The day is not padded but the time is, as in "Mar 5 07:04:09"; the year is left out.
    snprintf(buf, sizeof(buf), "%s %d %02d:%02d:%02d", kMonths[mon], tmv.tm_mday, tmv.tm_hour,
             tmv.tm_min, tmv.tm_sec);
    return buf;
}

std::string zuvUtils::getTime()
{
    time_t now = timeReader(nullptr);
    struct tm tmv;
    char buf[64] = "";
    if (localtime_r(&now, &tmv) != nullptr)
        strftime(buf, sizeof(buf), "%F %T", &tmv);
    return buf;
}

// Reads the fields by position from "YYYY-MM-DDThh:mm:ss" and takes them as local time. At least
// 20 characters are required, so the 19 of the bare form need one more, such as a "Z". The
// separators and whatever follows the seconds are not looked at. A stamp that does not fit gives
// 0.
long zuvUtils::toEpoc(std::string timeStamp)
{
    struct tm tmv;
    memset(&tmv, 0, sizeof(tmv));
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (timeStamp.size() < 20 || !stampField(timeStamp, 0, 4, year) ||
        !stampField(timeStamp, 5, 2, month) || !stampField(timeStamp, 8, 2, day) ||
        !stampField(timeStamp, 11, 2, hour) || !stampField(timeStamp, 14, 2, minute) ||
        !stampField(timeStamp, 17, 2, second)) {
        ZUV_LOG_DEBUG(kTag, "Invalid time stamp format.");
        return 0;
    }
    // struct tm counts years from 1900 and months from 0: year 2024 becomes 124 and month 3
    // becomes 2.
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    tmv.tm_sec = second;
    time_t now = timeReader(nullptr);
    struct tm current;
    // Uses the daylight saving flag in force now, not the one of the stamp's day. With -1 mktime
    // decides by itself.
    tmv.tm_isdst = (localtime_r(&now, &current) != nullptr) ? current.tm_isdst : -1;
    return static_cast<long>(mktime(&tmv));
}

// Returns -1 when the command fails, with both values left as the caller set them, and 0
// otherwise.
int zuvUtils::fetchSystemBootTime(long& lastBoot, long& previousBoot)
{
    std::string command = "grep \"Host has booted\" " + zuvHostRoot::quoted(kSummaryLog) +
                          " | tail -2 | awk '{print $1}'";
    std::vector<std::string> lines;
    if (!readStampLines(command, lines)) {
        ZUV_LOG_WARNING(kTag, "Error occurred in gathering system boot time information.");
        return -1;
    }
    // tail keeps the file's order, so the older boot comes first. With a single line there is no
    // previous boot and it becomes 0; with none lastBoot keeps the caller's value.
    if (lines.size() >= 2) {
        previousBoot = toEpoc(lines[0]);
        lastBoot = toEpoc(lines[1]);
    } else {
        previousBoot = 0;
        if (lines.size() == 1)
            lastBoot = toEpoc(lines[0]);
    }
    return 0;
}

int zuvUtils::fetchSystemShutdownTime(long& lastShutdown)
{
    std::string command = "grep \"Host is rebooting\" " + zuvHostRoot::quoted(kSummaryLog) +
                          " | tail -1 | awk '{print $1}'";
    std::vector<std::string> lines;
    if (!readStampLines(command, lines)) {
        ZUV_LOG_WARNING(kTag, "Error occurred in gathering system last shutdown time information.");
        return -1;
    }
    // There is one line at most. Without one lastShutdown stays as the caller set it, and the
    // result is still 0.
    for (const auto& line : lines)
        lastShutdown = toEpoc(line);
    return 0;
}

// ------------------------------------------------------- text and directories

std::string zuvUtils::getLineFromFile(std::string filePath, std::string pattern)
{
    std::ifstream in(zuvHostRoot::map(filePath));
    if (!in)
        return "";
    std::string line;
    while (std::getline(in, line)) {
        // The newline that getline removed is put back. The end-of-file flag is set here only when
        // the last line had none, and then none is added. An empty result means either no match or
        // a file that cannot be opened.
        if (line.find(pattern) != std::string::npos)
            return in.eof() ? line : line + "\n";
    }
    return "";
}

// Removes white space of every kind at the end but only blanks at the start: "  ab \n" becomes
// "ab", while "\tab" keeps its tab.
void zuvUtils::trimExtraSpaces(std::string input, std::string& out)
{
    out.clear();
    if (input.empty())
        return;
    // The loop stops at one character, so text of blanks alone shrinks to " ", which the next test
    // turns into an empty result. A lone tab is kept.
    while (input.size() >= 2 && isWhiteSpace(input.back()))
        input.pop_back();
    if (input == " ")
        return;
    size_t first = input.find_first_not_of(' ');
    if (first != std::string::npos)
        out = input.substr(first);
}

// Gives the text between the first "(" and the first ")" of the matching adapter lines: "x
// (0000:02:00.0) y" gives "0000:02:00.0". The result is -1 only when the command cannot be
// started; it is 1 even without a match, and out is then unchanged, so callers set it beforehand.
int zuvUtils::getPCIString(std::string pattern, std::string& out)
{
    // "-e" lets a pattern start with "-", and the quoting keeps it a single argument.
    std::string command =
        "localcli storage core adapter list | grep -i -e " + zuvHostRoot::shellQuote(pattern);
    Pipe pipe(openShellCommand(command), closeShellCommand);
    if (!pipe) {
        ZUV_LOG_ERROR(kTag, "Error occurred in identifying PCI string.");
        return -1;
    }
    std::string text;
    char piece[512];
    while (fgets(piece, sizeof(piece), pipe.get()) != nullptr)
        text += piece;
    size_t open = text.find('(');
    size_t close = text.find(')');
    if (open != std::string::npos && close != std::string::npos && close > open)
        out = text.substr(open + 1, close - open - 1);
    return 1;
}

int zuvUtils::dirList(std::string path, std::vector<std::string>& out)
{
    return listDirectory(path, out, false);
}

int zuvUtils::dirPciList(std::string path, std::vector<std::string>& out)
{
    return listDirectory(path, out, true);
}

// --------------------------------------------------------------- IPv4 addresses

std::vector<std::string> zuvUtils::getIPAddresses()
{
    std::vector<std::string> addresses;
    struct ifaddrs* list = nullptr;
    // A list that cannot be read counts as empty, which makes the auxiliary address the loopback
    // below.
    if (interfaceListReader(&list) != 0)
        list = nullptr;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // An interface without an address has a null ifa_addr, so that is tested before the
        // family.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        // The longest dotted address has 15 characters, plus the terminating zero.
        char text[16] = "";
        const auto* in4 = reinterpret_cast<const struct sockaddr_in*>(ifa->ifa_addr);
        if (inet_ntop(AF_INET, &in4->sin_addr, text, sizeof(text)) == nullptr)
            continue;
        const char* name = (ifa->ifa_name != nullptr) ? ifa->ifa_name : "";
        ZUV_LOG_DEBUG(kTag, "%s IP Address %s\n", name, text);
        // Loopback is skipped by interface name and by address, since an interface with another
        // name can carry it as well.
        if (strcmp(name, "lo") == 0 || strcmp(text, kLoopback) == 0)
            continue;
        addresses.push_back(text);
    }
    if (list != nullptr)
        interfaceListRelease(list);

    // The auxiliary address stays as long as the host still has it, even when the order changes:
    // with B in use and a list of A, B it remains B. Once B is gone the first entry replaces it,
    // or the loopback when the list is empty. The returned list itself never holds that loopback
    // substitute.
    std::lock_guard<std::mutex> guard(mutex_lock);
    bool keep = false;
    if (!auxIPv4Address.empty()) {
        for (const auto& a : addresses) {
            if (a == auxIPv4Address) {
                keep = true;
                break;
            }
        }
    }
    if (!keep)
        auxIPv4Address = addresses.empty() ? kLoopback : addresses.front();
    return addresses;
}

int zuvUtils::setPrimaryIPAddress(std::vector<std::string> addresses)
{
    std::lock_guard<std::mutex> guard(mutex_lock);
    // Unlike the auxiliary address, the primary one follows the first entry at every call.
    primaryIPv4Address = addresses.empty() ? kLoopback : addresses.front();
    return 1;
}

std::vector<std::string> zuvUtils::updateAndFetchIPAddresses()
{
    std::vector<std::string> addresses = getIPAddresses();
    setPrimaryIPAddress(addresses);
    return addresses;
}

std::string zuvUtils::getPrimaryIPAddress()
{
    // Prefers the primary address, then the auxiliary one, and reads the interfaces only when both
    // are empty.
    std::unique_lock<std::mutex> lock(mutex_lock);
    if (!primaryIPv4Address.empty())
        return primaryIPv4Address;
    if (auxIPv4Address.empty()) {
        // getIPAddresses takes mutex_lock itself and the mutex is not recursive, so holding it
        // here would block this thread forever.
        lock.unlock();
        ZUV_LOG_DEBUG(kTag, "Get aux IPv4 address populated");
        getIPAddresses();
        lock.lock();
    }
    std::string result = auxIPv4Address;
    // The choice becomes the primary address, so later calls return it until setPrimaryIPAddress
    // puts another in its place.
    primaryIPv4Address = result;
    // Copies made under the lock let the log line be written after it is released.
    std::string primary = primaryIPv4Address;
    std::string aux = auxIPv4Address;
    lock.unlock();
    ZUV_LOG_DEBUG(kTag, "primaryIPv4Address= %s auxIPv4Address=%s tempIP=%s", primary.c_str(),
                  aux.c_str(), result.c_str());
    return result;
}

namespace {

// The process groups of the commands still running, one per slot: 0 a free slot, -1
// one taken while its command starts, else the group's id (the shell's process id).
// Lock-free, so that the daemon's stop handler can read it.
constexpr int kCommandSlots = 64;
// Static storage starts out as zero, so every slot is free before any code runs.
std::atomic<pid_t> commandGroups[kCommandSlots];
// Set once the daemon stops; commands started from then on get a bound of their own.
std::atomic<bool> commandsStopped{false};
// An atomic built on a lock could make the handler wait for the very thread it has interrupted.
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the stop handler needs lock-free atomics");

// How long a stopped command's group has after SIGTERM before SIGKILL, and how long a
// command started after the stop runs before its SIGTERM.
constexpr std::chrono::seconds kStopGrace{2};

struct ShellChild {
    pid_t pid = -1;
    int slot = -1;
};

// Takes a free slot by exchanging 0 for -1 in one step, so two threads cannot get the same one.
// Gives -1 when all 64 are in use.
int claimSlot()
{
    for (int i = 0; i < kCommandSlots; ++i) {
        // Set again for each slot, because a failed exchange overwrites it with the value found.
        pid_t free = 0;
        if (commandGroups[i].compare_exchange_strong(free, -1))
            return i;
    }
    return -1;
}

// The bound of a command started after the stop: SIGTERM to its group after the
// grace, SIGKILL after another. A signal to a group that has ended finds nobody.
void boundAfterStop(pid_t group)
{
    try {
        std::thread([group] {
            std::this_thread::sleep_for(zuvTestHook::scaled(kStopGrace));
            // A negative number addresses the whole group, so children of the shell are reached
            // too. When the signal cannot be sent, the second wait is skipped.
            if (kill(-group, SIGTERM) != 0)
                return;
            std::this_thread::sleep_for(zuvTestHook::scaled(kStopGrace));
            kill(-group, SIGKILL);
        }).detach();
    } catch (const std::system_error& e) {
        // Without a thread the command still runs, just with no bound.
        ZUV_LOG_WARNING(kTag, "No time limit for command process %d after the stop: %s",
                        static_cast<int>(group), e.what());
    }
}

// Starts "/bin/sh -c command" in a process group of its own, with an empty signal
// mask, every signal at its default action and no descriptor of this process but 0,
// 1 and 2; output, when not -1, becomes its standard output. The group is recorded
// in a slot until waitForChild. 0 or an error number.
int spawnShell(const std::string& command, int output, ShellChild& child)
{
    posix_spawn_file_actions_t actions;
    int rc = posix_spawn_file_actions_init(&actions);
    if (rc != 0)
        return rc;
    posix_spawnattr_t attr;
    rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    // File actions run in the order they are added. The copy to descriptor 1 has to come first,
    // since the next action closes the original, which lies above 2.
    if (output >= 0)
        rc = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the shell the leader of a new group, so its process id is the group id as
    // well.
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&attr, 0);
    // The mask, the default actions and the group set above take effect only through these flags.
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                 POSIX_SPAWN_SETPGROUP);
    if (rc == 0) {
        char shell[] = "sh";
        char option[] = "-c";
        // argv takes pointers to writable characters, so the command is copied.
        std::string text = command;
        char* argv[] = {shell, option, &text[0], nullptr};
        // No signal handler runs on this thread from the claim of a slot to the record of
        // the group, so a stop handler never misses a command that this thread starts.
        sigset_t old;
        pthread_sigmask(SIG_BLOCK, &all, &old);
        child.slot = claimSlot();
        if (child.slot < 0) {
            // With all slots in use the command is not started, as a stop could not find its
            // group.
            rc = EAGAIN;
        } else {
            rc = posix_spawn(&child.pid, "/bin/sh", &actions, &attr, argv, environ);
            // Replaces the -1 of the claim: the group on success, 0 to give the slot back on
            // failure.
            commandGroups[child.slot].store(rc == 0 ? child.pid : 0);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // The slot is written before the flag is read here, while stopShellCommands sets the flag
    // before it reads the slots. A command that starts during the stop is therefore noticed by at
    // least one of the two.
    if (rc == 0 && commandsStopped.load())
        boundAfterStop(child.pid);
    return rc;
}

// Gives the raw wait status, or -1 when waitpid fails, for instance because stopShellCommands has
// already reaped the shell.
int waitForChild(const ShellChild& child)
{
    int status = 0;
    pid_t r;
    while ((r = waitpid(child.pid, &status, 0)) < 0 && errno == EINTR) {
    }
    // Freed only after the wait, so that a stop can reach the command for as long as it runs.
    commandGroups[child.slot].store(0);
    return r < 0 ? -1 : status;
}

// The children behind the streams of openShellCommand.
std::mutex shellStreamsLock;
std::map<FILE*, ShellChild> shellStreams;

bool isSignalled(const pid_t* groups, int count, pid_t group)
{
    for (int i = 0; i < count; ++i) {
        if (groups[i] == group)
            return true;
    }
    return false;
}

// Setting the wall clock does not move this one, so the grace period keeps its length.
int64_t monotonicMs()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

// Gives the raw wait status, which is 0 only for a command that ended with exit status 0, or -1
// when it could not be started.
int zuvUtils::runShellCommand(const std::string& command)
{
    ShellChild child;
    int rc = spawnShell(command, -1, child);
    if (rc != 0) {
        // spawnShell returns its error number; callers expect it in errno.
        errno = rc;
        return -1;
    }
    return waitForChild(child);
}

FILE* zuvUtils::openShellCommand(const std::string& command)
{
    int fds[2];
    // Close-on-exec keeps both ends out of programs that other threads start in the meantime.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return nullptr;
    ShellChild child;
    int rc = spawnShell(command, fds[1], child);
    // The command must hold the only write end. With this one open the reader would never see the
    // end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        errno = rc;
        return nullptr;
    }
    FILE* stream = fdopen(fds[0], "r");
    if (stream == nullptr) {
        // Saved because the close and the wait below may overwrite errno.
        rc = errno;
        // Closed before the wait: a command that keeps writing then fails on the broken pipe
        // instead of blocking on a full one.
        close(fds[0]);
        waitForChild(child);
        errno = rc;
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(shellStreamsLock);
    shellStreams[stream] = child;
    return stream;
}

int zuvUtils::closeShellCommand(FILE* stream)
{
    ShellChild child;
    {
        std::lock_guard<std::mutex> guard(shellStreamsLock);
        auto it = shellStreams.find(stream);
        // A stream that did not come from openShellCommand, or was closed before, is left
        // untouched and gives -1.
        if (it == shellStreams.end()) {
            errno = ECHILD;
            return -1;
        }
        child = it->second;
        // Removed before fclose, after which a new stream may get the same address and its own
        // entry in the map.
        shellStreams.erase(it);
    }
    // Closing comes before the wait, so a command whose output was not read to the end cannot
    // block it.
    fclose(stream);
    return waitForChild(child);
}

// Ends the running commands: SIGTERM to each group, up to the grace period for them to go, then
// SIGKILL. With reapCommands the shells are collected here; without it that is left to the threads
// in waitForChild.
void zuvUtils::stopShellCommands(bool reapCommands)
{
    commandsStopped.store(true);
    // The groups running now get SIGTERM at once; a command that is starting gets it as
    // soon as its group is recorded.
    pid_t signalled[kCommandSlots];
    int count = 0;
    bool starting[kCommandSlots];
    for (int i = 0; i < kCommandSlots; ++i)
        starting[i] = commandGroups[i].load() == -1;
    const int64_t deadline = monotonicMs() + zuvTestHook::scaled(kStopGrace).count();
    for (bool first = true;; first = false) {
        bool left = false;
        for (int i = 0; i < kCommandSlots; ++i) {
            // Later rounds look only at slots that were still starting. Each slot thus adds at
            // most one group, which keeps count within the array, and commands started afterwards
            // are left to boundAfterStop.
            if (!first && !starting[i])
                continue;
            pid_t group = commandGroups[i].load();
            starting[i] = group == -1;
            left = left || starting[i];
            if (group > 0 && !isSignalled(signalled, count, group)) {
                kill(-group, SIGTERM);
                signalled[count++] = group;
            }
        }
        for (int i = 0; i < count; ++i) {
            // An ended shell that nobody has collected still counts as a member of its group, and
            // the test below would see it until the deadline.
            if (reapCommands)
                waitpid(signalled[i], nullptr, WNOHANG);
            // Signal 0 delivers nothing and only tells whether the group still has a member.
            left = left || kill(-signalled[i], 0) == 0;
        }
        if (!left || monotonicMs() >= deadline)
            break;
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // Reaches what ignored SIGTERM, including children that outlived their shell, because SIGKILL
    // cannot be caught or ignored.
    for (int i = 0; i < count; ++i)
        kill(-signalled[i], SIGKILL);
}

bool zuvUtils::is_ipv4_address(std::string text)
{
    struct in_addr addr;
    return inet_pton(AF_INET, text.c_str(), &addr) == 1 && text != "0.0.0.0";
}

// --------------------------------------------------------------- GeoID map

void zuvUtils::initGeoIDMap()
{
    // The same file twice: this form is for calls made here, the quoted one below for the shell.
    std::string work = zuvHostRoot::map(kTopologyFile);
    std::string command =
        "localcli hardware pci list | grep -e 'Address: ' -e 'Slot Description:' >> " +
        zuvHostRoot::quoted(kTopologyFile);
    // The status is that of grep, so output without a single matching line counts as a failure
    // too.
    if (runShellCommand(command) != 0) {
        ZUV_LOG_ERROR(kTag, "Error occurred in gathering topology information.");
        // The command appends to the file, so it is removed on each way out; otherwise the next
        // run would read the old lines again.
        unlink(work.c_str());
        return;
    }
    std::ifstream in(work);
    if (!in) {
        ZUV_LOG_ERROR(kTag, "Error occurred in gathering topology information.");
        unlink(work.c_str());
        return;
    }
    // An address waits here for the description that follows it: "Address: 0000:02:00.0" and then
    // "Slot Description: r1i2s3" store "r1i2s3" under "0000:02:00.0". A device without a usable
    // description is dropped when the next address overwrites its own.
    std::string address;
    std::string description;
    bool pairStored = false;
    long count = 0;
    std::string line;
    while (std::getline(in, line)) {
        ++count;
        if (count == 1 && line.find("Address: ") == std::string::npos) {
            ZUV_LOG_DEBUG(kTag, "Unable to find topology information.");
            break;
        }
        // Without this the next address would be paired at once with the description of the device
        // before it.
        if (pairStored) {
            address.clear();
            description.clear();
        }
        if (isAddressKeyLine(line)) {
            // The first colon is the one after the key; those inside the PCI address come later.
            size_t colon = line.find(':');
            address = (colon + 2 <= line.size()) ? line.substr(colon + 2) : std::string();
        }
        if (line.find("Slot Description:") != std::string::npos) {
            // Only the first " r" of the line is examined, and a digit must follow it.
            size_t mark = line.find(" r");
            // Only a GeoID (r<rack>i<U>s<slot>) names a slot; free texts such as
            // "...; relative bdf 02:00.0" merely contain " r".
            if (mark != std::string::npos && mark + 2 < line.size() && line[mark + 2] >= '0' &&
                line[mark + 2] <= '9')
                description = line.substr(mark + 1);
        }
        if (!address.empty() && !description.empty()) {
            // When an address occurs again, the later description wins.
            geoIDMap[address] = description;
            pairStored = true;
        } else {
            pairStored = false;
        }
    }
    in.close();
    unlink(work.c_str());
    printGeoIDMap();
}

void zuvUtils::printGeoIDMap()
{
    ZUV_LOG_DEBUG(kTag, "-----Printing GEoID PCIe location map-----");
    for (const auto& entry : geoIDMap)
        ZUV_LOG_DEBUG(kTag, "%s       %s", entry.first.c_str(), entry.second.c_str());
}

// The lookup needs the address exactly as the PCI list writes it. An unknown one gives
// "NotAvailable", which getGeoIDInfo tests for.
std::string zuvUtils::getGeoIDStr(std::string pciAddress)
{
    auto it = geoIDMap.find(pciAddress);
    return (it == geoIDMap.end()) ? std::string(kNotAvailable) : it->second;
}

// Gives the text between the first start and the first end: "i" and "s" on "r1i2s3" give "2".
// Without start it begins at the front of the text.
std::string zuvUtils::getSubStr(std::string start, std::string end, std::string text)
{
    size_t begin = 0;
    size_t s = text.find(start);
    if (s != std::string::npos)
        begin = s + start.size();
    if (begin > text.size())
        begin = text.size();
    // The search for end begins at the front of the text, not after start. When its first
    // occurrence lies before begin, the whole rest is returned: "i" and "s" on "s1i2s3" give
    // "2s3".
    size_t e = text.find(end);
    if (e != std::string::npos && e >= begin)
        return text.substr(begin, e - begin);
    return text.substr(begin);
}

// Splits a GeoID into rack, U and slot: "r1i2s3" gives "1", "2" and "3". An unknown address gives
// an empty list, so callers check the size before they index it.
std::vector<std::string> zuvUtils::getGeoIDInfo(std::string pciAddress)
{
    std::vector<std::string> parts;
    std::string geoID = getGeoIDStr(pciAddress);
    if (geoID == kNotAvailable)
        return parts;
    parts.push_back(getSubStr("r", "i", geoID));
    parts.push_back(getSubStr("i", "s", geoID));
    size_t s = geoID.find('s');
    // Without an "s" the whole GeoID stands as the third part, so a list that is not empty has
    // three parts.
    parts.push_back(s == std::string::npos ? geoID : geoID.substr(s + 1));
    return parts;
}
