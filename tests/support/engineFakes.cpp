/*
 * Link-time replacements for engine functions that record calls instead of acting on them.
 * Generated events, push requests and registered test-event handlers go into function-local
 * statics, and the zuvtest readers hand them to a test. One mutex guards the three stores, so code
 * under test may call in from threads of its own. The stores last as long as the process:
 * clearEvents empties only the event list, so pushes are judged by the difference between two
 * counts.
 */
#include "tests/support/engineFakes.h"

#include <stdlib.h>

#include <map>
#include <mutex>
#include <string>

#include "engine/zuvEventHandler.h"
#include "engine/zuvJsonAggregator.h"
#include "tests/support/testRoot.h"

namespace {

std::mutex& fakeLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<zuvEvent>& recorded()
{
    static std::vector<zuvEvent> list;
    return list;
}

int& pushes()
{
    static int count = 0;
    return count;
}

std::map<int, ZUVServer::TestEventHandler>& handlers()
{
    static std::map<int, ZUVServer::TestEventHandler> table;
    return table;
}

} // namespace

void zuvEventHandler::generateEvent(zuvEvent event)
{
    std::lock_guard<std::mutex> guard(fakeLock());
    recorded().push_back(event);
}

zuvJsonAggregator* zuvJsonAggregator::getInstance()
{
    static zuvJsonAggregator instance;
    return &instance;
}

void zuvJsonAggregator::sendInventory(bool request)
{
    std::lock_guard<std::mutex> guard(fakeLock());
    // A call with false leaves no trace in the count.
    if (request)
        ++pushes();
}

bool ZUVServer::registerTestEventHandler(int eventType, TestEventHandler handler)
{
    std::lock_guard<std::mutex> guard(fakeLock());
    handlers()[eventType] = handler;
    return true;
}

namespace zuvtest {

std::vector<zuvEvent> events()
{
    std::lock_guard<std::mutex> guard(fakeLock());
    // The copy is made before the guard is released, so a caller can walk it while other threads
    // add events.
    return recorded();
}

void clearEvents()
{
    std::lock_guard<std::mutex> guard(fakeLock());
    recorded().clear();
}

int pushRequests()
{
    std::lock_guard<std::mutex> guard(fakeLock());
    return pushes();
}

ZUVServer::TestEventHandler testEventHandler(int type)
{
    std::lock_guard<std::mutex> guard(fakeLock());
    // Uses find because operator[] would add an empty entry for a type nobody registered.
    auto it = handlers().find(type);
    return it == handlers().end() ? nullptr : it->second;
}

void useSimulatedTools()
{
    std::string bin = sourceDir() + "/sim/bin";
    const char* path = getenv("PATH");
    std::string current = path ? path : "";
    // Compares the folder and its colon with the start of PATH, so a second call does not add the
    // folder again.
    if (current.compare(0, bin.size() + 1, bin + ":") != 0)
        setenv("PATH", (bin + ":" + current).c_str(), 1);
}

} // namespace zuvtest
