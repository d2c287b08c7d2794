/*
 * Collects the managers' inventories into one JSON document and sends it to the TQV, periodically
 * and on request. The push thread first waits until the enabled managers are ready or the checks
 * run out, then loops: sleep unless a push is due, assemble, send. Requests and stops reach it
 * through static flags guarded by cmutex and a condition variable. The end of the first attempt,
 * whatever its outcome, opens the gate that zuvEventHandler asks about through isInventorySent.
 */
#include "engine/zuvJsonAggregator.h"

#include <errno.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "engine/zuvJobManager.h"
#include "engine/zuvResourceManager.h"
#include "engine/zuvipmi.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"

namespace {

constexpr const char* kTag = "JSON_AGGR";

constexpr int kModuleCount = 6;
// Checks 0 to 8: the manager arms itself on the last one.
constexpr int kReadinessChecks = 9;

const char* const kStorageMembers[] = {"StorageControllers", "Drives", "Volumes"};

// Only the daemon's main thread starts and stops the push thread.
bool pushThreadCreated = false;

} // namespace

pthread_t zuvJsonAggregator::thread;
pthread_mutex_t zuvJsonAggregator::cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t zuvJsonAggregator::cond = PTHREAD_COND_INITIALIZER;
// True from the start, so the first push follows the readiness checks without waiting for a
// period.
bool zuvJsonAggregator::pushInventory = true;
bool zuvJsonAggregator::stopAggr = false;
// Atomic because isInventorySent reads it without taking cmutex.
std::atomic<bool> zuvJsonAggregator::firstInventoryPushComplete{false};
// Member names for the document, not the names in ZUV_MODULE_NAME_MAP: the host is "Oem" here. The
// entries for 1 and 3 must stay, since they are read with at(), which throws on a missing key.
const std::map<int, std::string> zuvJsonAggregator::zuv_RM_to_string = {
    {0, "FibreChannelDevices"}, {1, "Oem"},        {2, "StorageControllers"},
    {3, "EthernetDevices"},     {5, "Processors"},
};

zuvJsonAggregator* zuvJsonAggregator::getInstance()
{
    static zuvJsonAggregator instance;
    return &instance;
}

bool zuvJsonAggregator::isInventorySent()
{
    return firstInventoryPushComplete.load();
}

void zuvJsonAggregator::sendInventory(bool request)
{
    // False creates the push thread; true asks the existing one for a push, as the door-bell
    // monitor does from its own thread.
    if (!request) {
        ZUV_LOG_DEBUG(kTag, "Creating Json Aggregator thread");
        int rc = zuvJobManager::createServiceThread(
            &thread, &zuvJsonAggregator::startInventoryPushThread, nullptr);
        if (rc != 0) {
            ZUV_LOG_ERROR(kTag, "Error: Unable to create thread: %d", rc);
            return;
        }
        pushThreadCreated = true;
        return;
    }

    pthread_mutex_lock(&cmutex);
    // Set even before the first push attempt: that attempt, or the one right after
    // it, serves the request.
    pushInventory = true;
    // Before the first attempt has ended nobody is signalled, so a request cannot cut a readiness
    // wait short.
    if (firstInventoryPushComplete.load()) {
        ZUV_LOG_DEBUG(kTag, "Request to send inventory");
        pthread_cond_signal(&cond);
    } else {
        ZUV_LOG_DEBUG(kTag, "Dropping inventory send request");
    }
    pthread_mutex_unlock(&cmutex);
}

void zuvJsonAggregator::stopzuvJsonAggregator()
{
    ZUV_LOG_DEBUG(kTag, "Stopping zuvJsonAggr");
    pthread_mutex_lock(&cmutex);
    // Set under the lock, so the push thread sees the flag before it waits or gets the signal
    // while waiting. A push under way is finished first, and the join below waits for it.
    stopAggr = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&cmutex);
    ZUV_LOG_DEBUG(kTag, "Signaled for stop.");
    if (!pushThreadCreated)
        return;
    int rc = pthread_join(thread, nullptr);
    if (rc != 0)
        ZUV_LOG_ERROR(kTag, "Error: Unable to join thread: %d", rc);
    pushThreadCreated = false;
}

void* zuvJsonAggregator::startInventoryPushThread(void*)
{
    // The thread works on an instance other than the singleton; the two meet in the static flags,
    // mutex and condition variable.
    zuvJsonAggregator worker;
    worker.initializeCachePush();
    return nullptr;
}

void zuvJsonAggregator::initializeCachePush()
{
    // Minutes to seconds in 64 bits: the largest configurable period does not wrap.
    const long period =
        static_cast<long>(zuvConfig::getInstance()->getInventoryPushIntervalSettings()) * 60L;

    pthread_mutex_lock(&cmutex);
    // Called with cmutex held, and returns with it held. False means a stop or a failed clock, and
    // then no push is attempted.
    if (!checkIfInventoryReady()) {
        pthread_mutex_unlock(&cmutex);
        return;
    }
    for (;;) {
        if (stopAggr)
            break;
        // A request that came during the last push has set the flag again, so the sleep is
        // skipped. Otherwise a push follows when the period ends or a signal arrives.
        if (!pushInventory) {
            if (!aggrThreadSleep(period) || stopAggr)
                break;
        }
        // Cleared before the push, not after it, so that a request arriving meanwhile is kept for
        // the next round. The lock is released because assembling and sending may take long, and
        // sendInventory and stopzuvJsonAggregator need it.
        pushInventory = false;
        pthread_mutex_unlock(&cmutex);
        createInventoryJsonString();
        pthread_mutex_lock(&cmutex);
    }
    pthread_mutex_unlock(&cmutex);
}

bool zuvJsonAggregator::checkIfInventoryReady()
{
    ZUV_LOG_DEBUG(kTag, "Entry checkIfInventoryReady");
    zuvConfig* config = zuvConfig::getInstance();
    const long interval = config->getInventoryQueryInterval();

    for (int check = 0;; ++check) {
        ZUV_LOG_DEBUG(kTag, "Aggregator thread sleeping for %ld sec iteration no. %d", interval,
                      check + 1);
        // The sleep comes before the check, so even managers that are ready at once are first
        // asked after one interval.
        if (!aggrThreadSleep(interval))
            return false;
        if (stopAggr)
            return false;

        bool someoneNotReady = false;
        // The loop goes on after a manager that is not ready, so each enabled one is asked with
        // this check number.
        for (int id = 0; id < kModuleCount; ++id) {
            if (!config->isResourceEnabled(id))
                continue;
            zuvFactory factory;
            zuvResourceManager* manager = factory.createInstance(id);
            if (!manager)
                continue;
            if (!manager->isInventoryReady(check)) {
                ZUV_LOG_INFO(kTag, "RM %d not ready with inventory", id);
                someoneNotReady = true;
            }
        }
        // On check 8 the answer is true even if a manager is still not ready. With an interval of
        // 10 seconds the first push thus starts after about 90 seconds at the latest, plus the
        // time the checks take.
        if (!someoneNotReady || check + 1 == kReadinessChecks)
            return true;
    }
}

struct timespec zuvJsonAggregator::deadlineAfter(const struct timespec& now, long seconds)
{
    // A period far in the future saturates instead of wrapping into the past.
    struct timespec deadline = now;
    const time_t maxSeconds = std::numeric_limits<time_t>::max();
    if (seconds < 0)
        seconds = 0;
    // Compares with the room left below the maximum, because adding first could overflow. With now
    // at 1000 s, 600 gives 1600; a negative period counts as 0, so the deadline is now and a wait
    // on it ends at once. The nanoseconds of now are kept.
    if (static_cast<int64_t>(seconds) > static_cast<int64_t>(maxSeconds - now.tv_sec))
        deadline.tv_sec = maxSeconds;
    else
        deadline.tv_sec = now.tv_sec + static_cast<time_t>(seconds);
    return deadline;
}

bool zuvJsonAggregator::aggrThreadSleep(long seconds)
{
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
        int err = errno;
        ZUV_LOG_ERROR(kTag, "Failed to get current time! (errno: %d)", err);
        return false;
    }
    struct timespec deadline = deadlineAfter(now, seconds);
    // Needs cmutex held, gives it up while waiting and has it back on return. Timeout, signal and
    // spurious wake-up all lead to true, so the caller must test stopAggr itself.
    pthread_cond_timedwait(&cond, &cmutex, &deadline);
    ZUV_LOG_DEBUG(kTag, "Thread signaled");
    return true;
}

void zuvJsonAggregator::createInventoryJsonString()
{
    if (!assembleInventoryDocument(m_document))
        ZUV_LOG_WARNING(kTag, "No inventory information found!");
    else
        sendJsonString();
    // Every attempt counts, empty, delivered or failed: the event gate opens now.
    firstInventoryPushComplete.store(true);
}

bool zuvJsonAggregator::assembleInventoryDocument(Json::Value& document)
{
    // The items are moved, not copied, on their way into the document: each
    // manager hands out copies of its own.
    Json::Value inventory(Json::objectValue);
    zuvConfig* config = zuvConfig::getInstance();
    for (int id = 0; id < kModuleCount; ++id) {
        if (!config->isResourceEnabled(id))
            continue;
        zuvFactory factory;
        zuvResourceManager* manager = factory.createInstance(id);
        if (!manager)
            continue;
        // The getters' results only tell current from previous copy; either is used.
        if (id == ZUV_MODULE_STORAGE) {
            // Type n belongs to kStorageMembers[n - 1], so type 2 fills "Drives". operator[]
            // creates a member on first use and runs once per item, so a type without items leaves
            // no member behind.
            for (int type = 1; type <= 3; ++type) {
                std::vector<Json::Value> items;
                manager->getInventoryJsonObject2(type, items);
                for (Json::Value& item : items)
                    inventory[kStorageMembers[type - 1]].append(std::move(item));
            }
        } else if (id == ZUV_MODULE_ETHERNET) {
            std::vector<Json::Value> items;
            manager->getInventoryJsonObject(items);
            const std::string& member = zuv_RM_to_string.at(ZUV_MODULE_ETHERNET);
            for (Json::Value& item : items)
                inventory[member].append(std::move(item));
        } else if (id == ZUV_MODULE_HOST) {
            std::vector<Json::Value> items;
            manager->getInventoryJsonObject(items);
            const std::string& member = zuv_RM_to_string.at(ZUV_MODULE_HOST);
            // The host's member is a single value, not an array: each item replaces the one
            // before, and the last stays.
            for (Json::Value& item : items)
                inventory[member] = std::move(item);
        }
    }
    // Empty when no enabled module had a manager that returned items. document is then left as it
    // was, and createInventoryJsonString sends nothing.
    if (inventory.empty())
        return false;
    document = Json::Value(Json::objectValue);
    document["HostDataCollection"] = std::move(inventory);
    return true;
}

void zuvJsonAggregator::sendJsonString()
{
    std::string text = zuvWriteCompactJson(m_document);
    ZUV_LOG_INFO(kTag, "*************printing final Json String*******");
    // The whole document, however long: not through the 4096-byte formatting buffer.
    Logger* logger = Logger::getInstance();
    if (logger->getLoglevel() <= LOG_LEVEL_INFO)
        logger->info(text, kTag, __LINE__);

    ipmi::IPMIUtils handle;
    // A failed transfer is only logged. The push flag is not set again, so the next attempt comes
    // with the next period or request.
    if (handle.TQV_CLI_Cmd_Execution("WriteInventory", text) == 1)
        ZUV_LOG_ERROR(kTag, "An Error occurred in delivering inventory string to TQV!");
    else
        ZUV_LOG_DEBUG(kTag, "Success in delivering inventory string to TQV!");
}
