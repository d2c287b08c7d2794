/*
 * Feeds hand-built firmware event records to the MegaRAID rules and checks three results: the
 * event handed on for delivery, the new state and health of the cached record, and the text
 * written to the logs. Most tests fill a controller's cached records, call analyzeAndGenerateEvent
 * and read the captured event back from g_events. One test enters through handleEvent instead, and
 * two check text and payload building on their own. The delivery hook, g_events and the logs are
 * shared by the whole process, so the fixture resets them before a test and the table loops reset
 * what they need between rows.
 */
#include "megaraid/zuvMegaRAIDEventRules.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "engine/zuvEvent.h"
#include "engine/zuvJsonAggregator.h"
#include "megaraid/zuvLogicalDiskExtInfo.h"
#include "megaraid/zuvMegaRAIDController.h"
#include "megaraid/zuvSASLSIEvent.h"
#include "storage/SASResourceManager.h"
#include "tests/support/logSink.h"

namespace {

// Filled by captureEvent alone, so it stays empty while another delivery function is installed.
// Tests that look at it more than once must clear it themselves between steps.
std::vector<zuvEvent> g_events;
// The storage manager's own delivery to the event road, before any test replaces it.
void (*const g_realDelivery)(zuvEvent) = SASResourceManager::deliverEvent;

// The signature has to match the deliverEvent pointer, by-value argument included, because SetUp
// assigns this function to it.
void captureEvent(zuvEvent event)
{
    g_events.push_back(event);
}

// A controller whose cached records the test lays out.
class RulesController : public zuvMegaRAIDController {
public:
    using zuvMegaRAIDController::controllerInfo;
    using zuvMegaRAIDController::logicalDisks;
    using zuvMegaRAIDController::physicalDrives;
};

// Sets the current and the event pair to the same values, so a record starts out consistent and a
// later difference between the pairs can only come from the rule under test. It is a template so
// that controller, drive and volume records can share it.
template <typename R> void setStatus(R& r, ZUV_RESOURCE_STATE state, ZUV_RESOURCE_HEALTH health)
{
    r.setState(state);
    r.setEventState(state);
    r.setHealth(health);
    r.setEventHealth(health);
}

// Location and model are derived from the serial, so "S1" gives "LOC-S1" and a test can tell from
// an event's location which drive it was raised for. Any health but OK starts the drive as FAILED,
// WARNING included. That is why the "error info again" row, whose event is ignored, still expects
// FAILED.
zuvDiskInfo drive(const std::string& serial, int slot, ZUV_RESOURCE_HEALTH health)
{
    zuvDiskInfo d;
    d.setSerialNumber(serial);
    d.setSlot(slot);
    d.setPhysicalLocation("LOC-" + serial);
    d.setModel("M-" + serial);
    // 6 TiB, or 6597069766656 bytes. The ull suffix is needed because the shift does not fit in 32
    // bits.
    d.setCapacityBytes(6ull << 40);
    setStatus(d, health == ZUV_HEALTH_OK ? ZUV_STATE_ONLINE : ZUV_STATE_FAILED, health);
    return d;
}

// The members are serial numbers and need not name a cached drive. The ID is stored as decimal
// text, so target 1 becomes "1", while events carry the target as a number. Any health but OK
// starts the volume as DEGRADED, which is the state expected from rows that leave such a volume
// untouched.
zuvLogicalDiskInfo volume(int target, ZUV_RESOURCE_HEALTH health, std::vector<std::string> members)
{
    zuvLogicalDiskInfo v;
    v.setLogicalDiskID(std::to_string(target));
    v.setDurableName("0011223344556677889900aabbccddee");
    v.setRAIDLevel("RAID1");
    // 20 GiB, or 21474836480 bytes. The low 32 bits are all zero, so a payload cut to 32 bits
    // would show 0 and fail the capacity check.
    v.setCapacityBytes(5ull << 32);
    for (std::string& m : members)
        v.addPhysicalDisk(m);
    setStatus(v, health == ZUV_HEALTH_OK ? ZUV_STATE_OPTIMAL : ZUV_STATE_DEGRADED, health);
    return v;
}

// Fills only the fields common to the event types. Drive serial, slot, new state and target ID
// keep the struct's defaults until a test sets those its rule reads. The description has no
// closing period, because getAddEventInfo adds one.
ZUV_SAS_EVENT_DETAIL event(const char* type, uint32_t cls, uint32_t code)
{
    ZUV_SAS_EVENT_DETAIL e;
    e.eventType = type;
    e.eventClass = cls;
    e.eventCode = code;
    e.controllerSerial = "SK01";
    e.description = "Firmware says so";
    return e;
}

// There is no TearDown: whatever a test leaves in deliverEvent stays there until the next SetUp
// installs captureEvent again.
class EventRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The result is discarded. The call is made for its effect alone, before delivery is
        // switched and the marks are taken.
        zuvtest::ProcessLog::get();
        g_events.clear();
        SASResourceManager::deliverEvent = captureEvent;
        // The logs already hold the output of earlier tests, so their present lengths are kept as
        // marks and logSince returns only what comes after them.
        m_mainStart = zuvtest::ProcessLog::get().mainLog().size();
        m_debugStart = zuvtest::ProcessLog::get().debugLog().size();
    }
    // Returns the text written since the last call and moves the marks forward, so each piece of
    // output is seen once. A call whose result is ignored therefore just skips older output. Main
    // log text comes first and debug text second, so positions in the result do not show the order
    // in time. The main log must never shrink below its mark, as substr would throw.
    std::string logSince()
    {
        std::string text = zuvtest::ProcessLog::get().mainLog().substr(m_mainStart) +
                           zuvtest::ProcessLog::get().debugSince(m_debugStart);
        m_mainStart = zuvtest::ProcessLog::get().mainLog().size();
        m_debugStart = zuvtest::ProcessLog::get().debugLog().size();
        return text;
    }
    size_t m_mainStart = 0;
    size_t m_debugStart = 0;
};

// These two log lines are how the tests recognise that an inventory push or a cache rebuild was
// asked for. A change of wording in the rules has to be repeated here, or the checks that expect
// the text to be absent would pass without testing anything.
constexpr const char* kPush = "Signalling for inventory push to TQV on cache build.";
constexpr const char* kRebuild = "Invalidating inventory cache.";

// Fixes the number format: "0x" and at least four lowercase digits, with more when the value needs
// them. For example 12 gives 0x000c, while 65536 needs five digits and gives 0x10000.
TEST(EventText, HexAndEventInfo)
{
    const struct {
        int value;
        const char* text;
    } cases[] = {{0, "0x0000"},   {12, "0x000c"},     {255, "0x00ff"},   {452, "0x01c4"},
                 {251, "0x00fb"}, {65536, "0x10000"}, {-1, "0xffffffff"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.text, int_to_hex(c.value));
    }
    // Types narrower than the four padded digits still print them all.
    EXPECT_EQ("0x00ff", int_to_hex(static_cast<uint8_t>(255)));
    // A negative value prints as the bit pattern of its own width. Sign extension to int before
    // printing would give 0xffffffff here instead of 0x00ff.
    EXPECT_EQ("0x00ff", int_to_hex(static_cast<int8_t>(-1)));
    EXPECT_EQ("0xffff", int_to_hex(static_cast<uint16_t>(65535)));
    EXPECT_EQ("0xffffffffffffffff", int_to_hex(static_cast<int64_t>(-1)));
    RulesController ctrl;
    // Code 251 is 0xfb, which becomes the message number 0x00fb in the text. The event class does
    // not appear in it.
    ZUV_SAS_EVENT_DETAIL e = event("LD_EVENT", 4, 251);
    EXPECT_EQ("[Msg # 0x00fb] Firmware says so. Please refer to MegaRAID Software User Guide for "
              "further details.",
              ctrl.getAddEventInfo(&e));
}

// Covers how event class, event code and the controller's health before the event together decide
// the outcome.
TEST_F(EventRules, ControllerRules)
{
    // Classes 4 and 6 fail a healthy controller and raise service event 398, while class 5 on one
    // already critical is dropped. In class 2, codes 452, 12, 505 and 511 bring a critical
    // controller back to RUNNING with event 397, but code 13 changes nothing. Class 3 leaves a
    // healthy controller alone.
    const struct {
        uint32_t cls, code;
        ZUV_RESOURCE_HEALTH before;
        int raised; // 0: none
        bool service;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
        const char* log;
    } cases[] = {
        {4, 7, ZUV_HEALTH_OK, 398, true, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL, ""},
        {6, 7, ZUV_HEALTH_OK, 398, true, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL, ""},
        {5, 7, ZUV_HEALTH_CRITICAL, 0, false, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL,
         "Dropping the event 389 as device already in CRITICAL state."},
        {2, 452, ZUV_HEALTH_OK, 0, false, ZUV_STATE_RUNNING, ZUV_HEALTH_OK,
         "Dropping the event as Device already in OK state."},
        {2, 452, ZUV_HEALTH_CRITICAL, 397, false, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, ""},
        {2, 12, ZUV_HEALTH_CRITICAL, 397, false, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, ""},
        {2, 505, ZUV_HEALTH_CRITICAL, 397, false, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, ""},
        {2, 511, ZUV_HEALTH_CRITICAL, 397, false, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, ""},
        {2, 13, ZUV_HEALTH_CRITICAL, 0, false, ZUV_STATE_FAILED, ZUV_HEALTH_CRITICAL, ""},
        {3, 7, ZUV_HEALTH_OK, 0, false, ZUV_STATE_RUNNING, ZUV_HEALTH_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cls) + "/" + std::to_string(c.code));
        // A new controller for each row keeps the state set by one rule from deciding the next.
        RulesController ctrl;
        ctrl.controllerInfo.setPhysicalLocation("CTRLLOC");
        bool ok = c.before == ZUV_HEALTH_OK;
        setStatus(ctrl.controllerInfo, ok ? ZUV_STATE_RUNNING : ZUV_STATE_FAILED, c.before);
        // Events and log text from the previous row would otherwise be counted for this one.
        g_events.clear();
        logSince();
        ZUV_SAS_EVENT_DETAIL e = event("CTRL_EVENT", c.cls, c.code);
        ctrl.analyzeAndGenerateEvent(&e);
        std::string log = logSince();
        // An empty string means the row makes no claim about the log, not that the log must be
        // silent.
        if (*c.log) {
            EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        }
        // Checked for rows without an event too, since a dropped event must leave the record as
        // the row states. Both pairs are compared because the rules are expected to keep them
        // equal.
        EXPECT_EQ(c.state, ctrl.controllerInfo.getState());
        EXPECT_EQ(c.state, ctrl.controllerInfo.getEventState());
        EXPECT_EQ(c.health, ctrl.controllerInfo.getHealth());
        EXPECT_EQ(c.health, ctrl.controllerInfo.getEventHealth());
        // An ASSERT, because the checks below read g_events[0]. When it fails, the remaining rows
        // do not run.
        ASSERT_EQ(c.raised ? 1u : 0u, g_events.size());
        if (c.raised) {
            EXPECT_EQ(c.raised, g_events[0].getEventID());
            EXPECT_EQ(c.service, g_events[0].getisServiceEvent());
            EXPECT_EQ("CTRLLOC", g_events[0].getPhyLoc());
            // Compared with the function's own result, as the exact wording is already fixed by
            // the EventText test.
            EXPECT_EQ(ctrl.getAddEventInfo(&e),
                      g_events[0].getVariableData()["EventInfo"].asString());
        }
    }
}

// Runs each rule against drive S1 with a healthy drive S2 beside it, so a rule that changes the
// wrong record is noticed.
TEST_F(EventRules, DriveRules)
{
    // Stands for an event that carries no new state. The "no state" row sends it with code 114 and
    // expects it to be logged as the signed value -1.
    const uint32_t kNone = 0xFFFFFFFFu;
    // For code 114 the new state decides: 0x18 brings a failed drive ONLINE with event 540, and
    // 0x14 on a healthy one only sets REBUILD. A record can change without an event: 0x10 on a
    // critical drive moves it from FAILED to OFFLINE silently, while on a healthy drive it raises
    // 538 and ends in FAILED. An unrecognised value sets UNKNOWN and leaves the health alone.
    const struct {
        const char* what;
        uint32_t cls, code, newState;
        const char* serial;
        // The starting health of S1 only; S2 is healthy in each row.
        ZUV_RESOURCE_HEALTH before;
        int raised;
        bool service;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
        // Every fragment listed must appear in the log. An empty list checks nothing.
        std::vector<const char*> logs;
    } cases[] = {
        {"removed",
         2,
         112,
         kNone,
         "S1",
         ZUV_HEALTH_OK,
         538,
         false,
         ZUV_STATE_OFFLINE,
         ZUV_HEALTH_CRITICAL,
         {"ZUV has realized that PD has been removed"}},
        {"removed again",
         2,
         112,
         kNone,
         "S1",
         ZUV_HEALTH_CRITICAL,
         0,
         false,
         ZUV_STATE_OFFLINE,
         ZUV_HEALTH_CRITICAL,
         {"ZUV has realized that PD has been removed"}},
        {"online on failed",
         2,
         114,
         0x18,
         "S1",
         ZUV_HEALTH_CRITICAL,
         540,
         false,
         ZUV_STATE_ONLINE,
         ZUV_HEALTH_OK,
         {"ZUV has realized that PD status has been changed New status: 24"}},
        {"offline on healthy",
         2,
         114,
         0x10,
         "S1",
         ZUV_HEALTH_OK,
         538,
         true,
         ZUV_STATE_FAILED,
         ZUV_HEALTH_CRITICAL,
         {}},
        {"offline on critical",
         2,
         114,
         0x10,
         "S1",
         ZUV_HEALTH_CRITICAL,
         0,
         false,
         ZUV_STATE_OFFLINE,
         ZUV_HEALTH_CRITICAL,
         {"Skipping the event as fru is already BAD state"}},
        {"rebuild on healthy",
         2,
         114,
         0x14,
         "S1",
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_REBUILD,
         ZUV_HEALTH_OK,
         {"Skipping the event as fru is already OK"}},
        {"unknown state",
         2,
         114,
         0x33,
         "S1",
         ZUV_HEALTH_WARNING,
         0,
         false,
         ZUV_STATE_UNKNOWN,
         ZUV_HEALTH_WARNING,
         {"State variable not recognized by ZUV SAS RM. Skipping the event"}},
        {"no state",
         2,
         114,
         kNone,
         "S1",
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_UNKNOWN,
         ZUV_HEALTH_OK,
         {"New status: -1", "State variable not recognized by ZUV SAS RM. Skipping the event"}},
        {"error info",
         2,
         87,
         kNone,
         "S1",
         ZUV_HEALTH_OK,
         539,
         true,
         ZUV_STATE_PREDICTIVE_FAILURE,
         ZUV_HEALTH_WARNING,
         {"Error reported on PD [S1] @ slot [4] for controller [SK01].",
          "Reporting predictive failure event on PD [S1] @ slot [4] for controller [SK01]."}},
        {"error info again",
         2,
         87,
         kNone,
         "S1",
         ZUV_HEALTH_WARNING,
         0,
         false,
         ZUV_STATE_FAILED,
         ZUV_HEALTH_WARNING,
         {"Error reported on PD [S1] @ slot [4] for controller [SK01].",
          "Ignoring WARNING event as device is already in BAD state"}},
        {"predictive warning",
         3,
         96,
         kNone,
         "S1",
         ZUV_HEALTH_CRITICAL,
         539,
         true,
         ZUV_STATE_PREDICTIVE_FAILURE,
         ZUV_HEALTH_WARNING,
         {}},
        {"error warning",
         3,
         87,
         kNone,
         "S1",
         ZUV_HEALTH_OK,
         539,
         true,
         ZUV_STATE_PREDICTIVE_FAILURE,
         ZUV_HEALTH_WARNING,
         {"Reporting predictive failure event on PD [S1] @ slot [4] for controller [SK01]\n"}},
        {"critical",
         4,
         7,
         kNone,
         "S1",
         ZUV_HEALTH_OK,
         538,
         true,
         ZUV_STATE_FAILED,
         ZUV_HEALTH_CRITICAL,
         {}},
        {"fatal on critical",
         5,
         7,
         kNone,
         "S1",
         ZUV_HEALTH_CRITICAL,
         0,
         false,
         ZUV_STATE_FAILED,
         ZUV_HEALTH_CRITICAL,
         {"Ignoring FATAL event as device already in CRITICAL state."}},
        {"dead", 6, 7, kNone, "S1", ZUV_HEALTH_OK, 0, false, ZUV_STATE_ONLINE, ZUV_HEALTH_OK, {}},
        {"critical unknown drive",
         4,
         7,
         kNone,
         "XX",
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_ONLINE,
         ZUV_HEALTH_OK,
         {"Ignoring CRITICAL/FATAL/WARNING event (7, 4) received for PD[XX] absent in ZUV "
          "inventory."}},
        {"removed unknown drive",
         2,
         112,
         kNone,
         "XX",
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_ONLINE,
         ZUV_HEALTH_OK,
         {"received for PD[XX] absent"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RulesController ctrl;
        ctrl.physicalDrives.push_back(drive("S1", 4, c.before));
        ctrl.physicalDrives.push_back(drive("S2", 5, ZUV_HEALTH_OK));
        g_events.clear();
        logSince();
        ZUV_SAS_EVENT_DETAIL e = event("PD_EVENT", c.cls, c.code);
        e.driveSerial = c.serial;
        // Slot 4 is sent even when the serial is "XX". Those rows expect S1, which sits in slot 4,
        // to stay ONLINE and OK, so critical and removal events must find their drive by serial
        // and not by slot.
        e.slot = 4;
        e.newState = c.newState;
        ctrl.analyzeAndGenerateEvent(&e);
        std::string log = logSince();
        for (const char* line : c.logs)
            EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
        // No rule in this table asks for an inventory push, not even removal. Insertion does, and
        // has its own test.
        EXPECT_EQ(std::string::npos, log.find(kPush));
        zuvDiskInfo& d = ctrl.physicalDrives[0];
        EXPECT_EQ(c.state, d.getState());
        EXPECT_EQ(c.state, d.getEventState());
        EXPECT_EQ(c.health, d.getHealth());
        EXPECT_EQ(c.health, d.getEventHealth());
        // S2 must not be touched, whichever drive the event names.
        EXPECT_EQ(ZUV_HEALTH_OK, ctrl.physicalDrives[1].getEventHealth());
        ASSERT_EQ(c.raised ? 1u : 0u, g_events.size());
        if (c.raised) {
            EXPECT_EQ(c.raised, g_events[0].getEventID());
            EXPECT_EQ(c.service, g_events[0].getisServiceEvent());
            EXPECT_EQ("LOC-S1", g_events[0].getPhyLoc());
            Json::Value payload = g_events[0].getVariableData();
            EXPECT_EQ("Drive", payload["Type"].asString());
            EXPECT_EQ("S1", payload["Data"]["SerialNumber"].asString());
            // The recovery event 540 carries an empty EventInfo, while 538 and 539 carry the full
            // message text.
            EXPECT_EQ(c.raised == 540 ? std::string() : ctrl.getAddEventInfo(&e),
                      payload["EventInfo"].asString());
        }
    }
}

// Insertion differs from the other drive rules: it finds the drive by slot, asks for a push
// whether or not a drive is cached there, and leaves the cached health as it was.
TEST_F(EventRules, InsertedDrivesAndEmptyLists)
{
    RulesController ctrl;
    ZUV_SAS_EVENT_DETAIL inserted = event("PD_EVENT", 2, 91);
    // No serial is set, so the slot is all that can identify the drive.
    inserted.slot = 5;
    // No cached drive in the slot: no event, but the rebuild and the push are asked for.
    ctrl.analyzeAndGenerateEvent(&inserted);
    std::string log = logSince();
    EXPECT_TRUE(g_events.empty());
    EXPECT_NE(std::string::npos, log.find(kPush));
    EXPECT_NE(std::string::npos, log.find(kRebuild));

    // Both drives are critical, so only the slot can single out S2. A match on health or on list
    // position would report LOC-S1.
    ctrl.physicalDrives.push_back(drive("S1", 4, ZUV_HEALTH_CRITICAL));
    ctrl.physicalDrives.push_back(drive("S2", 5, ZUV_HEALTH_CRITICAL));
    ctrl.analyzeAndGenerateEvent(&inserted);
    log = logSince();
    // Exactly one event in total: the first insertion raised none, and g_events has not been
    // cleared since.
    ASSERT_EQ(1u, g_events.size());
    EXPECT_EQ(540, g_events[0].getEventID());
    EXPECT_FALSE(g_events[0].getisServiceEvent());
    EXPECT_EQ("LOC-S2", g_events[0].getPhyLoc());
    EXPECT_EQ("", g_events[0].getVariableData()["EventInfo"].asString());
    // The event reports recovery, but the cached record stays CRITICAL. With code 114 and state
    // 0x18 the same event 540 goes together with a record set to OK.
    EXPECT_EQ(ZUV_HEALTH_CRITICAL, ctrl.physicalDrives[1].getEventHealth());
    EXPECT_NE(std::string::npos,
              log.find("ZUV has realized that PD has been inserted to existing  location"));
    EXPECT_NE(std::string::npos, log.find(kPush));

    // Without cached drives a critical drive event passes silently.
    RulesController empty;
    // The insertion event is still captured and would break the emptiness check below.
    g_events.clear();
    ZUV_SAS_EVENT_DETAIL critical = event("PD_EVENT", 4, 7);
    critical.driveSerial = "S1";
    empty.analyzeAndGenerateEvent(&critical);
    EXPECT_TRUE(g_events.empty());
    // With a list that is not empty, an unmatched serial is logged as absent, as the "critical
    // unknown drive" row shows. With no drives at all, even that line must be missing.
    EXPECT_EQ(std::string::npos, logSince().find("absent in ZUV inventory"));
}

// Besides event and record, these rows check whether a volume rule asks for a cache rebuild, an
// inventory push, both or neither.
TEST_F(EventRules, VolumeRules)
{
    // Code 251 ends in DEGRADED, 252 in OFFLINE and 100 in FAILED, all with event 681 and CRITICAL
    // health. Code 250 turns a critical volume into PARTIALLY_DEGRADED with WARNING and raises
    // nothing. Deletion, code 139, asks for a rebuild only in class 2; creation, code 138, asks
    // for rebuild and push. Class 6 changes nothing here, although it fails a controller.
    const struct {
        const char* what;
        uint32_t cls, code;
        // Volumes 1 and 2 are cached and 9 is not. Rows with target 9 therefore expect volume 1 to
        // keep its starting state.
        int target;
        ZUV_RESOURCE_HEALTH before;
        int raised;
        bool service;
        ZUV_RESOURCE_STATE state;
        ZUV_RESOURCE_HEALTH health;
        std::vector<const char*> logs;
        // Compared in both directions: false means the log line must be absent.
        bool rebuild, push;
    } cases[] = {
        {"degraded",
         4,
         251,
         1,
         ZUV_HEALTH_OK,
         681,
         true,
         ZUV_STATE_DEGRADED,
         ZUV_HEALTH_CRITICAL,
         {},
         false,
         false},
        {"offline on critical",
         5,
         252,
         1,
         ZUV_HEALTH_CRITICAL,
         0,
         false,
         ZUV_STATE_DEGRADED,
         ZUV_HEALTH_CRITICAL,
         {"Ignoring FATAL event as device already in CRITICAL state."},
         false,
         false},
        {"offline",
         5,
         252,
         1,
         ZUV_HEALTH_WARNING,
         681,
         true,
         ZUV_STATE_OFFLINE,
         ZUV_HEALTH_CRITICAL,
         {},
         false,
         false},
        {"failed",
         4,
         100,
         1,
         ZUV_HEALTH_OK,
         681,
         true,
         ZUV_STATE_FAILED,
         ZUV_HEALTH_CRITICAL,
         {},
         false,
         false},
        {"optimal",
         2,
         249,
         1,
         ZUV_HEALTH_CRITICAL,
         683,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {},
         false,
         false},
        {"optimal on healthy",
         2,
         249,
         1,
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {"Ignoring event ID 249  INFO event as device is already in OK state"},
         false,
         false},
        {"partially degraded",
         3,
         250,
         1,
         ZUV_HEALTH_CRITICAL,
         0,
         false,
         ZUV_STATE_PARTIALLY_DEGRADED,
         ZUV_HEALTH_WARNING,
         {},
         false,
         false},
        {"partially degraded again",
         3,
         250,
         1,
         ZUV_HEALTH_WARNING,
         0,
         false,
         ZUV_STATE_DEGRADED,
         ZUV_HEALTH_WARNING,
         {"Ignoring WARNING event as device is already in BAD state"},
         false,
         false},
        {"deleted",
         2,
         139,
         1,
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {"Invalidate cache as LD has been deleted"},
         true,
         false},
        {"deleted warning",
         3,
         139,
         1,
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {"Ignoring WARNING event as device is already in BAD state"},
         false,
         false},
        {"created",
         2,
         138,
         9,
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {},
         true,
         true},
        {"critical unknown volume",
         4,
         251,
         9,
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {"Ignoring CRITICAL/FATAL event (251, 4) received for VD[9] absent in ZUV inventory."},
         false,
         false},
        {"dead",
         6,
         251,
         1,
         ZUV_HEALTH_OK,
         0,
         false,
         ZUV_STATE_OPTIMAL,
         ZUV_HEALTH_OK,
         {},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RulesController ctrl;
        ctrl.physicalDrives.push_back(drive("S1", 4, ZUV_HEALTH_OK));
        ctrl.physicalDrives.push_back(drive("S2", 5, ZUV_HEALTH_OK));
        // "GONE" matches no cached drive. The payload is expected to skip it and list S2 before
        // S1, following the volume's member order and not the order of the drive cache.
        ctrl.logicalDisks.push_back(volume(1, c.before, {"S2", "GONE", "S1"}));
        // Gives the lookup a second volume to tell apart by ID. Its own state is not checked
        // afterwards.
        ctrl.logicalDisks.push_back(volume(2, ZUV_HEALTH_OK, {}));
        g_events.clear();
        logSince();
        ZUV_SAS_EVENT_DETAIL e = event("LD_EVENT", c.cls, c.code);
        e.targetId = c.target;
        ctrl.analyzeAndGenerateEvent(&e);
        std::string log = logSince();
        for (const char* line : c.logs)
            EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
        EXPECT_EQ(c.rebuild, log.find(kRebuild) != std::string::npos);
        EXPECT_EQ(c.push, log.find(kPush) != std::string::npos);
        zuvLogicalDiskInfo& v = ctrl.logicalDisks[0];
        EXPECT_EQ(c.state, v.getState());
        EXPECT_EQ(c.state, v.getEventState());
        EXPECT_EQ(c.health, v.getHealth());
        EXPECT_EQ(c.health, v.getEventHealth());
        // The remaining checks read the captured event, so rows without one stop here.
        if (c.raised == 0) {
            EXPECT_TRUE(g_events.empty());
            continue;
        }
        ASSERT_EQ(1u, g_events.size());
        const zuvEvent& first = g_events[0];
        EXPECT_EQ(c.raised, first.getEventID());
        EXPECT_EQ(c.service, first.getisServiceEvent());
        // Unlike controller and drive events, a volume event carries no physical location.
        EXPECT_EQ("", first.getPhyLoc());
        Json::Value payload = first.getVariableData();
        EXPECT_EQ("Volume", payload["Type"].asString());
        EXPECT_EQ(ctrl.getAddEventInfo(&e), payload["EventInfo"].asString());
        const Json::Value& data = payload["Data"];
        EXPECT_EQ("RAID1", data["VolumeType"].asString());
        EXPECT_EQ(5ull << 32, data["CapacityBytes"].asUInt64());
        EXPECT_EQ("", data["Oem"]["DeviceName"].asString());
        // Two of the three members could be resolved. The ASSERT guards the indexed reads that
        // follow.
        ASSERT_EQ(2u, data["Drives"].size());
        EXPECT_EQ("S2", data["Drives"][0]["SerialNumber"].asString());
        EXPECT_EQ(5, data["Drives"][0]["Oem"]["Slot"].asInt());
        EXPECT_EQ(6ull << 40, data["Drives"][0]["CapacityBytes"].asUInt64());
        EXPECT_EQ("S1", data["Drives"][1]["SerialNumber"].asString());
        // Member drives are described without their state in a volume's payload.
        EXPECT_FALSE(data["Drives"][1].isMember("State"));
    }
}

// Before the first inventory push the event road drops storage events; the records
// still take their new state, so the same condition is not raised again later.
TEST_F(EventRules, EventsDroppedBeforeTheFirstPushStillChangeTheRecords)
{
    // The real delivery drops storage events only until an inventory has been sent. The aggregator
    // is one instance for the process, so if something earlier had sent one, this test would no
    // longer exercise that case and stops.
    ASSERT_FALSE(zuvJsonAggregator::getInstance()->isInventorySent());
    // Undoes what SetUp installed, so events take the real road. The next test's SetUp puts the
    // capture back.
    SASResourceManager::deliverEvent = g_realDelivery;
    // The last column is the log line expected when the same event arrives a second time and finds
    // the record already critical.
    const struct {
        const char* type;
        uint32_t code;
        ZUV_RESOURCE_STATE state;
        const char* again;
    } cases[] = {
        {"CTRL_EVENT", 7, ZUV_STATE_FAILED,
         "Dropping the event 389 as device already in CRITICAL state."},
        {"PD_EVENT", 7, ZUV_STATE_FAILED,
         "Ignoring FATAL event as device already in CRITICAL state."},
        {"LD_EVENT", 251, ZUV_STATE_DEGRADED,
         "Ignoring FATAL event as device already in CRITICAL state."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        RulesController ctrl;
        setStatus(ctrl.controllerInfo, ZUV_STATE_RUNNING, ZUV_HEALTH_OK);
        ctrl.physicalDrives.push_back(drive("S1", 4, ZUV_HEALTH_OK));
        ctrl.logicalDisks.push_back(volume(1, ZUV_HEALTH_OK, {"S1"}));
        ZUV_SAS_EVENT_DETAIL e = event(c.type, 4, c.code);
        // Serial and target are set for every row, so one event layout serves all three types; the
        // event type picks the record.
        e.driveSerial = "S1";
        e.targetId = 1;
        ctrl.analyzeAndGenerateEvent(&e);
        // A pointer to the common base lets one set of checks serve all three record types. It
        // points into ctrl, so the vectors must not grow while it is in use.
        zuvStatusInfo* record = &ctrl.controllerInfo;
        if (std::string(c.type) == "PD_EVENT")
            record = &ctrl.physicalDrives[0];
        else if (std::string(c.type) == "LD_EVENT")
            record = &ctrl.logicalDisks[0];
        EXPECT_EQ(c.state, record->getState());
        EXPECT_EQ(c.state, record->getEventState());
        EXPECT_EQ(ZUV_HEALTH_CRITICAL, record->getHealth());
        EXPECT_EQ(ZUV_HEALTH_CRITICAL, record->getEventHealth());
        // Skips the first event's output, so the line searched for below can only come from the
        // second.
        logSince();
        ctrl.analyzeAndGenerateEvent(&e);
        EXPECT_NE(std::string::npos, logSince().find(c.again));
    }
    EXPECT_TRUE(g_events.empty());
}

// Follows handleEvent through its order of filters: event type first, then severity, and only then
// the search of the controller list.
TEST_F(EventRules, DispatchFiltersBeforeLookingForControllers)
{
    // The log shows how far an event got. BBU_EVENT stops before its locale is logged, classes 1
    // and 7 are both turned away on severity, and ALL_EVENT is refused as another locale.
    // CTRL_EVENT reaches the list, which is empty here; class 6 then logs the missing controller,
    // while class 2 passes without that line.
    const struct {
        const char* type;
        uint32_t cls;
        std::vector<const char*> logs;
        // Text that must not appear, as proof that the event stopped before that stage. An empty
        // string skips the check.
        const char* absent;
    } cases[] = {
        {"BBU_EVENT", 4, {}, "Locale received"},
        {"PD_EVENT",
         1,
         {"Locale received: PD_EVENT, eventClass= 1",
          "Event received for lesser severity ignoring the FW event."},
         "Checking list"},
        {"LD_EVENT",
         7,
         {"Event received for lesser severity ignoring the FW event."},
         "Checking list"},
        {"ALL_EVENT",
         4,
         {"Received event of other locale ignoring the FW event."},
         "Checking list"},
        {"CTRL_EVENT",
         6,
         {"Checking list of controllers size=0",
          "Ignoring CRITICAL/FATAL/DEAD event (7, 6) received for controller[SK01] absent in ZUV "
          "inventory."},
         ""},
        {"CTRL_EVENT", 2, {"Checking list of controllers size=0"}, "absent in ZUV"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.cls));
        logSince();
        ZUV_SAS_EVENT_DETAIL e = event(c.type, c.cls, 7);
        handleEvent(&e);
        std::string log = logSince();
        for (const char* line : c.logs)
            EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
        if (*c.absent) {
            EXPECT_EQ(std::string::npos, log.find(c.absent)) << log;
        }
        EXPECT_TRUE(g_events.empty());
    }
    // Has no assertion: the test passes if the call returns without crashing.
    handleEvent(nullptr);
}

// Builds the payload directly, with no controller, so neither captured events nor log marks are
// needed.
TEST(VolumePayload, WithoutMembersHasNoDrives)
{
    zuvLogicalDiskExtInfo ext;
    ext.logicalDisk.setDurableName("abc");
    Json::Value v = ext.getVariableData();
    EXPECT_EQ("Volume", v["Type"].asString());
    // With no members the key is left out altogether instead of holding an empty array.
    EXPECT_FALSE(v["Data"].isMember("Drives"));
    EXPECT_EQ("", v["Data"]["Oem"]["DeviceName"].asString());
    // A drive whose slot was never set must show up in the payload as slot -1.
    zuvDiskInfo noSlot;
    ext.memberDisks.push_back(noSlot);
    // The payload is built anew on each call, so the member added after the first call is
    // included.
    EXPECT_EQ(-1, ext.getVariableData()["Data"]["Drives"][0]["Oem"]["Slot"].asInt());
}

} // namespace
