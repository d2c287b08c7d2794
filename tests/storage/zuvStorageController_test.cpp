/*
 * Checks the base storage controller through a fake one: its reference count and removal, its port
 * list, device matching, the rule that turns a drive's change of state into an event, and the
 * synchronisation of drive lists. The synchronisation tests fill the previous and current lists by
 * hand, run one synchronisation, then look at both lists, at the events raised and at the pushes
 * served by the storage manager's next build. Drive events depend on the controller's switch,
 * while the lists are updated and pushes requested without it. The event recorder and the process
 * log gather output over time, so the checks use differences or a recorder of their own.
 */
#include "storage/zuvStorageController.h"

#include <stdlib.h>

#include <memory>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>

#include "storage/SASResourceManager.h"
#include "tests/storage/sharedBay.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

using storagetest::EventRecorder;
using storagetest::FakeController;

// A location text that counts as no location: the drive rule then falls back to the other drive's
// location, and the synchronisation to the slot.
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";

// Builds a drive whose SCSI link follows from its slot, so slot 1 gives vmhba1:C0:T1:L0, the name
// the log check of the drive rule expects.
zuvDiskInfo drive(const std::string& location, int slot, const std::string& serial,
                  ZUV_RESOURCE_STATE state, ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_OK)
{
    zuvDiskInfo d;
    d.setPhysicalLocation(location);
    d.setSlot(slot);
    d.setSerialNumber(serial);
    d.setState(state);
    d.setHealth(health);
    d.setOSSCSILink("vmhba1:C0:T" + std::to_string(slot) + ":L0");
    return d;
}

// Pushes the synchronisation asked for, as the storage manager's next build serves them.
int pushesAfterNextBuild(EventRecorder& recorder)
{
    int before = recorder.pushes();
    // A push that was asked for stays pending until this build; without it the difference would be
    // 0 even after a change.
    SASResourceManager::getInstance()->cacheBuild();
    return recorder.pushes() - before;
}

class StorageControllerTest : public ::testing::Test {
protected:
    void SetUp() override { zuvtest::ProcessLog::get(); }
    EventRecorder recorder;
};

TEST_F(StorageControllerTest, FreshControllerHasOneReferenceAndNoEvents)
{
    // Allocated with new because the last release deletes the object. Tests that keep their
    // controller on the stack must not release it.
    auto* c = new FakeController("c", 0);
    EXPECT_FALSE(c->isRemoved());
    EXPECT_EQ(1, c->getRefCount());
    EXPECT_EQ(0u, c->getPortListSize());
    EXPECT_EQ(0, c->getFamilyFlags());
    EXPECT_EQ(0u, c->flags());
    // The qualified name calls the base class's own version, past any override. It answers true
    // although the flag word is 0, so it does not report the bit that enableEvents sets.
    EXPECT_TRUE(c->zuvStorageController::isEventsEnabled());
    zuvStorageControllerInfo record = c->getInventory();
    EXPECT_EQ("", record.getModel());
    EXPECT_EQ(0u, record.getControllerPortListSize());
    c->release();
}

TEST_F(StorageControllerTest, EventSwitchFollowsRemoval)
{
    auto* c = new FakeController("c");
    EXPECT_TRUE(c->enableEvents());
    EXPECT_EQ(4u, c->flags());
    EXPECT_TRUE(c->disableEvents());
    EXPECT_EQ(0u, c->flags());
    c->enableEvents();
    c->markRemoved();
    // After removal both switches return false and leave the flag word as it was: 4 stays 4 here,
    // and 0 stays 0 below.
    EXPECT_FALSE(c->disableEvents());
    EXPECT_EQ(4u, c->flags());
    c->setFlags(0);
    EXPECT_FALSE(c->enableEvents());
    EXPECT_EQ(0u, c->flags());
    c->release();
}

TEST_F(StorageControllerTest, LastReleaseDeletesOnce)
{
    int before = storagetest::destroyedControllers;
    auto* c = new FakeController("c");
    // The count starts at one, so two acquires make three and only the third release destroys the
    // controller.
    c->acquire();
    c->acquire();
    c->release();
    c->release();
    EXPECT_EQ(before, storagetest::destroyedControllers);
    c->release();
    EXPECT_EQ(before + 1, storagetest::destroyedControllers);
}

TEST_F(StorageControllerTest, RemovalMarksAndReleasesOneReference)
{
    int before = storagetest::destroyedControllers;
    auto* c = new FakeController("c");
    // Removal gives up one reference itself. Without this extra one it would destroy the
    // controller, and the checks after it would read freed memory.
    c->acquire();
    c->processDeviceRemoval();
    EXPECT_TRUE(c->isRemoved());
    EXPECT_EQ(1, c->getRefCount());
    c->release();
    EXPECT_EQ(before + 1, storagetest::destroyedControllers);
}

TEST_F(StorageControllerTest, PortPathsKeepDuplicatesAndOrder)
{
    FakeController c("c");
    std::string first = "/sys/class/scsi_host/host0", second = "/sys/class/scsi_host/host1";
    c.addPort(first);
    c.addPort(second);
    c.addPort(second);
    EXPECT_EQ(3u, c.getPortListSize());
    // Deletes by index, not by path: host0, host1, host1 becomes host1, host1. Setting index 1 to
    // host0 then leaves host1, host0.
    c.deletePort(0);
    EXPECT_EQ(second, c.getPort(0));
    c.setPort(1, first);
    EXPECT_EQ((std::vector<std::string>{second, first}), c.getPortVector());
    c.clearPortList();
    EXPECT_EQ(0u, c.getPortListSize());
}

TEST_F(StorageControllerTest, CopyOperationsReplaceTheCallersList)
{
    FakeController c("c");
    // The two blank entries must be gone afterwards, because the controller has no drives;
    // appending to the caller's list would leave them in place.
    std::vector<zuvDiskInfo> drives(2);
    c.getPhysicalDrivesInventory(drives);
    EXPECT_TRUE(drives.empty());
    std::vector<zuvLogicalDiskInfo> volumes(1);
    c.getLogicalDiskInventory(volumes);
    EXPECT_TRUE(volumes.empty());
    c.current().push_back(drive("0000000000000001", 1, "S1", ZUV_STATE_RUNNING));
    EXPECT_EQ("S1", c.getPhysicalDrivesInventory().at(0).getSerialNumber());
}

TEST_F(StorageControllerTest, MatchingComparesIdsAndExactLocation)
{
    std::string location = "0000:3b:00.0";
    zuvStorageController* claimed = nullptr;
    // A successful claim creates the controller and hands its reference to the caller, who
    // releases it at the end. The family is derived from the ids, not passed in.
    ASSERT_TRUE(zuvStorageController::claimDevice(0x28268086, 0x12345678, location, &claimed));
    ASSERT_NE(nullptr, claimed);
    EXPECT_EQ(kZuvFamilyChipsetSataRaid, claimed->getFamilyFlags());
    EXPECT_EQ(0x28268086u, claimed->getChipsetID());
    EXPECT_EQ(location, claimed->getPciLocation());
    const struct {
        const char* what;
        unsigned chipset, board;
        std::string location;
        bool matches;
    } cases[] = {
        {"same identity", 0x28268086, 0x12345678, "0000:3b:00.0", true},
        {"location in other case", 0x28268086, 0x12345678, "0000:3B:00.0", false},
        {"other board", 0x28268086, 0x1, "0000:3b:00.0", false},
        {"other chipset", 0x1, 0x12345678, "0000:3b:00.0", false},
    };
    // The same text goes into matching and non-matching cases alike, so the ids and the location
    // decide the result.
    char other[] = "anything";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> text(c.location.begin(), c.location.end());
        // A vector adds no terminator of its own, and the location is passed as a bare pointer
        // without a length.
        text.push_back('\0');
        EXPECT_EQ(c.matches, claimed->isMatchingController(c.chipset, c.board, text.data(), other));
    }
    claimed->release();

    // Starts out non-null, so a null afterwards shows that a failed claim overwrites the caller's
    // pointer.
    zuvStorageController* unknown = claimed;
    EXPECT_FALSE(zuvStorageController::claimDevice(0x11112222, 0, location, &unknown));
    EXPECT_EQ(nullptr, unknown);
}

TEST_F(StorageControllerTest, FirmwareAndSerialComeFromTheFirstPort)
{
    zuvtest::TestRoot root;
    // The second line shows that the version ends at the first line break: "rest" must not appear
    // in the result.
    root.write("/sys/class/scsi_host/host3/firmware_revision", "5.0.0.1139\nrest\n");
    FakeController c("c");
    EXPECT_EQ(nullptr, c.discoverFirmwareVersion()); // no port yet
    std::string port = "/sys/class/scsi_host/host3";
    c.addPort(port);
    // The caller owns the returned text and must give it back with free, not delete, hence the
    // deleter.
    std::unique_ptr<char, decltype(&free)> firmware(c.discoverFirmwareVersion(), free);
    ASSERT_NE(nullptr, firmware.get());
    EXPECT_STREQ("5.0.0.1139", firmware.get());
    EXPECT_EQ(nullptr, c.discoverSerialNumber()); // no board_tracer attribute
}

// A mutex whose lock fails, as a broken recursive mutex would.
struct FailingMutex {
    int unlocks = 0;
    void lock()
    {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    void unlock() { unlocks++; }
};

// Counts both calls, so that a lock without its unlock, or one unlocked twice, shows up as a
// difference.
struct CountingMutex {
    int locks = 0, unlocks = 0;
    void lock() { locks++; }
    void unlock() { unlocks++; }
};

TEST_F(StorageControllerTest, MutexLockerUnlocksOnlyWhatItLocked)
{
    FailingMutex failing;
    // The exception leaves the constructor, so no locker exists and its destructor does not run.
    // Unlocking here would release a mutex that was not acquired.
    EXPECT_THROW(zuvMutexLocker<FailingMutex> lock(failing), std::system_error);
    EXPECT_EQ(0, failing.unlocks);

    CountingMutex counting;
    try {
        zuvMutexLocker<CountingMutex> lock(counting);
        // Leaves the scope by an exception, so the unlock counted below can only come from the
        // locker's destructor during unwinding.
        throw std::runtime_error("unwind");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(1, counting.locks);
    EXPECT_EQ(1, counting.unlocks);
}

TEST_F(StorageControllerTest, DriveRuleRaisesByTheNewState)
{
    // The new state picks the event: Offline and Failed give 538, Predictive Failure 539, Running
    // 540, and Rebuild none. An unchanged state gives none, nor does Failed to Offline, since the
    // failure counted already. The location is the current drive's if valid, otherwise the
    // previous one's; with neither valid no event is raised.
    const struct {
        const char* what;
        ZUV_RESOURCE_STATE before, now;
        std::string previousLocation, currentLocation;
        int id; // 0: none
        bool service;
        std::string location;
    } cases[] = {
        {"running to offline", ZUV_STATE_RUNNING, ZUV_STATE_OFFLINE, "0000000000000001",
         "0000000000000001", 538, true, "0000000000000001"},
        {"predictive to offline", ZUV_STATE_PREDICTIVE_FAILURE, ZUV_STATE_OFFLINE,
         "0000000000000001", "0000000000000001", 538, true, "0000000000000001"},
        {"failed to offline", ZUV_STATE_FAILED, ZUV_STATE_OFFLINE, "0000000000000001",
         "0000000000000001", 0, false, ""},
        {"to failed", ZUV_STATE_RUNNING, ZUV_STATE_FAILED, "0000000000000001", "0000000000000001",
         538, true, "0000000000000001"},
        {"to predictive failure", ZUV_STATE_RUNNING, ZUV_STATE_PREDICTIVE_FAILURE,
         "0000000000000001", "0000000000000001", 539, true, "0000000000000001"},
        {"back to running", ZUV_STATE_FAILED, ZUV_STATE_RUNNING, "0000000000000001",
         "0000000000000001", 540, false, "0000000000000001"},
        {"unchanged", ZUV_STATE_RUNNING, ZUV_STATE_RUNNING, "0000000000000001", "0000000000000001",
         0, false, ""},
        {"to rebuild", ZUV_STATE_RUNNING, ZUV_STATE_REBUILD, "0000000000000001", "0000000000000001",
         0, false, ""},
        {"only the old location valid", ZUV_STATE_RUNNING, ZUV_STATE_FAILED, "0000000000000002",
         kNoLocation, 538, true, "0000000000000002"},
        {"no valid location", ZUV_STATE_RUNNING, ZUV_STATE_FAILED, kNoLocation, "", 0, false, ""},
    };
    FakeController c("c");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A recorder for each case keeps the events of earlier cases out of its count.
        EventRecorder local;
        zuvDiskInfo previous = drive(k.previousLocation, 1, "S1", k.before);
        zuvDiskInfo current = drive(k.currentLocation, 1, "S1", k.now);
        current.setEventInfoString("old text");
        // The return value tells whether an event was raised, so it must agree with the recorder
        // in every case.
        EXPECT_EQ(k.id != 0, c.generateEventOnStatusChange(&current, &previous));
        std::vector<zuvEvent> events = local.events();
        if (k.id == 0) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(1u, events.size());
        const zuvEvent& e = events[0];
        EXPECT_EQ(k.id, e.getEventID());
        EXPECT_EQ(k.service, e.getisServiceEvent());
        EXPECT_EQ(k.location, e.getPhyLoc());
        EXPECT_EQ("SASHBA", e.getModuleName());
        EXPECT_EQ("NotAvailable", e.getPartNum());
        EXPECT_EQ("ZUV", e.getSource());
        EXPECT_EQ("Drive", e.getVariableData()["Type"].asString());
        // The drive's text travels with the event, except for 540: a drive that is running again
        // must not carry the text of an old problem.
        EXPECT_EQ(k.id == 540 ? "" : "old text", e.getVariableData()["EventInfo"].asString());
    }
    // Comes from the last case, where neither location is valid: instead of an event, the rule
    // logs both locations, states and healths under the drive's SCSI link.
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().mainLog().find(
                  "vmhba1:C0:T1:L0: Invalid physical location detected. [OldLoc=FFFFFFFFFFFFFFFF, "
                  "NewLoc=, CurrState=Failed, PrevState=Running, CurrHealth=OK, PrevHealth=OK]"));
}

TEST_F(StorageControllerTest, SyncOfNewDrivesAsksOnePushAndReportsAFailedOne)
{
    FakeController c("c");
    c.enableEvents();
    // Both drives are new to the controller. The running one raises nothing, the failed one raises
    // 538, and the two together ask for a single push.
    c.current() = {drive("0000000000000001", 1, "S1", ZUV_STATE_RUNNING),
                   drive("0000000000000002", 2, "S2", ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL)};
    c.synchronizePhysicalDrivesInventory();
    EXPECT_EQ(std::vector<int>{538}, recorder.ids());
    EXPECT_EQ(1, pushesAfterNextBuild(recorder));
    // The synchronisation ends by making this cycle's drives the previous list, against which the
    // next cycle is compared.
    ASSERT_EQ(2u, c.previous().size());
    EXPECT_EQ("S2", c.previous()[1].getSerialNumber());
}

TEST_F(StorageControllerTest, SyncOfUnchangedDrivesClearsTextsWithoutPush)
{
    FakeController c("c");
    c.enableEvents();
    c.previous() = {drive("0000000000000001", 1, "S1", ZUV_STATE_RUNNING)};
    c.current() = {drive("0000000000000001", 1, "S1", ZUV_STATE_RUNNING)};
    // A text describes a change seen in one cycle, so it must be wiped even when the drive itself
    // is unchanged.
    c.current()[0].setEventInfoString("stale");
    c.synchronizePhysicalDrivesInventory();
    EXPECT_TRUE(recorder.ids().empty());
    EXPECT_EQ(0, pushesAfterNextBuild(recorder));
    ASSERT_EQ(1u, c.current().size());
    EXPECT_EQ("", c.current()[0].getEventInfoString());
    EXPECT_EQ(1u, c.previous().size());
}

TEST_F(StorageControllerTest, SyncPairsBaysSharingOneLocationTextBySlot)
{
    // Bays the location codec cannot encode all get the same text; an unchanged
    // pair of such drives must not look like a serial-number change every build.
    FakeController c("c");
    c.enableEvents();
    // The location text is equal for both, so only slots 4 and 5 tell the bays apart. Pairing by
    // location alone would compare S5 with S4 and report a swap.
    c.previous() = {drive("FF00FFFFFFFFFF00", 4, "S4", ZUV_STATE_RUNNING),
                    drive("FF00FFFFFFFFFF00", 5, "S5", ZUV_STATE_RUNNING)};
    c.current() = c.previous();
    c.synchronizePhysicalDrivesInventory();
    EXPECT_EQ(0, pushesAfterNextBuild(recorder));
    EXPECT_TRUE(recorder.ids().empty());
    EXPECT_EQ(2u, c.current().size());
}

TEST_F(StorageControllerTest, SyncPairsTheDrivesOfOneBayBySerialNumber)
{
    // The shared check takes two callables: one makes a drive from a serial number and a link, the
    // other starts a fresh controller and returns a function that runs one cycle on it.
    storagetest::expectSharedBayPairing(
        [](const std::string& serial, const std::string& link) {
            zuvDiskInfo d = drive("0000000000000001", 0, serial, ZUV_STATE_RUNNING);
            d.setOSSCSILink(link);
            return d;
        },
        [] {
            auto c = std::make_shared<FakeController>("c");
            c->enableEvents();
            // The returned function holds the controller by shared pointer, because it outlives
            // the lambda that made it. The previous list must also last from one cycle to the
            // next.
            return storagetest::DriveCycle([c](std::vector<zuvDiskInfo> drives) {
                c->current() = std::move(drives);
                c->synchronizePhysicalDrivesInventory();
                return c->current();
            });
        });
}

TEST_F(StorageControllerTest, SyncKeepsAVanishedDriveOffline)
{
    for (bool eventsOn : {false, true}) {
        SCOPED_TRACE(eventsOn ? "events enabled" : "events disabled");
        EventRecorder local;
        FakeController c("c");
        if (eventsOn)
            c.enableEvents();
        // The previous list knows the drive and the current one comes back empty, as when a drive
        // is pulled.
        c.previous() = {drive("0000000000000001", 1, "S1", ZUV_STATE_RUNNING)};
        c.current().clear();
        c.synchronizePhysicalDrivesInventory();
        // The drive is put back into the current list as Offline and Critical, whether events are
        // on or not; the switch decides only about event 538.
        ASSERT_EQ(1u, c.current().size());
        EXPECT_EQ(ZUV_STATE_OFFLINE, c.current()[0].getState());
        EXPECT_EQ(ZUV_HEALTH_CRITICAL, c.current()[0].getHealth());
        EXPECT_EQ(1u, c.previous().size());
        EXPECT_EQ(eventsOn ? std::vector<int>{538} : std::vector<int>{}, local.ids());
        // A vanished drive by itself asks for no push, unlike a new drive or a new serial number
        // at a bay.
        EXPECT_EQ(0, pushesAfterNextBuild(local));

        // The next cycle finds the bay still empty: the entry stays, nothing is raised.
        c.current().clear();
        c.synchronizePhysicalDrivesInventory();
        EXPECT_EQ(1u, c.current().size());
        // The kept entry was Offline already, so Offline against Offline is no change and the
        // count stays at the one event of the first cycle.
        EXPECT_EQ(eventsOn ? 1u : 0u, local.ids().size());
    }
}

TEST_F(StorageControllerTest, SyncOfADriveMovedBetweenBaysAsksForAPush)
{
    FakeController c("c");
    // Without a valid location the slot alone names the bay, so slots 3 and 5 are two bays even
    // though the serial number is the same.
    c.previous() = {drive(kNoLocation, 3, "S1", ZUV_STATE_RUNNING)};
    c.current() = {drive(kNoLocation, 5, "S1", ZUV_STATE_RUNNING)};
    c.synchronizePhysicalDrivesInventory();
    // The drive found in slot 5 comes first, and the entry for the emptied slot 3 is appended as
    // Offline. Slot 5 counts as newly filled, which asks for the push.
    ASSERT_EQ(2u, c.current().size());
    EXPECT_EQ(3, c.current()[1].getSlot());
    EXPECT_EQ(ZUV_STATE_OFFLINE, c.current()[1].getState());
    EXPECT_EQ(1, pushesAfterNextBuild(recorder));
    EXPECT_TRUE(recorder.ids().empty()); // drive events are off
}

TEST_F(StorageControllerTest, SyncSkipsDrivesWithoutLocationOrSlot)
{
    FakeController c("c");
    c.enableEvents();
    // The log belongs to the whole process, so the position noted here keeps messages of earlier
    // tests out of the search.
    size_t offset = zuvtest::ProcessLog::get().debugLog().size();
    // With neither a valid location nor a slot, a drive has no bay to be paired by. S1 is
    // therefore not kept as an offline entry, and the failed S2 raises no event.
    c.previous() = {drive(kNoLocation, -1, "S1", ZUV_STATE_RUNNING)};
    c.current() = {drive("", -1, "S2", ZUV_STATE_FAILED)};
    c.synchronizePhysicalDrivesInventory();
    EXPECT_EQ(1u, c.current().size());
    EXPECT_TRUE(recorder.ids().empty());
    EXPECT_EQ(0, pushesAfterNextBuild(recorder));
    std::string log = zuvtest::ProcessLog::get().debugSince(offset);
    EXPECT_NE(std::string::npos,
              log.find("Skipping prev disk @ index 0 due to invalid location info. "
                       "[FFFFFFFFFFFFFFFF, -1]"));
    EXPECT_NE(std::string::npos,
              log.find("Skipping disk @ index 0 due to invalid location info. [, -1]"));
}

TEST_F(StorageControllerTest, SyncOfANewSerialAtAKnownBay)
{
    for (bool eventsOn : {false, true}) {
        SCOPED_TRACE(eventsOn ? "events enabled" : "events disabled");
        EventRecorder local;
        FakeController c("c");
        if (eventsOn)
            c.enableEvents();
        c.previous() = {drive("0000000000000001", 1, "OLD", ZUV_STATE_RUNNING)};
        c.current() = {drive("0000000000000001", 1, "NEW", ZUV_STATE_RUNNING)};
        c.synchronizePhysicalDrivesInventory();
        // The push is asked for in both rounds, so a swap reaches the receivers even when drive
        // events are off.
        EXPECT_EQ(1, pushesAfterNextBuild(local));
        // The old drive is reported gone and the new one judged against it.
        EXPECT_EQ(eventsOn ? (std::vector<int>{538, 540}) : std::vector<int>{}, local.ids());
        if (eventsOn) {
            EXPECT_EQ("OLD",
                      local.events()[0].getVariableData()["Data"]["SerialNumber"].asString());
            // The text names both serial numbers and goes with the old drive's event only; the new
            // drive's 540 has none.
            EXPECT_EQ("Detected change in disk serial number (Current serial number: NEW; Last "
                      "known serial number: OLD).",
                      local.events()[0].getVariableData()["EventInfo"].asString());
            EXPECT_EQ("NEW",
                      local.events()[1].getVariableData()["Data"]["SerialNumber"].asString());
            EXPECT_EQ("", local.events()[1].getVariableData()["EventInfo"].asString());
        }
        // The bay holds one entry afterwards: the old drive is replaced, not kept as Offline
        // beside the new one.
        ASSERT_EQ(1u, c.previous().size());
        EXPECT_EQ("NEW", c.previous()[0].getSerialNumber());
    }
}

TEST_F(StorageControllerTest, SyncRaisesNothingWhenDriveEventsAreSuppressed)
{
    FakeController c("c");
    // Both bits are set, and suppression wins: Running to Failed would otherwise raise 538.
    c.setFlags(kZuvEventsEnabled | kZuvDriveEventsSuppressed);
    c.previous() = {drive("0000000000000001", 1, "S1", ZUV_STATE_RUNNING)};
    c.current() = {drive("0000000000000001", 1, "S1", ZUV_STATE_FAILED)};
    c.synchronizePhysicalDrivesInventory();
    EXPECT_TRUE(recorder.ids().empty());
}

} // namespace
