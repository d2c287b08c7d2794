/*
 * Starts and ends the daemon's worker threads. startResourceManagers creates one thread per
 * managed module, and each looks up its manager in the factory and runs init. stopResourceManagers
 * tells the managers to stop and then joins the threads, using the static table that the start
 * filled. The other services create their threads through createServiceThread too, so that they
 * share one signal mask.
 */
#include "engine/zuvJobManager.h"

#include <signal.h>

#include <cstdint>
#include <stdexcept>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "engine/zuvResourceManager.h"
#include "engine/zuvServer.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"

namespace {

constexpr const char* kTag = "JOB_MGR";

// The managed ids must be contiguous: the stop loops run from the first to the last without a gap.
constexpr int kFirstManagedId = ZUV_MODULE_HOST;
constexpr int kLastManagedId = ZUV_MODULE_ETHERNET;
constexpr int kModuleCount = 6;

constexpr int kSimulateSegv = 11;
constexpr int kSimulateAbort = 6;

} // namespace

// Static storage starts zeroed, so created is false until a thread exists and no unset handle is
// joined.
zuvJobManager::ThreadEntry zuvJobManager::threads[6];

zuvJobManager* zuvJobManager::getInstance()
{
    static zuvJobManager instance;
    return &instance;
}

int zuvJobManager::createServiceThread(pthread_t* thread, void* (*start)(void*), void* arg)
{
    // The new thread inherits the creator's mask: block the stop and ignored signals
    // around the creation, so they are delivered to a thread that does not block them
    // (the daemon's main thread), then restore the creator's mask.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGPIPE);
    sigaddset(&blocked, SIGHUP);
    bool masked = pthread_sigmask(SIG_BLOCK, &blocked, &previous) == 0;
    int rc = pthread_create(thread, nullptr, start, arg);
    // previous is filled only when the first call succeeded, so it is restored only then.
    if (masked)
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return rc;
}

bool zuvJobManager::startResourceManagers()
{
    for (int id = 0; id < kModuleCount; ++id) {
        if (id < kFirstManagedId || id > kLastManagedId)
            continue;
        // The id travels in the pointer value itself. The address of the loop variable would not
        // do, as the loop may move on before the thread reads it.
        void* arg = reinterpret_cast<void*>(static_cast<intptr_t>(id));
        int rc = createServiceThread(&threads[id].handle, &zuvJobManager::initializeResourceManager,
                                     arg);
        if (rc != 0) {
            ZUV_LOG_ERROR(kTag, "Error:unable to create thread");
            // Threads created before the failure keep running; their created flags let
            // stopResourceManagers join them.
            return false;
        }
        threads[id].created = true;
        // Runs after each creation, so a configured fault first strikes when module 1's thread has
        // been created and module 2's has not.
        simulateUnhandledExceptions();
    }
    return true;
}

void* zuvJobManager::initializeResourceManager(void* arg)
{
    int id = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    auto it = ZUV_MODULE_NAME_MAP.find(id);
    if (it == ZUV_MODULE_NAME_MAP.end()) {
        ZUV_LOG_WARNING(kTag, "Unable to find module name for Resource Manager [%d].", id);
        return nullptr;
    }
    // The setting is tested in the thread, not before its creation: a disabled module gets a
    // thread as well, which ends at once.
    if (zuvConfig::getInstance()->isResourceEnabled(id)) {
        ZUV_LOG_DEBUG(kTag, "Creating thread for %s", it->second.c_str());
        zuvFactory factory;
        zuvResourceManager* manager = factory.createInstance(id);
        // A module whose manager has not joined the factory has nothing to run.
        if (manager)
            manager->init();
    } else {
        ZUV_LOG_DEBUG(kTag, "Resource manager %s [%d] is disabled.", it->second.c_str(), id);
    }
    return nullptr;
}

void zuvJobManager::simulateUnhandledExceptions()
{
    long fault = zuvConfig::getInstance()->getUnhandledExceptionToSimulate();
    if (fault == kSimulateSegv) {
        ZUV_LOG_WARNING(kTag, "Simulating unhandled exception SIGSEGV. (%ld)", fault);
        raise(SIGSEGV);
    } else if (fault == kSimulateAbort) {
        ZUV_LOG_WARNING(kTag, "Simulating unhandled exception SIGABRT. (%ld)", fault);
        // Nothing on the way up to main catches it: the process ends through abort.
        throw std::invalid_argument("Simulated unhandled exception");
    }
}

void zuvJobManager::stopResourceManagers()
{
    ZUV_LOG_INFO(kTag, "stopping all the RM");
    zuvConfig* config = zuvConfig::getInstance();
    // Every enabled manager is told to stop before any thread is joined, so no join waits for a
    // manager that has not yet been told.
    for (int id = kFirstManagedId; id <= kLastManagedId; ++id) {
        if (!config->isResourceEnabled(id))
            continue;
        zuvFactory factory;
        zuvResourceManager* manager = factory.createInstance(id);
        if (manager)
            manager->stopResourceManagerJob();
    }
    // Goes by created, not by the enabled setting, because the threads of disabled modules must be
    // joined too.
    for (int id = kFirstManagedId; id <= kLastManagedId; ++id) {
        if (!threads[id].created)
            continue;
        pthread_join(threads[id].handle, nullptr);
        threads[id].created = false;
    }
    ZUV_LOG_INFO(kTag, "ZUV Exiting Gracefully!");
}

bool zuvJobManager::startZUVServer()
{
    // This object is gone on return, and stopZUVServer uses another, so nothing kept in the
    // instance can link the two calls.
    ZUVServer server;
    server.initializeZUVServer();
    return true;
}

void zuvJobManager::stopZUVServer()
{
    ZUVServer server;
    server.stopZUVServer();
}
