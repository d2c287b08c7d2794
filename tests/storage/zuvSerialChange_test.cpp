// A drive of another serial number at a known bay, in the base drive-list
// synchronisation and in the chipset controller's: the drive that left is reported from
// its last state, and the new drive is judged against the emptied bay.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/zuvLewisburgSATARAIDController.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"

namespace {

using storagetest::EventRecorder;
using storagetest::FakeController;

class Chipset : public zuvLewisburgSATARAIDController {
public:
    Chipset() : zuvLewisburgSATARAIDController(0x28268086, 0, "0000:00:17.0") {}
    std::vector<zuvDiskInfo>& current() { return currentPhysicalDrives; }
    std::vector<zuvDiskInfo>& previous() { return previousPhysicalDrives; }
};

zuvDiskInfo bayDrive(const std::string& serial, ZUV_RESOURCE_STATE state,
                     ZUV_RESOURCE_HEALTH health)
{
    zuvDiskInfo d;
    d.setPhysicalLocation("0000000000000001");
    d.setSlot(0);
    d.setOSSCSILink("2:0:0:0");
    d.setSerialNumber(serial);
    d.setState(state);
    d.setHealth(health);
    return d;
}

// "id serial [text]" of each event raised when a Running drive NEW replaces drive OLD
// that was last seen in state `was`.
template <typename Controller>
std::vector<std::string> eventsOfASwap(Controller& c, ZUV_RESOURCE_STATE was,
                                       ZUV_RESOURCE_HEALTH health)
{
    EventRecorder recorder;
    c.enableEvents();
    c.previous() = {bayDrive("OLD", was, health)};
    c.current() = {bayDrive("NEW", ZUV_STATE_RUNNING, ZUV_HEALTH_OK)};
    c.synchronizePhysicalDrivesInventory();
    std::vector<std::string> seen;
    for (const zuvEvent& e : recorder.events())
        seen.push_back(std::to_string(e.getEventID()) + " " +
                       e.getVariableData()["Data"]["SerialNumber"].asString() + " [" +
                       e.getVariableData()["EventInfo"].asString() + "]");
    return seen;
}

TEST(SerialChange, TheDriveThatLeftIsReportedFromItsLastState)
{
    zuvtest::ProcessLog::get();
    const std::string changed = "[Detected change in disk serial number (Current serial number: "
                                "NEW; Last known serial number: OLD).]";
    const std::string arrived = "540 NEW []";
    const struct {
        const char* what;
        ZUV_RESOURCE_STATE was;
        ZUV_RESOURCE_HEALTH health;
        std::vector<std::string> events;
    } cases[] = {
        // Gone, not running again: reported Offline against its last state.
        {"running", ZUV_STATE_RUNNING, ZUV_HEALTH_OK, {"538 OLD " + changed, arrived}},
        {"failed", ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL, {"538 OLD " + changed, arrived}},
        {"predictive failure",
         ZUV_STATE_PREDICTIVE_FAILURE,
         ZUV_HEALTH_WARNING,
         {"539 OLD " + changed, arrived}},
        {"offline", ZUV_STATE_OFFLINE, ZUV_HEALTH_CRITICAL, {arrived}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        {
            SCOPED_TRACE("base synchronisation");
            FakeController c("c");
            EXPECT_EQ(k.events, eventsOfASwap(c, k.was, k.health));
        }
        {
            SCOPED_TRACE("chipset synchronisation");
            Chipset c;
            EXPECT_EQ(k.events, eventsOfASwap(c, k.was, k.health));
        }
    }
}

} // namespace
