/*
 * Runs one background thread that sleeps for the configured interval, reads the door bell and,
 * when the read asks for it, has the aggregator push the inventory. Stopping sets a flag, wakes
 * the thread and joins it. The flags are static and guarded by cmutex, which the thread gives up
 * only while it waits or does the read.
 */
#include "engine/zuvIPMIDBService.h"

#include <errno.h>
#include <time.h>

#include "engine/zuvJobManager.h"
#include "engine/zuvJsonAggregator.h"
#include "engine/zuvipmi.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"

namespace {

constexpr const char* kTag = "IPMI_DB";

// Only the daemon's main thread starts and stops the monitor.
bool monitorThreadCreated = false;

} // namespace

pthread_t zuvIPMIDBService::thread;
pthread_mutex_t zuvIPMIDBService::cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t zuvIPMIDBService::cond = PTHREAD_COND_INITIALIZER;
bool zuvIPMIDBService::stopMoni = false;
// Starts false, so the first read comes after one full interval.
bool zuvIPMIDBService::checkIPMIDevice = false;

zuvIPMIDBService* zuvIPMIDBService::getInstance()
{
    static zuvIPMIDBService instance;
    return &instance;
}

void zuvIPMIDBService::startzuvIPMIDBService()
{
    int rc =
        zuvJobManager::createServiceThread(&thread, &zuvIPMIDBService::startIPMIDBMonitor, nullptr);
    if (rc != 0) {
        ZUV_LOG_ERROR(kTag, "Error: Unable to create thread: %d", rc);
        return;
    }
    monitorThreadCreated = true;
}

void zuvIPMIDBService::stopzuvIPMIDBService()
{
    ZUV_LOG_DEBUG(kTag, "Stopping zuvIPMIDBService");
    // The flag is set under the lock, so the monitor cannot test it, miss the signal and then
    // sleep out a whole interval.
    pthread_mutex_lock(&cmutex);
    stopMoni = true;
    pthread_cond_signal(&cond);
    pthread_mutex_unlock(&cmutex);
    ZUV_LOG_DEBUG(kTag, "Signaled for stop.");
    if (!monitorThreadCreated)
        return;
    int rc = pthread_join(thread, nullptr);
    if (rc != 0)
        ZUV_LOG_ERROR(kTag, "Error: Unable to join thread: %d", rc);
    monitorThreadCreated = false;
}

void* zuvIPMIDBService::startIPMIDBMonitor(void*)
{
    getInstance()->startMonitoring();
    return nullptr;
}

void zuvIPMIDBService::startMonitoring()
{
    // Minutes to seconds in 64 bits: the largest configurable interval does not wrap.
    const long interval =
        static_cast<long>(zuvConfig::getInstance()->getDoorBellSleepInterval()) * 60L;

    pthread_mutex_lock(&cmutex);
    for (;;) {
        if (stopMoni)
            break;
        if (checkIPMIDevice) {
            // Cleared while the lock is still held; the read runs without it.
            checkIPMIDevice = false;
            pthread_mutex_unlock(&cmutex);
            {
                // A stop request can take cmutex while the read runs, and the aggregator's own
                // mutex is not taken inside this one.
                ipmi::IPMIUtils handle;
                if (handle.checkIPMIDBRequest())
                    zuvJsonAggregator::getInstance()->sendInventory(true);
            }
            pthread_mutex_lock(&cmutex);
            // Back to the stop test before any wait: a signal sent during the read found nobody
            // waiting, and only the flag still tells of it.
            continue;
        }
        struct timespec now;
        if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
            int err = errno;
            ZUV_LOG_ERROR(kTag, "Failed to get current time! (error no: %d)", err);
            // Without a clock there is no deadline to wait for, so the monitor ends;
            // stopzuvIPMIDBService can still join it.
            break;
        }
        struct timespec deadline = zuvJsonAggregator::deadlineAfter(now, interval);
        pthread_cond_timedwait(&cond, &cmutex, &deadline);
        ZUV_LOG_DEBUG(kTag, "DB service thread up.");
        if (stopMoni)
            break;
        // The wait's result is not looked at: a wake-up without a stop, normally the timeout,
        // makes a read due.
        checkIPMIDevice = true;
    }
    pthread_mutex_unlock(&cmutex);
}
