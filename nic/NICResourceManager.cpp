/*
 * Keeps a list of the host's network adapters, serves it as JSON items and raises events about
 * adapter health. A loop in startInventory waits on a condition variable and then either rebuilds
 * everything through cacheBuild or runs the cheaper checkLinkState, which leads to a rebuild when
 * a link differs. A build saves the old records and items, runs localcli, parses its table into
 * rows, turns the rows into records and the records into items, and then compares old and new
 * health. Readers take mlock without waiting and fall back to the saved copy while a build holds
 * it. Where both locks are needed, mlock is taken before prevInventoryLock.
 */
#include "nic/NICResourceManager.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJsonAggregator.h"
#include "engine/zuvServer.h"
#include "foundation/Logger.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvLoopClock.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "nic/NICPhysicalAdapter.h"

namespace {

constexpr const char* kTag = "NIC_RM";
// Work file shared by getInterfaceDetails and checkLinkState. Both delete and append to this one
// path, so they must not run at the same time; the loop calls them in turn.
constexpr const char* kNicListFile = "/opt/kvo/zuv/data/zuv_niclist.txt";
constexpr const char* kModuleName = "NICEVENT";
constexpr const char* kPartNumber = "Not Available";
constexpr int kHealthEventId = 680;

// The loop's fixed periods, in seconds of the loop's clock.
constexpr int kWaitSeconds = 10;
constexpr int kRebuildAfterSeconds = 29; // rebuild once a wait ends more than this after a build
constexpr int kPollAtSeconds = 10;       // poll when a wait ends exactly this after a build
// Checked once, on entry to startInventory; the loop itself paces its builds by the waits.
constexpr int kMinRebuildGapSeconds = 3;
constexpr int kRunningChecks = 3;
constexpr auto kRunningCheckPause = std::chrono::seconds(5);

using zuvLoopClock::realtimeMs;
using zuvLoopClock::secondMs;
using zuvLoopClock::toMs;
using zuvLoopClock::wholeSeconds;

void removeWorkFile()
{
    // The result is ignored on purpose of flow: a file that does not exist is already in the
    // wanted state.
    unlink(zuvHostRoot::map(kNicListFile).c_str());
}

std::string compact(const Json::Value& value)
{
    // With an empty indentation the writer puts the whole value on one line, which keeps an item
    // to a single log entry.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The request server raises type-3 test events on a temporary manager.
void raiseEthernetTestEvent(int eventId, const std::string& physicalLocation)
{
    // A temporary is enough here because generateTestEvent reads neither the class-wide records
    // nor the item lists and takes no lock.
    NICResourceManager temporary;
    temporary.generateTestEvent(eventId, physicalLocation);
}

} // namespace

std::mutex NICResourceManager::mlock;
std::mutex NICResourceManager::prevInventoryLock;
pthread_mutex_t NICResourceManager::rm_cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t NICResourceManager::rm_cond = PTHREAD_COND_INITIALIZER;
std::atomic<bool> NICResourceManager::stopNIC{false};
// Starts as true so that the first pass of the loop skips the wait and builds at once.
std::atomic<bool> NICResourceManager::refreshCache{true};
std::atomic<bool> NICResourceManager::checkNICState{false};
std::atomic<int64_t> NICResourceManager::lastRefreshTime{0};
// cacheBuild sets and clears this while it holds mlock; readers may look at it without the lock to
// avoid a pointless attempt.
std::atomic<bool> NICResourceManager::_cacheBuildInProgress{false};
std::vector<PhyAdapterInventory> NICResourceManager::_NICInfo;
std::vector<PhyAdapterInventory> NICResourceManager::_prevNICInfo;

namespace {
// Joins the factory (module 3) and the request server's type-3 test events at load.
const bool kFactoryJoined =
    zuvFactory::registerManager(ZUV_MODULE_ETHERNET, NICResourceManager::getInstance());
// Both registrations stand below the static members because objects of one source file are
// initialised in order of definition, so the class-wide state exists before the singleton is
// handed out.
const bool kTestEventsJoined = ZUVServer::registerTestEventHandler(3, raiseEthernetTestEvent);
} // namespace

NICResourceManager* NICResourceManager::getInstance()
{
    // Built on the first call, which the registration above makes at load time.
    static NICResourceManager instance;
    return &instance;
}

// ----------------------------------------------------------------- lifecycle and loop

void NICResourceManager::init()
{
    ZUV_LOG_DEBUG(kTag, "Initializing NICRM");
    {
        // The lock is held just for this look. It has to be released before startInventory, whose
        // builds lock mlock again, and a std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> guard(mlock);
        if (!_NICInfo.empty())
            return;
    }
    // Stays in the loop until a stop is requested, so the caller needs a thread to spare.
    startInventory();
}

void NICResourceManager::startInventory()
{
    ZUV_LOG_DEBUG(kTag, "Entry startInventory");
    int64_t last = lastRefreshTime.load();
    if (last != 0) {
        ZUV_LOG_DEBUG(kTag, "Attempting to refresh Cache.");
        // Both times are cut to whole seconds before subtracting: a build stamped at 100.9 s and a
        // call at 102.1 s give 102 - 100 = 2, which is below 3, so the call returns without
        // entering the loop.
        int64_t elapsed = wholeSeconds(realtimeMs()) - wholeSeconds(last);
        if (elapsed < kMinRebuildGapSeconds) {
            ZUV_LOG_DEBUG(kTag, "cache was recently refreshed. skipping the current refresh cycle");
            return;
        }
    }

    for (;;) {
        pthread_mutex_lock(&rm_cmutex);
        // The flags are tested under rm_cmutex, the mutex that stopResourceManagerJob holds while
        // it sets stopNIC. A stop therefore comes either before this test or during the wait,
        // where the signal ends it.
        if (!stopNIC.load() && !refreshCache.load()) {
            timespec now;
            if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
                int err = errno;
                ZUV_LOG_ERROR(kTag, "Failed to get current time! (errno: %d)", err);
                pthread_mutex_unlock(&rm_cmutex);
                return;
            }
            // The wait goes through the test hook in milliseconds, so a scaled period may have a
            // fraction of a second.
            int64_t waitMs = zuvTestHook::scaled(std::chrono::seconds(kWaitSeconds)).count();
            timespec deadline = now;
            deadline.tv_sec += static_cast<time_t>(waitMs / 1000);
            deadline.tv_nsec += static_cast<long>((waitMs % 1000) * 1000000);
            // pthread_cond_timedwait rejects a nanosecond part of a full second or more. With
            // 700000000 ns now and a 500 ms wait the sum is 1200000000, which becomes one more
            // second and 200000000 ns.
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            int rc = pthread_cond_timedwait(&rm_cond, &rm_cmutex, &deadline);
            // Only a timeout picks a step. After a signal or a spurious wake-up the flags alone
            // decide what happens below.
            if (rc == ETIMEDOUT) {
                // Measured from the deadline and not from the moment of waking, so a thread that
                // is scheduled late still gets the step that belongs to its wait.
                LoopStep next = afterTimedWait(wholeSeconds(toMs(deadline)) -
                                               wholeSeconds(lastRefreshTime.load()));
                if (next == LoopStep::Rebuild)
                    refreshCache = true;
                else if (next == LoopStep::LinkPoll)
                    checkNICState = true;
            }
        }
        // Released before any work starts, so a stop request does not have to wait for a running
        // build.
        pthread_mutex_unlock(&rm_cmutex);

        if (stopNIC.load())
            return;
        if (refreshCache.load()) {
            ZUV_LOG_DEBUG(kTag, "Refreshing Ethernet cache");
            // Cleared before the build, so a refresh asked for while the build runs is kept for
            // the next pass.
            refreshCache = false;
            cacheBuild();
        } else if (checkNICState.load()) {
            ZUV_LOG_DEBUG(kTag, "Polling for interface link state change.");
            checkNICState = false;
            // The poll just detects a difference; the new link status enters the records through
            // the full rebuild.
            if (checkLinkState())
                cacheBuild();
        }
    }
}

NICResourceManager::LoopStep NICResourceManager::afterTimedWait(int64_t secondsSinceBuild)
{
    // With waits of 10 seconds and short polls, the values after a build are about 10, 20 and 30:
    // the first polls, the second does nothing and the third exceeds 29 and rebuilds.
    if (secondsSinceBuild > kRebuildAfterSeconds)
        return LoopStep::Rebuild;
    if (secondsSinceBuild == kPollAtSeconds)
        return LoopStep::LinkPoll;
    return LoopStep::Nothing;
}

void NICResourceManager::cacheBuild()
{
    ZUV_LOG_DEBUG(kTag, "Building NIC Cache");
    {
        // Held for the whole build, including the shell command, so nobody who locks mlock sees a
        // half-filled list.
        std::lock_guard<std::mutex> guard(mlock);
        _cacheBuildInProgress = true;
        // Has to come before the clear below, or the previous records would be lost and no health
        // change could be found.
        backupInventory();
        _NICInfo.clear();
        getInventory();
        createJsonStringUsingJsonCpp();
        _cacheBuildInProgress = false;
        // Stamped at the end of the build, so the time the build took does not count towards the
        // next step.
        lastRefreshTime = realtimeMs();
    }
    // Runs after mlock is released because the comparison locks it again. The first build is
    // skipped: it has no earlier state to compare with.
    if (inventoryReady.load())
        compareStatusAndGenerateEvent();
    // Set before pushWhenReady is read. A caller of isInventoryReady that asks for a push too late
    // for this build finds the inventory ready on its second read.
    inventoryReady.exchange(true);
    if (pushWhenReady.load()) {
        ZUV_LOG_DEBUG(kTag, "NICRM requesting cache push");
        zuvJsonAggregator::getInstance()->sendInventory(true);
        pushWhenReady.exchange(false);
    }
    ZUV_LOG_DEBUG(kTag, "Exiting CacheBuild");
}

void NICResourceManager::stopResourceManagerJob()
{
    ZUV_LOG_INFO(kTag, "Resource manager stop called.");
    pthread_mutex_lock(&rm_cmutex);
    // Set under rm_cmutex, or the loop could test the flag, miss the signal and sleep through a
    // full wait.
    stopNIC = true;
    pthread_cond_signal(&rm_cond);
    pthread_mutex_unlock(&rm_cmutex);
    ZUV_LOG_INFO(kTag, "Signalled for stop.");
}

int NICResourceManager::getInventoryJsonObject(std::vector<Json::Value>& out)
{
    // A first look without the lock; the try-lock that follows also covers other holders of mlock,
    // such as a comparison in progress. The result is 0 for current items and 1 for the saved
    // copy.
    if (!_cacheBuildInProgress.load()) {
        std::unique_lock<std::mutex> guard(mlock, std::try_to_lock);
        if (guard.owns_lock()) {
            out = NICInventory;
            return 0;
        }
    }
    ZUV_LOG_DEBUG(kTag, "Cache build is in progress. Returning previous copy of inventory.");
    std::lock_guard<std::mutex> guard(prevInventoryLock);
    out = prevNICInventory;
    return 1;
}

bool NICResourceManager::isRunning()
{
    for (int check = 0; check < kRunningChecks; ++check) {
        // A build holds mlock while it runs the host's tools; a busy lock counts as a
        // build in progress rather than keeping the request server waiting.
        bool building = true;
        // Keeps 0 when the lock was busy, so the warning below shows size 0 in that case whatever
        // the list holds.
        size_t items = 0;
        {
            std::unique_lock<std::mutex> guard(mlock, std::try_to_lock);
            if (guard.owns_lock()) {
                building = _cacheBuildInProgress.load();
                items = NICInventory.size();
                if (!building && items != 0)
                    return true;
            }
        }
        ZUV_LOG_WARNING(kTag,
                        "_cacheBuildInProgress = %d,NICInventory.size() =%zu, retryCount = %d",
                        building ? 1 : 0, items, check);
        // The pause follows each failed check, the last one included, so a false answer takes
        // three pauses, 15 seconds when unscaled. An empty inventory counts as not running.
        std::this_thread::sleep_for(zuvTestHook::scaled(kRunningCheckPause));
    }
    return false;
}

bool NICResourceManager::isInventoryReady(int checkCount)
{
    bool ready = inventoryReady.load();
    ZUV_LOG_INFO(kTag, "NIC resource status %d", ready ? 1 : 0);
    // Only the check numbered 8 asks cacheBuild to push the inventory once it is there.
    if (checkCount == 8 && !ready)
        pushWhenReady.exchange(true);
    // Read again because a build may have finished since the first read.
    return inventoryReady.load();
}

// ----------------------------------------------------------------- adapter list

std::vector<std::string> NICResourceManager::splitWords(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        // A carriage return counts as a blank, so the last word of a line ending in CR LF stays
        // intact. For example, " a\t b\r" gives "a" and "b".
        while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        // False when the line ended in blanks, which would otherwise add an empty word.
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool NICResourceManager::splitNicListRow(const std::string& line, std::vector<std::string>& row)
{
    std::vector<std::string> words = splitWords(line);
    if (words.size() < 10)
        return false;
    row.assign(words.begin(), words.begin() + 10);
    // Twelve words give ten columns, the last being words 10, 11 and 12 joined by single spaces;
    // the original spacing between them is not kept.
    for (size_t i = 10; i < words.size(); ++i)
        row[9] += " " + words[i];
    return true;
}

int NICResourceManager::parseInterfaceList(std::istream& in,
                                           std::vector<std::vector<std::string>>& rows)
{
    std::string line;
    long count = 0;
    while (std::getline(in, line)) {
        ++count;
        if (count == 1) {
            // Output without the column title is treated as a failed command. Empty input does not
            // reach this test and returns 0 with no rows.
            if (line.find("Name") == std::string::npos) {
                ZUV_LOG_DEBUG(kTag, "Unable to find NIC information.");
                return -1;
            }
            continue;
        }
        if (count == 2)
            continue;
        std::vector<std::string> row;
        // One short line, even a blank one, fails the whole table. Rows read before it stay in the
        // vector, so callers must go by the return value.
        if (!splitNicListRow(line, row)) {
            ZUV_LOG_DEBUG(kTag, "An error occurred while trying to fetch NIC information");
            return -1;
        }
        rows.push_back(row);
    }
    return 0;
}

int NICResourceManager::getInterfaceDetails(std::vector<std::vector<std::string>>& rows)
{
    rows.clear();
    // The command appends: a file left by an interrupted run must not be read first.
    removeWorkFile();
    std::string command = "localcli network nic list >> " + zuvHostRoot::quoted(kNicListFile);
    if (zuvUtils::runShellCommand(command) != 0) {
        ZUV_LOG_ERROR(kTag, "Error occurred in gathering network interface information.");
        removeWorkFile();
        return -1;
    }
    std::ifstream in(zuvHostRoot::map(kNicListFile));
    if (!in.is_open()) {
        printf("Error occurred in gathering network interface information.");
        fflush(stdout);
        removeWorkFile();
        return -1;
    }
    int rc = parseInterfaceList(in, rows);
    in.close();
    removeWorkFile();
    return rc;
}

void NICResourceManager::getInventory()
{
    _NICInfo.clear();
    std::vector<std::vector<std::string>> rows;
    // On failure _NICInfo stays empty while createJsonStringUsingJsonCpp keeps the old items. The
    // caller must hold mlock, as cacheBuild does.
    if (getInterfaceDetails(rows) != 0)
        return;
    if (rows.empty()) {
        ZUV_LOG_DEBUG(kTag, "No NIC found!");
        return;
    }
    NICPhysicalAdapter adapter;
    for (const std::vector<std::string>& row : rows) {
        PhyAdapterInventory record;
        // An adapter whose discovery returns a negative value is left out; the others are still
        // recorded.
        if (adapter.discoverPhyAdapterInventory(record, row) >= 0)
            _NICInfo.push_back(record);
    }
}

bool NICResourceManager::checkLinkState()
{
    ZUV_LOG_DEBUG(kTag, "Getting list of interfaces");
    removeWorkFile();
    // awk reduces each line to its first and fifth columns, the interface name and the link status
    // compared below. The command runs without mlock, so readers are not held up.
    std::string command = "localcli network nic list | /usr/bin/awk '{print$1, $5}' >>" +
                          zuvHostRoot::quoted(kNicListFile);
    if (zuvUtils::runShellCommand(command) != 0) {
        ZUV_LOG_ERROR(kTag, "Error occurred in checking link state information.");
        removeWorkFile();
        return false;
    }
    std::ifstream in(zuvHostRoot::map(kNicListFile));
    if (!in.is_open()) {
        ZUV_LOG_ERROR(kTag, "Error occurred in checking link state information.");
        removeWorkFile();
        return false;
    }
    std::string line;
    long count = 0;
    while (std::getline(in, line)) {
        // Skips the header and the rule beneath it.
        if (++count <= 2)
            continue;
        std::vector<std::string> words = splitWords(line);
        if (words.size() != 2)
            continue;
        // Locked anew for each line, which leaves gaps for other users of the records.
        std::lock_guard<std::mutex> guard(mlock);
        for (const PhyAdapterInventory& record : _NICInfo) {
            // An interface that no record names is not a change; it enters the records at the next
            // rebuild.
            if (record.getIntfName() == words[0] && record.getLinkStatus() != words[1]) {
                ZUV_LOG_DEBUG(kTag, "Found a status change");
                in.close();
                removeWorkFile();
                return true;
            }
        }
    }
    in.close();
    removeWorkFile();
    ZUV_LOG_DEBUG(kTag, "No status change");
    return false;
}

void NICResourceManager::backupInventory()
{
    // Called with mlock held, which protects the source lists; this second lock protects the
    // copies from readers of the previous inventory.
    std::lock_guard<std::mutex> guard(prevInventoryLock);
    prevNICInventory.clear();
    prevNICInventory = NICInventory;
    _prevNICInfo.clear();
    // The copy includes what updateStateAndHealth changed since the last build, so the next
    // comparison starts from the updated health.
    _prevNICInfo = _NICInfo;
}

// ----------------------------------------------------------------- link events

std::vector<std::string> NICResourceManager::getHealthOfIntf(const char* intfName)
{
    // A null name is searched as an empty one, since a std::string must not be built from null.
    std::string name = intfName != nullptr ? intfName : "";
    std::lock_guard<std::mutex> guard(mlock);
    for (const PhyAdapterInventory& record : _NICInfo) {
        if (record.getIntfName() == name)
            return {record.getState(), record.getHealth()};
    }
    return {};
}

void NICResourceManager::updateStateAndHealth(const char* intfName, std::string state,
                                              std::string health)
{
    std::string name = intfName != nullptr ? intfName : "";
    std::lock_guard<std::mutex> guard(mlock);
    for (PhyAdapterInventory& record : _NICInfo) {
        if (record.getIntfName() == name) {
            record.setState(state);
            record.setHealth(health);
            // Item lists belong to an object and this method is static, so it refreshes the
            // singleton's. The call relies on mlock being held here and takes no lock itself.
            getInstance()->createJsonStringUsingJsonCpp();
            return;
        }
    }
}

// ----------------------------------------------------------------- items and events

void NICResourceManager::createJsonStringUsingJsonCpp()
{
    if (_NICInfo.empty())
        return;
    NICInventory.clear();
    for (size_t i = 0; i < _NICInfo.size(); ++i) {
        PhyAdapterInventory record = _NICInfo[i];
        Json::Value item;
        populateInventory(item, record);
        Json::Value status(Json::objectValue);
        status["State"] = record.getState();
        status["Health"] = record.getHealth();
        // Added here and not in populateInventory because event payloads share that method and
        // carry no status.
        item["Status"] = status;
        ZUV_LOG_DEBUG(kTag, "Printing Ethernet Instance %zu:    %s", i, compact(item).c_str());
        NICInventory.push_back(item);
    }
}

void NICResourceManager::populateInventory(Json::Value& item, const PhyAdapterInventory& record)
{
    item["Model"] = record.getNICModel();
    item["SerialNumber"] = record.getSerialNumber();
    item["PartNumber"] = record.getPartNumber();
    item["FirmwareVersion"] = record.getFirmVersion();
    item["MACAddress"] = record.getMACAddress();
    item["SpeedMbps"] = record.getSpeed();
    Json::Value oem(Json::objectValue);
    oem["DeviceName"] = record.getDeviceName();
    oem["Description"] = record.getPCIDescription();
    oem["PhysicalLocation"] = record.getPhyLocation();
    item["Oem"] = oem;
}

std::string NICResourceManager::getDescription(int eventId)
{
    switch (eventId) {
    case 0:
        // generateTestEvent asks for this text by passing 0, whatever id the event itself has.
        return "Injected Event";
    case 678:
        return "Errors detected on NIC, use 'ip' command for status. Refer to syslog for further "
               "details.";
    default:
        return "";
    }
}

Json::Value NICResourceManager::getVariableData(const PhyAdapterInventory& record, int eventId)
{
    // generateEvent still raises its event then, with a null payload.
    if (record.getDeviceName().empty())
        return Json::Value();
    Json::Value data;
    populateInventory(data, record);
    Json::Value payload(Json::objectValue);
    payload["Data"] = data;
    payload["Type"] = "EthernetDevice";
    payload["EventInfo"] = getDescription(eventId);
    return payload;
}

void NICResourceManager::generateEvent(int eventId, std::string physicalLocation,
                                       bool isServiceEvent, PhyAdapterInventory record)
{
    Json::Value payload = getVariableData(record, eventId);
    zuvEvent event(eventId, physicalLocation, kModuleName, isServiceEvent, zuvUtils::getTime(),
                   kPartNumber, payload, "ZUV");
    zuvEventHandler().generateEvent(event);
}

void NICResourceManager::compareStatusAndGenerateEvent()
{
    // Both locks are held while generateEvent runs, so whatever it calls must not come back to a
    // method that takes either of them.
    std::lock_guard<std::mutex> guard(mlock);
    ZUV_LOG_DEBUG(kTag, "Entry compare size of current inventory %d, size of prev inventory %d",
                  static_cast<int>(_NICInfo.size()), static_cast<int>(_prevNICInfo.size()));
    if (_NICInfo.empty())
        return;
    for (const PhyAdapterInventory& current : _NICInfo) {
        std::lock_guard<std::mutex> prevGuard(prevInventoryLock);
        const PhyAdapterInventory* previous = nullptr;
        for (const PhyAdapterInventory& p : _prevNICInfo) {
            ZUV_LOG_DEBUG(kTag,
                          "Curr Intf name %s Current health  %s Prev intrf name %s Prev health %s",
                          current.getIntfName().c_str(), current.getHealth().c_str(),
                          p.getIntfName().c_str(), p.getHealth().c_str());
            if (p.getIntfName() == current.getIntfName()) {
                previous = &p;
                break;
            }
        }
        // An adapter missing from the previous build has nothing to compare with and raises no
        // event, even if it is healthy.
        if (previous == nullptr || previous->getHealth() == current.getHealth())
            continue;
        // From "Critical" to "OK" raises event 680. A change to "Critical" does nothing here, and
        // a change to another value such as "Warning" is just logged.
        if (current.getHealth() == "OK") {
            generateEvent(kHealthEventId, current.getPhyLocation(), false, current);
        } else if (current.getHealth() != "Critical") {
            ZUV_LOG_DEBUG(kTag, "State change noticed from %s to %s", previous->getHealth().c_str(),
                          current.getHealth().c_str());
        }
    }
}

void NICResourceManager::generateTestEvent(int eventId, std::string physicalLocation)
{
    PhyAdapterInventory sample;
    sample.setNICModel("Sample Ethernet 1Gb 2-port Adapter");
    sample.setSerialNumber("");
    sample.setPartNumber("");
    sample.setFirmVersion("3.2d 0x80000b5c 0.0.0");
    sample.setMACAddress("02:1C:2D:3E:4F:50");
    sample.setSpeed(1000);
    // Must not be empty, or getVariableData would return a null payload.
    sample.setDeviceName("/sys/class/net/eth0");
    sample.setPCIDescription("PCI 0000:c3:00.0 r001i01s00");
    sample.setPhyLocation(physicalLocation);

    Json::Value payload = getVariableData(sample, 0);
    zuvEvent event(eventId, physicalLocation, kModuleName, false, zuvUtils::getTime(), kPartNumber,
                   payload, "ZUV-CLI");
    zuvEventHandler().generateEvent(event);
}
