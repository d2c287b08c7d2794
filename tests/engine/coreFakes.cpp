/*
 * Supplies a scripted resource manager and a prepared host root for engine tests. FakeManager
 * keeps items, call counts and the stop flag under m_lock, while the readiness flags are atomics
 * used without it. One condition variable serves both init(), which waits to be stopped, and
 * waitForInit(), which waits for init() to begin. CoreRoot sets up PATH, host files, configuration
 * and logger in that order, then reads the logs back.
 */
#include "tests/engine/coreFakes.h"

#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>

#include "engine/zuvJsonAggregator.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"

namespace coretest {

// Pushes the inventory only if an earlier isInventoryReady(8) found the manager not ready.
// Readiness is set first, so code reached from sendInventory already sees it.
void FakeManager::cacheBuild()
{
    inventoryReady.store(true);
    if (pushWhenReady.load()) {
        zuvJsonAggregator::getInstance()->sendInventory(true);
        pushWhenReady.store(false);
    }
}

void FakeManager::stopResourceManagerJob()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_stopCalls;
    // The flag is never cleared, so an init() that starts after the stop returns at once.
    m_stop = true;
    m_cond.notify_all();
}

void FakeManager::init()
{
    sigset_t mask;
    // With a null new set this only reads the calling thread's mask and changes nothing.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_initCalls;
    m_signalsBlocked = sigismember(&mask, SIGTERM) == 1 && sigismember(&mask, SIGINT) == 1 &&
                       sigismember(&mask, SIGPIPE) == 1 && sigismember(&mask, SIGHUP) == 1;
    m_cond.notify_all();
    // The limit of 30 seconds lets the thread end even if a test never stops the manager.
    m_cond.wait_for(lock, std::chrono::seconds(30), [this] { return m_stop; });
}

int FakeManager::getInventoryJsonObject(std::vector<Json::Value>& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // After the first setTypedItems call this leaves out untouched, and items come only from the
    // typed variant.
    if (!m_typed)
        out = m_items;
    return 0;
}

int FakeManager::getInventoryJsonObject2(int type, std::vector<Json::Value>& out)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Types 1 to 3 are served; others leave out unchanged and still return 0.
    if (m_typed && type >= 1 && type <= 3)
        out = m_typedItems[type];
    return 0;
}

bool FakeManager::isInventoryReady(int checkCount)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_checks.push_back(checkCount);
    }
    if (checkCount == 8 && !inventoryReady.load())
        pushWhenReady.store(true);
    return inventoryReady.load();
}

void FakeManager::setItems(std::vector<Json::Value> items)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_items = std::move(items);
}

void FakeManager::setTypedItems(int type, std::vector<Json::Value> items)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_typed = true;
    m_typedItems[type] = std::move(items);
}

std::vector<int> FakeManager::readinessChecks()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_checks;
}

int FakeManager::initCalls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_initCalls;
}

int FakeManager::stopCalls()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_stopCalls;
}

bool FakeManager::stopSignalsBlockedInInit()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_signalsBlocked;
}

bool FakeManager::waitForInit(int ms)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_initCalls > 0; });
}

CoreRoot::CoreRoot(const std::string& configText, bool startLogger)
{
    // The simulated host's tools first on PATH, also where the test runner's
    // environment does not put them there.
    std::string simBin = zuvtest::sourceDir() + "/sim/bin";
    const char* path = getenv("PATH");
    std::string current = path ? path : "";
    // Keeps PATH from growing when several roots are created in one process.
    if (current.find(simBin) == std::string::npos)
        setenv("PATH",
               (simBin + ":" + zuvtest::sourceDir() + "/tests/support/bin:" + current).c_str(), 1);
    m_root.copyTree("sim/hosts/default");
    m_root.write("/etc/config/kvo/zuv/zuv.conf", configText);
    // Comes last so that the logger starts with the configuration file already in place.
    if (startLogger)
        Logger::loggerInit();
}

std::string CoreRoot::mainLog() const
{
    return zuvtest::readFile(m_root.at("/var/log/zuv/zuv.log"));
}

std::string CoreRoot::debugLog() const
{
    return zuvtest::readFile(m_root.at("/var/log/zuv/zuv-debug.log"));
}

int CoreRoot::countLogLines(const std::string& text) const
{
    int count = 0;
    // A line written to both logs counts twice.
    for (const std::string& log : {mainLog(), debugLog()}) {
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(text) != std::string::npos)
                ++count;
        }
    }
    return count;
}

std::string config(const std::string& extraMembers)
{
    std::string text = "{\n"
                       "  \"LoggingLevel\": \"Info\",\n"
                       "  \"EnableDebugLog\": \"true\",\n"
                       "  \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\",\n"
                       "  \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"";
    // The comma is added only with extra members, since a trailing one would be invalid JSON.
    if (!extraMembers.empty())
        text += ",\n  " + extraMembers;
    return text + "\n}\n";
}

bool parseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    return Json::parseFromStream(builder, in, &out, &errors);
}

} // namespace coretest
