#pragma once

#include <ifaddrs.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"

// Host utilities: host identity, time stamps, boot and shutdown times, the IPv4
// address cache and the PCI slot GeoID map. Shared data is static; an object only
// carries a cache refresh interval.
class zuvUtils {
public:
    // Host identity.
    static int getOSType(int& osType);
    static std::string readHostName();
    static std::string readHostOSVersion();
    static std::string readHostOSName();
    static std::string readHostOSDescription();

    // Time.
    static std::string getDateTime();
    static std::string getTime();
    static long toEpoc(std::string timeStamp);
    static int fetchSystemBootTime(long& lastBoot, long& previousBoot);
    static int fetchSystemShutdownTime(long& lastShutdown);

    // Small text and directory helpers.
    static std::string getLineFromFile(std::string filePath, std::string pattern);
    static void trimExtraSpaces(std::string input, std::string& out);
    static int getPCIString(std::string pattern, std::string& out);
    static int dirList(std::string path, std::vector<std::string>& out);
    static int dirPciList(std::string path, std::vector<std::string>& out);

    // Runs a command through "/bin/sh -c", waits for it and gives its wait status, or -1
    // (errno set) when it could not be started (EAGAIN: 64 commands already run). Whatever
    // signals the calling thread blocks and the process ignores or catches, the command
    // starts with an empty signal mask and every signal at its default action, so it can
    // be stopped. It runs in a process group of its own and gets no descriptor of this
    // process but 0, 1 and 2.
    static int runShellCommand(const std::string& command);

    // The output of "sh -c command" to read, started as runShellCommand starts it (in
    // place of popen, whose children take the caller's mask), with the pipe as its
    // standard output; nullptr (errno set) when it could not be started.
    // closeShellCommand closes the stream, waits for the command and returns its wait
    // status, or -1 for a stream it did not open.
    static FILE* openShellCommand(const std::string& command);
    static int closeShellCommand(FILE* stream);

    // Ends the commands still running when the daemon stops: SIGTERM to each one's
    // process group, then SIGKILL to the groups left after 2 seconds. A command started
    // from then on gets the same bound: SIGTERM 2 seconds after its start, SIGKILL 2
    // seconds later. Safe in a signal handler; with reapCommands it also collects the
    // commands' shells, for a process that is about to end.
    static void stopShellCommands(bool reapCommands);

    // IPv4 addresses.
    static std::vector<std::string> getIPAddresses();
    static int setPrimaryIPAddress(std::vector<std::string> addresses);
    static std::vector<std::string> updateAndFetchIPAddresses();
    static std::string getPrimaryIPAddress();
    static bool is_ipv4_address(std::string text);

    // PCI slot GeoID map.
    static void initGeoIDMap();
    static void printGeoIDMap();
    static std::string getGeoIDStr(std::string pciAddress);
    static std::string getSubStr(std::string start, std::string end, std::string text);
    static std::vector<std::string> getGeoIDInfo(std::string pciAddress);

    // How a command run through the shell ended, from the wait status that
    // runShellCommand or closeShellCommand returns: "exit status N", "signal N" or "not
    // run".
    static std::string describeExitStatus(int status);

    void setCacheRefreshTimeInterval(long interval) { m_cacheRefreshTimeInterval = interval; }
    long getCacheRefreshTimeInterval() const { return m_cacheRefreshTimeInterval; }

    // The interface list comes through these two pointers (getifaddrs/freeifaddrs by
    // default), so that tests can hand the address scan interfaces of their own.
    using InterfaceListReader = int (*)(struct ifaddrs**);
    using InterfaceListRelease = void (*)(struct ifaddrs*);
    static InterfaceListReader interfaceListReader;
    static InterfaceListRelease interfaceListRelease;
    // The current time comes through this pointer (time() by default), so that tests
    // can fix the clock the time stamps are made from.
    using TimeReader = time_t (*)(time_t*);
    static TimeReader timeReader;

private:
    // Forgets the cached OS name and version, and that their commands were failing,
    // so that a test sees the commands run again; registered with the test hook's
    // resets.
    static void resetOSCache();
    static const bool osCacheResetAdded;

    static std::string readOSField(const char* command, std::string& cache,
                                   zuvFailureNotice& notice, const char* failureMessage);

    static std::string OSVersion;
    static std::string OSName;
    static std::mutex osInfoLock; // guards OSVersion and OSName
    // Whether the latest run for a field gave no value.
    static zuvFailureNotice osVersionFailure;
    static zuvFailureNotice osNameFailure;

    static std::string primaryIPv4Address;
    static std::string auxIPv4Address;
    static std::mutex mutex_lock; // guards primaryIPv4Address and auxIPv4Address

    static std::map<std::string, std::string> geoIDMap;

    long m_cacheRefreshTimeInterval = 0;
};
