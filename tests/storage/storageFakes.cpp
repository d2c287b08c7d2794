/*
 * Drives storage manager tests with scripted controllers and records what the manager emits. A
 * fake controller logs a call through note(), then returns its scripted failure or fills in one
 * record named after itself; controllers added through the factory share its log, so call order
 * across controllers shows in one list. EventRecorder points two static hooks of
 * SASResourceManager at its own functions, which append to state at file level under one mutex.
 * That state is process-wide: two recorders alive together see the same events, and destroying
 * either one clears them.
 */
#include "tests/storage/storageFakes.h"

#include "storage/SASResourceManager.h"

namespace storagetest {

std::atomic<int> destroyedControllers{0};

namespace {

std::mutex recorderMutex;
std::vector<zuvEvent> recordedEvents;
int recordedPushes = 0;

} // namespace

FakeController::FakeController(std::string controllerName, uint8_t family)
    : callLog(&m_ownLog), name(std::move(controllerName))
{
    familyFlags = family;
}

FakeController::~FakeController()
{
    destroyedControllers++;
}

void FakeController::note(const std::string& call)
{
    zuvMutexLocker<std::recursive_mutex> lock(inventoryMutex);
    callLog->push_back(name + ":" + call);
}

int FakeController::discoverInventory(zuvStorageControllerInfo& info)
{
    note("inventory");
    // The hook runs after the call is logged and outside note()'s lock, and before the script is
    // consulted, so it can still change inventoryResult for this very call.
    if (duringInventory)
        duringInventory();
    // A scripted failure returns before info is touched, so the caller's record keeps what it
    // held.
    if (inventoryResult < 0)
        return inventoryResult;
    zuvStorageControllerInfo record;
    record.setModel("model-" + name);
    record.setSerialNumber("SN-" + name);
    record.setState(ZUV_STATE_OPTIMAL);
    record.setHealth(ZUV_HEALTH_OK);
    info = record;
    return 0;
}

int FakeController::discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>& drives)
{
    note("drives");
    if (drivesResult < 0)
        return drivesResult;
    zuvDiskInfo drive;
    drive.setSerialNumber("D-" + name);
    drive.setCapacityBytes(driveCapacity);
    drives.push_back(drive);
    return 0;
}

int FakeController::discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& volumes)
{
    note("volumes");
    if (volumesResult < 0)
        return volumesResult;
    zuvLogicalDiskInfo volume;
    volume.setDurableName("V-" + name);
    for (std::string member : volumeMembers)
        volume.addPhysicalDisk(member);
    volumes.push_back(volume);
    return 0;
}

bool FakeController::enableEvents()
{
    note("enable");
    return zuvStorageController::enableEvents();
}

bool FakeController::disableEvents()
{
    note("disable");
    return zuvStorageController::disableEvents();
}

void FakeController::poll()
{
    note("poll");
}

void FakeController::processDeviceRemoval()
{
    note("removal");
    zuvStorageController::processDeviceRemoval();
}

int FakeFactory::discoverControllers(std::vector<IzuvStorageController*>& out)
{
    discoveries++;
    if (discoverResult < 0)
        return discoverResult;
    getControllers(0xFF, out);
    return 0;
}

FakeController* FakeFactory::add(std::string name, uint8_t family)
{
    auto* controller = new FakeController(std::move(name), family);
    // Replaces the controller's own log. The pointer refers to a member of this factory, so the
    // controller must not log after the factory is gone.
    controller->callLog = &calls;
    zuvMutexLocker<std::recursive_mutex> lock(factoryMutex);
    _controllerList.push_back(controller);
    return controller;
}

size_t FakeFactory::listed()
{
    zuvMutexLocker<std::recursive_mutex> lock(factoryMutex);
    return _controllerList.size();
}

EventRecorder::EventRecorder()
{
    SASResourceManager::deliverEvent = onEvent;
    SASResourceManager::requestInventoryPush = onPush;
}

EventRecorder::~EventRecorder()
{
    std::lock_guard<std::mutex> lock(recorderMutex);
    recordedEvents.clear();
    recordedPushes = 0;
}

std::vector<zuvEvent> EventRecorder::events()
{
    std::lock_guard<std::mutex> lock(recorderMutex);
    return recordedEvents;
}

std::vector<int> EventRecorder::ids()
{
    std::vector<int> result;
    // events() returns a copy, so the mutex is not held while the ids are collected.
    for (const zuvEvent& event : events())
        result.push_back(event.getEventID());
    return result;
}

int EventRecorder::pushes()
{
    std::lock_guard<std::mutex> lock(recorderMutex);
    return recordedPushes;
}

void EventRecorder::onEvent(zuvEvent event)
{
    std::lock_guard<std::mutex> lock(recorderMutex);
    recordedEvents.push_back(std::move(event));
}

void EventRecorder::onPush()
{
    std::lock_guard<std::mutex> lock(recorderMutex);
    recordedPushes++;
}

} // namespace storagetest
