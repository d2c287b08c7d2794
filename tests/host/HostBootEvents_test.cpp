/*
 * Runs genOSBootLogic against a scratch tree holding a boot summary log and, in some cases, a
 * stamp file, then checks which event ids come out, in what order, and what the stamp holds
 * afterwards. Log text is composed from small second counts, so the order of boots and shutdowns
 * can be read off the numbers. Sent events gather in a recorder shared by the whole process, so it
 * has to be cleared before a run whose ids are compared.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvTestHook.h"
#include "host/HostResourceManager.h"
#include "tests/support/engineFakes.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

constexpr const char* kStamp = "/opt/kvo/zuv/data/kvoZUVStartup.txt";

class BootEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        // The new zone takes effect in the C library through the tzset call that follows, so the
        // two belong together.
        setenv("TZ", "UTC", 1);
        tzset();
        // Waits are divided by this number, so a 10 s wait inside the boot logic lasts about 10
        // ms.
        zuvTestHook::setWaitDivisor(1000);
        zuvtest::ProcessLog::get();
    }
};
// Initialising this constant registers the environment before main runs, and googletest then owns
// the object, so it must not be deleted here.
const testing::Environment* const kEnv = testing::AddGlobalTestEnvironment(new BootEnvironment);

// A summary-log line at the given second since the epoch.
std::string line(long epoch, const std::string& text)
{
    time_t t = epoch;
    struct tm tmv;
    gmtime_r(&t, &tmv);
    // The formatted time takes 20 characters and a terminator, so 32 bytes are enough. Second 1000
    // becomes 1970-01-01T00:16:40Z.
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &tmv);
    return std::string(stamp) + " " + text + "\n";
}
std::string booted(long t)
{
    return line(t, "bootstop: Host has booted");
}
std::string rebooting(long t)
{
    return line(t, "bootstop: Host is rebooting");
}

// Ids keep the order of recording, so comparing the vectors also checks that the shutdown event
// precedes the boot event.
std::vector<int> ids()
{
    std::vector<int> out;
    for (const auto& e : zuvtest::events())
        out.push_back(e.getEventID());
    return out;
}

} // namespace

// A shutdown strictly between the previous and the last boot gives 359, otherwise 360, and 356
// follows. With one boot the previous time counts as 0, so a shutdown at 1500 before a boot at
// 2000 is graceful, while no shutdown at all leaves only 356. A stamp at or after the last boot
// silences everything.
TEST(HostBootEvents, DecisionTable)
{
    constexpr const char* kNone = nullptr; // no stamp file
    const struct {
        const char* what;
        std::string log;
        // Null means that no file is written, which differs from a file whose text holds no
        // number.
        const char* stamp;
        std::vector<int> events;
        const char* message;
    } cases[] = {
        {"graceful: shutdown between the boots",
         booted(1000) + rebooting(1500) + booted(2000),
         kNone,
         {359, 356},
         "HOST_RM: Last shutdown was graceful."},
        {"critical: shutdown after the last boot",
         booted(1000) + booted(2000) + rebooting(2500),
         kNone,
         {360, 356},
         "HOST_RM: Last shutdown was critical."},
        {"critical: shutdown before the previous boot",
         rebooting(900) + booted(1000) + booted(2000),
         kNone,
         {360, 356},
         "HOST_RM: Last shutdown was critical."},
        {"critical: shutdown at a boot time",
         booted(1000) + rebooting(2000) + booted(2000),
         kNone,
         {360, 356},
         "HOST_RM: Last shutdown was critical."},
        {"one boot, no shutdown",
         booted(2000),
         kNone,
         {356},
         "HOST_RM: previous boot and shutdown time are 0. Hence not generating shutdown event."},
        {"one boot after a shutdown",
         rebooting(1500) + booted(2000),
         kNone,
         {359, 356},
         "HOST_RM: Last shutdown was graceful."},
        {"two boots, no shutdown",
         booted(1000) + booted(2000),
         kNone,
         {360, 356},
         "HOST_RM: Last shutdown was critical."},
        {"stamp after the last boot",
         booted(1000) + rebooting(1500) + booted(2000),
         "3000",
         {},
         "HOST_RM: ZUV restarted in current boot. Refrain from sending OS boot events"},
        {"stamp equal to the last boot",
         booted(1000) + rebooting(1500) + booted(2000),
         "2000",
         {},
         "HOST_RM: ZUV restarted in current boot. Refrain from sending OS boot events"},
        {"stamp before the last boot",
         booted(1000) + rebooting(1500) + booted(2000),
         "1500",
         {359, 356},
         "HOST_RM: Sending OS boot events"},
        {"stamp without a number",
         booted(2000),
         "boot",
         {356},
         "HOST_RM: Unable to determine event timestamp for OS boot events."},
        {"no stamp file", booted(2000), kNone, {356}, "HOST_RM: File does not exist"},
        {"no boot line at all",
         "",
         kNone,
         {356},
         "HOST_RM: previous boot and shutdown time are 0. Hence not generating shutdown event."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new tree for each case keeps the stamp written by one run from silencing the next.
        zuvtest::TestRoot root;
        root.write("/var/log/vmksummary.log", c.log);
        // The folder is needed even without a stamp in the case, because the run writes its own
        // stamp there.
        root.mkdirs("/opt/kvo/zuv/data");
        if (c.stamp != nullptr)
            root.write(kStamp, c.stamp);
        zuvtest::clearEvents();
        // Taken before the run, so the stamp written during it cannot be smaller.
        long now = static_cast<long>(time(nullptr));

        HostResourceManager rm;
        rm.genOSBootLogic();

        EXPECT_EQ(c.events, ids());
        // Some messages go to the main log and others to the debug log, so the two are searched as
        // one text.
        std::string logs =
            zuvtest::ProcessLog::get().mainLog() + zuvtest::ProcessLog::get().debugLog();
        EXPECT_NE(std::string::npos, logs.find(c.message));
        std::string stamp = zuvtest::readFile(root.at(kStamp));
        // Both silent cases carry a stamp. A silent case without one would compare a null pointer
        // with a string here, so keep a stamp in any that is added.
        if (c.events.empty()) {
            EXPECT_EQ(c.stamp, stamp); // untouched
        } else {
            long written = std::strtol(stamp.c_str(), nullptr, 10);
            EXPECT_GE(written, now);
            // Five seconds of slack allow for a slow machine.
            EXPECT_LE(written, now + 5);
            EXPECT_EQ(std::to_string(written), stamp); // one number, nothing else
        }
        for (const auto& e : zuvtest::events()) {
            EXPECT_EQ("Host", e.getModuleName());
            EXPECT_EQ("ZUV", e.getSource());
            EXPECT_EQ("NotApplicable", e.getPhyLoc());
            EXPECT_EQ("Not-Available", e.getPartNum());
            EXPECT_FALSE(e.getisServiceEvent());
            EXPECT_TRUE(e.getVariableData().isNull());
        }
        auto events = zuvtest::events();
        // Entry 0 is the shutdown event and entry 1 the boot event. Their time text runs from year
        // down to second with leading zeros, so comparing strings compares times.
        if (events.size() == 2) { // the boot event's time is taken first
            EXPECT_LE(events[1].getEventTime(), events[0].getEventTime());
        }
    }
}

// A folder under the stamp's name cannot be opened for writing, so the run has to report the
// failure and still send both events.
TEST(HostBootEvents, StampThatCannotBeWrittenStillSendsTheEvents)
{
    zuvtest::TestRoot root;
    root.write("/var/log/vmksummary.log", booted(1000) + rebooting(1500) + booted(2000));
    root.mkdirs(kStamp); // a folder where the stamp file should be
    zuvtest::clearEvents();
    HostResourceManager rm;
    rm.genOSBootLogic();
    EXPECT_EQ((std::vector<int>{359, 356}), ids());
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().mainLog().find(
                  "HOST_RM: Unable to record event history! OS boot events will be re-sent upon "
                  "restart of ZUV."));
    // The next start in the same boot sends them again.
    zuvtest::clearEvents();
    // No stamp was stored, so the same log leads to the same decision again.
    rm.genOSBootLogic();
    EXPECT_EQ((std::vector<int>{359, 356}), ids());
}

TEST(HostBootEvents, SecondStartInTheSameBootSendsNothing)
{
    zuvtest::TestRoot root;
    root.copyTree("sim/hosts/default");
    zuvtest::clearEvents();
    HostResourceManager first;
    first.genOSBootLogic();
    EXPECT_EQ((std::vector<int>{359, 356}), ids());
    zuvtest::clearEvents();
    // A separate manager shows that the silence comes from the stamp left in the tree and not from
    // a member of the first one.
    HostResourceManager second;
    second.genOSBootLogic();
    EXPECT_TRUE(ids().empty());
}
