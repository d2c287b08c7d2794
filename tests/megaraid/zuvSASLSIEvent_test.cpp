/*
 * Tests how the wrapper registers for the storage library's event notifications, turns a
 * notification into an event record and withdraws the registration again. The fixture loads a
 * simulated library and gives it a host description under a test root; tests alter that
 * description to make commands fail, then read the command trace and the process logs. Several
 * tests call AENCallBack directly, while the last one lets the library's own thread deliver.
 * Registration state, callback pointer and remove lock are process-wide and outlive a test, so the
 * fixture unregisters at the end and clears the captured data at the start.
 */
#include "megaraid/zuvSASLSIEvent.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvEvent.h"
#include "foundation/zuvTestHook.h"
#include "foundation/zuvUtils.h"
#include "megaraid/zuvMegaRAIDController.h"
#include "megaraid/zuvMegaRAIDControllerFactory.h"
#include "storage/SASResourceManager.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

// Guards the captured vectors, because a notification can arrive on a thread of the library while
// the test thread polls them.
std::mutex g_mutex;
std::vector<ZUV_SAS_EVENT_DETAIL> g_records;
// Length of the command trace at each delivery, one entry per entry of g_records. It equals the
// final length when no command followed the delivery.
std::vector<size_t> g_traceAtCall;
std::vector<zuvEvent> g_events;
// Set in SetUp. It is a global because capture() is handed over as a plain function pointer and
// cannot reach the fixture.
std::string g_tracePath;

// Copies the record, so that a test can examine it after the callback has returned, and notes how
// many commands had been traced by then.
void capture(ZUV_SAS_EVENT_DETAIL* record)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_records.push_back(*record);
    g_traceAtCall.push_back(zuvtest::readLines(g_tracePath).size());
}

// Takes the place of the event delivery function in the last test, so that finished events end up
// in g_events.
void captureEvent(zuvEvent event)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_events.push_back(event);
}

// Each search resumes one character after the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        n++;
    return n;
}

class AEN : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A static local, so the library is opened by the first SetUp and stays loaded for the
        // rest of the process. RTLD_NOW makes an unresolved symbol fail here and not in the middle
        // of a test.
        static void* handle =
            dlopen((zuvtest::buildDir() + "/sim/storelib/libstorelib.so").c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, handle) << dlerror();
        zuvtest::ProcessLog::get();
        m_root = std::make_unique<zuvtest::TestRoot>();
        m_root->copyTree("sim/hosts/default");
        g_tracePath = m_root->at("/simhost/storelib/trace.log");
        g_records.clear();
        g_traceAtCall.clear();
        g_events.clear();
        // The logs grow over the whole process. These offsets mark where the present test begins,
        // and logSince() cuts off what came before.
        m_mainStart = zuvtest::ProcessLog::get().mainLog().size();
        m_debugStart = zuvtest::ProcessLog::get().debugLog().size();
    }
    // Unregisters while the root still exists, because the command goes to a library that reads
    // its host description and writes its trace there. Without a registration the call sends
    // nothing and returns 0.
    void TearDown() override
    {
        zuvSASLSIEvent::getInstance()->UnregisterForAEN();
        // The divisor is process-wide; left at 10 it would shorten the waits of the next test as
        // well.
        zuvTestHook::setWaitDivisor(1);
        m_root.reset();
    }
    // Puts a "faults" member directly after the first brace, so {"controllers": ...} becomes
    // {"faults": ...,"controllers": ...}. The text must be a complete JSON value, and the added
    // comma needs at least one member to follow. A second call on the same host would add a second
    // "faults" member.
    void addFaults(const std::string& faults)
    {
        std::string path = m_root->at("/simhost/storelib/host.json");
        std::string host = zuvtest::readFile(path);
        host.insert(host.find('{') + 1, "\"faults\": " + faults + ",");
        // Written to a side file and renamed over the old one, so the library reads either the old
        // description or the new one, not half of each.
        m_root->write("/simhost/storelib/host.json.new", host);
        std::rename((path + ".new").c_str(), path.c_str());
    }
    // Joins the main log and then the debug log, so the result suits a search for a text but says
    // nothing about the order of messages across the two.
    std::string logSince() const
    {
        return zuvtest::ProcessLog::get().mainLog().substr(m_mainStart) +
               zuvtest::ProcessLog::get().debugSince(m_debugStart);
    }
    std::vector<std::string> trace() const { return zuvtest::readLines(g_tracePath); }
    // A trace line starts with "type/cmd ". Prefixes carry the trailing blank, or "1/1 " without
    // it would also match "1/13 ". A line shorter than the prefix does not match.
    std::vector<std::string> traceMatching(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& line : trace()) {
            if (line.compare(0, prefix.size(), prefix) == 0)
                out.push_back(line);
        }
        return out;
    }
    // The snapshots the callback reads, built from the host.
    void buildSnapshots()
    {
        // The start must come first, since a build without an initialized library is cancelled. A
        // failed assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(zuvStoreLibInterface::getInstance()->zuvStoreInit());
        zuvStoreLibInterface::getInstance()->cacheBuild("All");
    }

    std::unique_ptr<zuvtest::TestRoot> m_root;
    size_t m_mainStart = 0;
    size_t m_debugStart = 0;
};

// A controller whose event sequence cannot be read is skipped, and the others are still
// registered. The bad one is listed first to show that the loop goes on after it.
TEST_F(AEN, RegistersEveryControllerWhoseEventLogReads)
{
    // A second controller, listed first, whose event log cannot be read.
    std::string path = m_root->at("/simhost/storelib/host.json");
    std::string host = zuvtest::readFile(path);
    size_t at = host.find("\"controllers\"");
    // The position just behind the opening bracket, so the new controller gets index 0 and needs a
    // comma after it.
    at = host.find('[', at) + 1;
    host.insert(at, "{\"id\": 7, \"serial\": \"SEVEN\", \"eventSequence\": 70},");
    m_root->write("/simhost/storelib/host.json", host);
    // Must follow the write above: addFaults reads host.json back, and an earlier call would be
    // overwritten by the text held in host. Status 32778 is 0x800A, the rval expected in the log
    // below.
    addFaults(R"({"commands": [{"type": 7, "cmd": 0, "ctrl": 7, "status": 32778}]})");

    ASSERT_TRUE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    std::vector<std::string> reg = traceMatching("0/1 ");
    ASSERT_EQ(1u, reg.size());
    // One entry, for controller 0; controller 7 is left out of the command.
    EXPECT_NE(std::string::npos, reg[0].find(" ctrls=1 [0x00000000/0xffff/0/"));
    // Both controllers were asked for their event sequence, the failing one included.
    EXPECT_EQ(2u, traceMatching("7/0 ").size());
    std::string log = logSince();
    // The run of blanks belongs to the logged text, so the search string has to carry it
    // unchanged.
    EXPECT_NE(std::string::npos,
              log.find("Failed to determine event sequence info.                             "
                       "Skipping AEN registration for this controller. (ID: [7]; rval = "
                       "[0x800a])"));
    EXPECT_NE(std::string::npos, log.find("Invalid controller"));
    EXPECT_NE(std::string::npos, log.find("RegisterAENCall successful"));
    EXPECT_NE(std::string::npos,
              log.find("AEN Registration successful for [1] LSI MR controllers."));
    EXPECT_EQ(1u, zuvSASLSIEvent::getInstance()->aenRegistered);
}

TEST_F(AEN, NoSelectableControllerSendsNoRegistration)
{
    // This fault names no controller and so hits the only one of the default host. With 0 of 1
    // selected, the register command is not sent at all.
    addFaults(R"({"commands": [{"type": 7, "cmd": 0, "status": 32770}]})");
    EXPECT_FALSE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    EXPECT_TRUE(traceMatching("0/1 ").empty());
    std::string log = logSince();
    EXPECT_NE(std::string::npos,
              log.find("Unable to register for AEN: No controllers could be selected. (Total: "
                       "[1]; Selected: [0])"));
    EXPECT_NE(std::string::npos, log.find("GetEventSequenceInfo : ProcessLibCommandCall failed"));
}

// A timeout has a text of its own, while 0x8002 falls back to the number in decimal, 32770. The
// first text is looked for in the main log, the second in the debug log.
TEST_F(AEN, RefusedRegistrationLogsItsReason)
{
    const struct {
        uint32_t status;
        const char* error;
        const char* debug;
    } cases[] = {
        {0x8009, "RegisterAENCall failed Command Timeout", "LSI_EVENT_INTERF: Command Timeout"},
        {0x8002, "RegisterAENCall failed  (rval:32770)", "RegisterAEN command failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Restores the plain host, because addFaults would otherwise add its member to a
        // description that already has the previous case's faults.
        m_root->copyTree("sim/hosts/default");
        addFaults("{\"commands\": [{\"type\": 0, \"cmd\": 1, \"status\": " +
                  std::to_string(c.status) + "}]}");
        // Offsets per case, so that a message of the first case cannot satisfy the second.
        size_t mainStart = zuvtest::ProcessLog::get().mainLog().size();
        size_t debugStart = zuvtest::ProcessLog::get().debugLog().size();
        EXPECT_FALSE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
        EXPECT_NE(std::string::npos,
                  zuvtest::ProcessLog::get().mainLog().substr(mainStart).find(c.error));
        EXPECT_NE(std::string::npos,
                  zuvtest::ProcessLog::get().debugSince(debugStart).find(c.debug));
        EXPECT_EQ(0u, zuvSASLSIEvent::getInstance()->aenRegistered);
    }
}

// Follows a withdrawal that the library refuses each time: three attempts, a pause between them,
// and the status of the failure handed back to the caller.
TEST_F(AEN, UnregistrationIsTriedThreeTimes)
{
    // A divisor of 10 makes the pause between attempts 10 ms. Three attempts have two pauses, so
    // the call takes at least 20 ms.
    zuvTestHook::setWaitDivisor(10);
    // Without a registration nothing happens, the remove lock included.
    EXPECT_EQ(0u, zuvSASLSIEvent::getInstance()->UnregisterForAEN());
    EXPECT_FALSE(zuvSASLSIEvent::epRemoveLock.removing.load());
    // 1 is the resting value of the count; each notification in progress adds one on top of it.
    EXPECT_EQ(1, zuvSASLSIEvent::epRemoveLock.refCount.load());

    ASSERT_TRUE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    addFaults(R"({"commands": [{"type": 0, "cmd": 2, "status": 32770}]})");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0x8002u, zuvSASLSIEvent::getInstance()->UnregisterForAEN());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(20)); // two pauses of 10 ms
    EXPECT_EQ(3u, traceMatching("0/2 ").size());
    std::string log = logSince();
    for (int i = 1; i <= 3; i++) {
        EXPECT_EQ(1u, count(log, "Failed to unregister AEN for LSI MR controllers on attempt #" +
                                     std::to_string(i) + "."));
    }
    // The library still holds the registration, yet the lock is already drained. The count is 0
    // and not lower, so the resting count was given up once and not once per attempt.
    EXPECT_EQ(1u, zuvSASLSIEvent::getInstance()->aenRegistered);
    EXPECT_TRUE(zuvSASLSIEvent::epRemoveLock.removing.load());
    EXPECT_EQ(0, zuvSASLSIEvent::epRemoveLock.refCount.load());
    // Leave a clean library behind for TearDown.
    m_root->copyTree("sim/hosts/default");
    EXPECT_EQ(0u, zuvSASLSIEvent::getInstance()->UnregisterForAEN());
}

// Builds a notification with status 0, which the callback accepts. The doubled percent signs leave
// "State change %s%n" in the field: text that would ask for arguments if it were used as a format,
// and that must come out of the callback unchanged.
_SL_EVENT_DETAIL_T notification(uint16_t locale, int8_t cls, uint32_t code, uint8_t argType)
{
    _SL_EVENT_DETAIL_T n;
    // Zeroes the argument bytes too, so a value read from an offset that the test did not fill
    // shows up as 0.
    memset(&n, 0, sizeof(n));
    n.ctrlId = 0;
    n.evtDetail.locale = locale;
    n.evtDetail.evtClass = cls;
    n.evtDetail.code = code;
    n.evtDetail.argType = argType;
    snprintf(n.evtDetail.description, sizeof(n.evtDetail.description), "State change %%s%%n");
    return n;
}

TEST_F(AEN, CallbackBuildsTheEventRecord)
{
    buildSnapshots();
    // Sets the callback without a registration, so the trace holds no register command and
    // AENCallBack can be called by hand.
    zuvSASLSIEvent::_zuvSASFunc.store(capture);

    // Drive 9 of the default host sits in slot 1, serial WFK0A1C3.
    auto drive = [](uint16_t locale, int8_t cls, uint32_t code, uint8_t arg) {
        _SL_EVENT_DETAIL_T n = notification(locale, cls, code, arg);
        // Argument kind 15 has the device id in byte 0, the slot in byte 3 and the new state in
        // byte 8. Slot 4 differs from the drive's slot 1 in the host, which shows that the record
        // takes its slot from the event and not from the snapshot.
        n.evtDetail.args[0] = 9;
        n.evtDetail.args[3] = 4;
        n.evtDetail.args[8] = 0x11;
        return n;
    };
    // A drive event of an argument kind that holds the device id and slot elsewhere.
    auto driveAt = [](uint8_t arg, size_t deviceAt, size_t slotAt, uint8_t device, uint8_t slot) {
        // Locale 0x0002 with code 114 stays fixed and only the offsets vary. Each case uses
        // another device and slot, so a wrong offset yields a wrong serial or slot.
        _SL_EVENT_DETAIL_T n = notification(0x0002, 0, 114, arg);
        n.evtDetail.args[deviceAt] = device;
        n.evtDetail.args[slotAt] = slot;
        return n;
    };
    // One row per path through the callback. A single locale bit picks the kind of event; with
    // several bits the code decides, so 0x0006 with code 118 is a drive event and with code 2 is
    // dropped. An unknown argument kind still delivers the event, only without the details.
    const struct {
        const char* what;
        _SL_EVENT_DETAIL_T n;
        const char* type; // empty: not delivered
        // The library's class plus 2 for classes 0 to 4, so 0 gives 2 and 4 gives 6. Values
        // outside, such as 5 and -3, give 7.
        uint32_t cls;
        // Looked up in the drive snapshot by the event's device id; "NotAvailable" when there is
        // no match or the event concerns no drive.
        const char* driveSerial;
        // -1 when the event carries no slot. 0 in a delivered row means that the slot is not
        // compared.
        int32_t slot;
        // 0xFFFFFFFF when the argument kind carries no new state; likewise target is -1 without a
        // volume.
        uint32_t newState;
        int32_t target;
        const char* rebuilt; // command the rebuild sends first
    } cases[] = {
        {"drive state", drive(0x0002, 0, 114, 15), "PD_EVENT", 2, "WFK0A1C3", 4, 0x11, -1, "1/4 "},
        {"two locale bits, unknown code", drive(0x0003, 0, 114, 15), "", 0, "", 0, 0, 0, ""},
        {"battery by code", drive(0x0006, 0, 2, 15), "", 0, "", 0, 0, 0, ""},
        {"drive by code", drive(0x0006, 1, 118, 10), "PD_EVENT", 3, "WFK0A1C3", 4, 0xFFFFFFFF, -1,
         "1/4 "},
        {"class too high", drive(0x0002, 5, 114, 26), "PD_EVENT", 7, "NotAvailable", 0, 0xFFFFFFFF,
         -1, "1/4 "},
        {"class too low", drive(0x0002, -3, 114, 99), "PD_EVENT", 7, "NotAvailable", -1, 0xFFFFFFFF,
         -1, "1/4 "},
        {"volume state", drive(0x0001, 2, 251, 8), "LD_EVENT", 4, "NotAvailable", -1, 0x11, 9,
         "1/13 "},
        {"volume without target", drive(0x0001, 2, 251, 1), "LD_EVENT", 4, "NotAvailable", -1,
         0xFFFFFFFF, -1, "1/13 "},
        {"kind 12", driveAt(12, 8, 11, 10, 2), "PD_EVENT", 2, "S45NNA0M100001", 2, 0xFFFFFFFF, -1,
         "1/4 "},
        {"kind 13", driveAt(13, 8, 11, 11, 3), "PD_EVENT", 2, "S45NNA0M100002", 3, 0xFFFFFFFF, -1,
         "1/4 "},
        {"kind 26", driveAt(26, 16, 19, 12, 4), "PD_EVENT", 2, "S45NNA0M100003", 4, 0xFFFFFFFF, -1,
         "1/4 "},
        {"kind 29", driveAt(29, 0, 5, 13, 5), "PD_EVENT", 2, "WFK0A1D4", 5, 0xFFFFFFFF, -1, "1/4 "},
        {"controller", drive(0x0020, 3, 15, 15), "CTRL_EVENT", 5, "NotAvailable", -1, 0xFFFFFFFF,
         -1, "0/3 "},
        {"dead controller", drive(0x0020, 4, 15, 15), "CTRL_EVENT", 6, "NotAvailable", -1,
         0xFFFFFFFF, -1, "0/3 "},
        {"enclosure", drive(0x0004, 2, 15, 15), "", 0, "", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_records.clear();
        g_traceAtCall.clear();
        // Empties the trace, so that its first line is the first command of this case.
        m_root->write("/simhost/storelib/trace.log", "");
        _SL_EVENT_DETAIL_T n = c.n;
        EXPECT_EQ(0u, AENCallBack(&n));
        // A dropped event returns 0 like a delivered one, but triggers neither the callback nor a
        // rebuild.
        if (!*c.type) {
            EXPECT_TRUE(g_records.empty());
            EXPECT_TRUE(trace().empty());
            continue;
        }
        ASSERT_EQ(1u, g_records.size());
        const ZUV_SAS_EVENT_DETAIL& r = g_records[0];
        EXPECT_EQ(c.type, r.eventType);
        EXPECT_EQ(c.cls, r.eventClass);
        EXPECT_EQ(0u, r.controllerId);
        EXPECT_EQ("SKC0412345", r.controllerSerial);
        EXPECT_EQ(c.driveSerial, r.driveSerial);
        // Applies to "class too high" alone: kind 26 reads its slot from byte 19, which drive()
        // leaves at 0.
        if (c.slot != 0) {
            EXPECT_EQ(c.slot, r.slot);
        }
        EXPECT_EQ(c.newState, r.newState);
        EXPECT_EQ(c.target, r.targetId);
        EXPECT_EQ("State change %s%n", r.description);
        // The rebuild of the event's kind ran before the record was delivered.
        std::vector<std::string> sent = trace();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(0u, sent[0].find(c.rebuilt)) << sent[0];
        // No command was sent after the delivery, so the callback saw snapshots that were already
        // rebuilt.
        EXPECT_EQ(sent.size(), g_traceAtCall[0]);
    }
    std::string log = logSince();
    EXPECT_NE(std::string::npos,
              log.find("Ignoring LSI MegaRAID PD-locale event argument type: [99]; Event code: "
                       "[0x72]"));
    EXPECT_NE(std::string::npos,
              log.find("Ignoring LSI MegaRAID LD-locale event argument type: [1]; Event code: "
                       "[0xfb]"));
    EXPECT_NE(std::string::npos, log.find("LSI_EVENT_INTERF: State change %s%n\n"));
}

TEST_F(AEN, CallbackEdgeCases)
{
    buildSnapshots();
    zuvSASLSIEvent::_zuvSASFunc.store(capture);

    // A status word other than 0: returned, nothing else.
    _SL_EVENT_DETAIL_T n = notification(0x0002, 0, 114, 15);
    n.status = 5;
    // buildSnapshots() has filled the trace; emptied here, it shows that a bad status triggers no
    // rebuild.
    m_root->write("/simhost/storelib/trace.log", "");
    EXPECT_EQ(5u, AENCallBack(&n));
    EXPECT_TRUE(g_records.empty());
    EXPECT_TRUE(trace().empty());

    // A description filling its field without a NUL.
    n = notification(0x0020, 0, 15, 0);
    // All 128 bytes are filled, so the reader has to stop at the field's width and cannot rely on
    // a terminator.
    memset(n.evtDetail.description, 'D', sizeof(n.evtDetail.description));
    EXPECT_EQ(0u, AENCallBack(&n));
    ASSERT_EQ(1u, g_records.size());
    EXPECT_EQ(std::string(128, 'D'), g_records[0].description);

    // An unknown controller; no callback registered still rebuilds.
    zuvSASLSIEvent::_zuvSASFunc.store(nullptr);
    n = notification(0x0002, 0, 114, 15);
    n.ctrlId = 77;
    m_root->write("/simhost/storelib/trace.log", "");
    EXPECT_EQ(0u, AENCallBack(&n));
    // Still the one record from the step before, since no callback was set. The trace shows that
    // the rebuild ran all the same.
    EXPECT_EQ(1u, g_records.size());
    EXPECT_FALSE(trace().empty());

    EXPECT_EQ(0u, AENCallBack(nullptr));
    // Back at the resting value: whichever way the calls above returned, each entry into the lock
    // was matched by a leave.
    EXPECT_EQ(1, zuvSASLSIEvent::epRemoveLock.refCount.load());
}

std::atomic<bool> g_inCallback{false};
std::atomic<bool> g_releaseCallback{false};
std::atomic<int> g_calls{0};

// Keeps a notification in flight until the test releases it. The call is counted before the flag
// is raised, so a test that sees g_inCallback also sees the count.
void blockingCallback(ZUV_SAS_EVENT_DETAIL*)
{
    g_calls++;
    g_inCallback = true;
    while (!g_releaseCallback)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST_F(AEN, WithdrawalWaitsForTheNotificationInFlight)
{
    buildSnapshots();
    ASSERT_TRUE(zuvSASLSIEvent::getInstance()->RegisterForAEN(blockingCallback));
    g_inCallback = false;
    g_releaseCallback = false;
    g_calls = 0;

    // Enters the lock and stays inside the callback, which raises the count from 1 to 2.
    std::thread first([] {
        _SL_EVENT_DETAIL_T n = notification(0x0020, 2, 15, 0);
        AENCallBack(&n);
    });
    ASSERT_TRUE(zuvtest::waitFor([] { return g_inCallback.load(); }, 5000));

    std::atomic<bool> withdrawn{false};
    std::thread shutdown([&] {
        zuvSASLSIEvent::getInstance()->UnregisterForAEN();
        withdrawn = true;
    });
    ASSERT_TRUE(
        zuvtest::waitFor([] { return zuvSASLSIEvent::epRemoveLock.removing.load(); }, 5000));
    // Gives a withdrawal that does not wait the time to return, which the next check would notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(withdrawn.load());

    // A notification during the drain does nothing and leaves the lock again.
    _SL_EVENT_DETAIL_T late = notification(0x0020, 2, 15, 0);
    EXPECT_EQ(0u, AENCallBack(&late));
    EXPECT_EQ(1, g_calls.load());
    // The drain has given up the resting count, and the blocked notification still holds its own:
    // 1 + 1 - 1 = 1.
    EXPECT_EQ(1, zuvSASLSIEvent::epRemoveLock.refCount.load());
    // Entering counts before it looks at the mark, so a drain that has begun also
    // waits for a notification that enters at that moment.
    EXPECT_FALSE(zuvSASLSIEvent::epRemoveLock.enter());
    EXPECT_EQ(2, zuvSASLSIEvent::epRemoveLock.refCount.load());
    // A refused enter() has counted as well and must be paired with leave(), or the drain would
    // not reach 0.
    zuvSASLSIEvent::epRemoveLock.leave();
    EXPECT_EQ(1, zuvSASLSIEvent::epRemoveLock.refCount.load());

    // Lets the blocked callback return; its leave brings the count to 0, which ends the drain and
    // lets UnregisterForAEN finish.
    g_releaseCallback = true;
    first.join();
    EXPECT_TRUE(zuvtest::waitFor([&] { return withdrawn.load(); }, 5000));
    shutdown.join();
    EXPECT_EQ(0u, zuvSASLSIEvent::getInstance()->aenRegistered);
    EXPECT_EQ(0, zuvSASLSIEvent::epRemoveLock.refCount.load());

    // A new registration after the completed drain takes notifications again.
    ASSERT_TRUE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    EXPECT_FALSE(zuvSASLSIEvent::epRemoveLock.removing.load());
    _SL_EVENT_DETAIL_T again = notification(0x0020, 2, 15, 0);
    AENCallBack(&again);
    EXPECT_EQ(1u, g_records.size());
}

// The library's command entry, wrapped so that the register command delivers a
// notification while it runs and then answers with g_registerStatus (0: the library's
// own answer).
SL_PROCESS_LIB_COMMAND g_library = nullptr;
std::atomic<uint32_t> g_registerStatus{0};

// The notification arrives before the command has answered, so the wrapper must have opened the
// lock before sending it. With a status set, the command does not reach the library, which then
// holds no registration.
uint32_t notifyingRegister(_SL_LIB_CMD_PARAM_T* param)
{
    if (param->cmdType == SL_CMD_TYPE_SYSTEM && param->cmd == SL_CMD_SYSTEM_REGISTER_AEN) {
        _SL_EVENT_DETAIL_T n = notification(0x0020, 2, 15, 0);
        AENCallBack(&n);
        if (g_registerStatus != 0)
            return g_registerStatus;
    }
    return g_library(param);
}

TEST_F(AEN, RegisteringAgainTakesANotificationDuringTheCommand)
{
    buildSnapshots();
    // Registering and unregistering once leaves the lock marked as removing, the state from which
    // a new registration has to reopen it.
    ASSERT_TRUE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    ASSERT_EQ(0u, zuvSASLSIEvent::getInstance()->UnregisterForAEN());
    ASSERT_TRUE(zuvSASLSIEvent::epRemoveLock.removing.load());
    // Keeps the library's own entry and replaces both pointers, so that a command goes through the
    // wrapper whichever of the two is used.
    g_library = zuvStoreLibInterface::pfnProcessLibCommandMR;
    zuvStoreLibInterface::pfnProcessLibCommandMR = notifyingRegister;
    zuvStoreLibInterface::pfnProcessLibCommand = notifyingRegister;

    // A refused registration: the lock is withdrawn again, and later notifications are
    // dropped.
    g_registerStatus = 0x8002;
    EXPECT_FALSE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    EXPECT_TRUE(zuvSASLSIEvent::epRemoveLock.removing.load());
    EXPECT_EQ(0, zuvSASLSIEvent::epRemoveLock.refCount.load());
    // Drops what was delivered while the refused command ran, so that only the late notification
    // can fill the vector.
    g_records.clear();
    _SL_EVENT_DETAIL_T late = notification(0x0020, 2, 15, 0);
    AENCallBack(&late);
    EXPECT_TRUE(g_records.empty());

    // A registration that succeeds takes the notification delivered while it runs.
    g_registerStatus = 0;
    EXPECT_TRUE(zuvSASLSIEvent::getInstance()->RegisterForAEN(capture));
    EXPECT_EQ(1u, g_records.size());
    EXPECT_FALSE(zuvSASLSIEvent::epRemoveLock.removing.load());
    EXPECT_EQ(1, zuvSASLSIEvent::epRemoveLock.refCount.load());

    // The test's hook must be gone before TearDown unregisters and before another test sends
    // commands.
    zuvStoreLibInterface::pfnProcessLibCommandMR = g_library;
    zuvStoreLibInterface::pfnProcessLibCommand = g_library;
}

// From the simulated library's own thread to the event road, for each of the seven
// storage events, then the shutdown that withdraws the registration.
TEST_F(AEN, RecipesReachTheEventRoad)
{
    zuvUtils::initGeoIDMap();
    // The hooks are in place before the build, because the build also registers for notifications
    // and events may follow from then on.
    SASResourceManager::deliverEvent = captureEvent;
    SASResourceManager::requestInventoryPush = [] {};
    SASResourceManager::getInstance()->cacheBuild();
    ASSERT_TRUE(zuvMegaRAIDController::isAENRegistered.load());

    // Failures and the predictive warning are service events (538, 681, 539, 398), returns to
    // normal are not (540, 683, 397).
    const struct {
        const char* control; // the control document's member
        int event;
        bool service;
    } cases[] = {
        {R"("recipes": [{"name": "drive-failed", "ctrl": 0, "drive": 9}])", 538, true},
        {R"("recipes": [{"name": "volume-degraded", "ctrl": 0, "volume": 0}])", 681, true},
        {R"("recipes": [{"name": "drive-online", "ctrl": 0, "drive": 9}])", 540, false},
        {R"("recipes": [{"name": "volume-optimal", "ctrl": 0, "volume": 0}])", 683, false},
        {R"("recipes": [{"name": "drive-predictive", "ctrl": 0, "drive": 10}])", 539, true},
        {R"("recipes": [{"name": "controller-failed", "ctrl": 0}])", 398, true},
        {R"("recipes": [{"name": "controller-ok", "ctrl": 0}])", 397, false},
        // The firmware's "dead" class fails the controller as well.
        {R"("notify": [{"ctrl": 0, "locale": 32, "class": 4, "code": 15,
                        "description": "Controller is dead"}])",
         398, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        {
            // The inner block releases the mutex before the wait below, whose condition takes it
            // again on this thread.
            std::lock_guard<std::mutex> lock(g_mutex);
            g_events.clear();
        }
        // A number per case gives each document and its ".done" marker a name of its own, so an
        // old marker cannot end a later wait.
        std::string name = "/simhost/storelib/control/" + std::to_string(n++) + ".json";
        // Renamed into place only when complete, so the library does not pick up a half-written
        // document.
        m_root->write(name + ".tmp", std::string("{") + c.control + "}");
        std::rename(m_root->at(name + ".tmp").c_str(), m_root->at(name).c_str());
        ASSERT_TRUE(zuvtest::waitFor(
            [&] {
                std::lock_guard<std::mutex> lock(g_mutex);
                return !g_events.empty();
            },
            10000));
        // An event may arrive before the library is through with the document. Only after the
        // marker does a count of exactly one show that no second event came with it.
        ASSERT_TRUE(zuvtest::waitFor(
            [&] { return !zuvtest::readFile(m_root->at(name + ".done")).empty(); }, 5000));
        std::lock_guard<std::mutex> lock(g_mutex);
        ASSERT_EQ(1u, g_events.size());
        EXPECT_EQ(c.event, g_events[0].getEventID());
        EXPECT_EQ(c.service, g_events[0].getisServiceEvent());
    }

    auto start = std::chrono::steady_clock::now();
    zuvMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(zuvMegaRAIDController::isAENRegistered.load());
    // A single withdrawal command: the first attempt succeeded and was not repeated.
    EXPECT_EQ(1u, traceMatching("0/2 ").size());
}

} // namespace
