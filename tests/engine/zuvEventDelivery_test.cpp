/*
 * Raises events through the handler and checks what reaches the simulator as MPEventGen records
 * and what the log says. Until the first inventory push attempt has ended, a gate lets through a
 * few event ids and drops the others; a static flag of the aggregator opens it. Delivery runs in
 * the caller's thread, so results can be checked right after the call, and a failed transfer is
 * logged without a retry.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "engine/zuvJsonAggregator.h"
#include "foundation/zuvTestHook.h"
#include "tests/engine/coreFakes.h"
#include "tests/support/tqvSim.h"

namespace {

class EventDelivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        zuvTestHook::setWaitDivisor(5);
        ASSERT_TRUE(m_tqv.start());
    }

    void TearDown() override { m_tqv.stop(); }

    static zuvEvent event(int id)
    {
        return zuvEvent(id, "NotApplicable", "ZUVExec", false, "2024-03-07 09:05:03",
                        "Not available", "ZUV");
    }

    std::vector<int> deliveredIds() const
    {
        std::vector<int> ids;
        for (const Json::Value& r : m_tqv.records("MPEventGen")) {
            Json::Value doc;
            // A payload that does not parse is left out, which makes the list shorter than
            // expected and fails the comparison.
            if (coretest::parseJson(r["payload"].asString(), doc))
                ids.push_back(doc["ID"].asInt());
        }
        return ids;
    }

    // The root must be declared before the simulator, which takes its path; members are built in
    // this order and destroyed in reverse.
    coretest::CoreRoot m_root{coretest::config("")};
    zuvtest::TqvSim m_tqv{m_root.root().path()};
};

} // namespace

TEST_F(EventDelivery, BeforeTheFirstPushOnlyStartStopAndBootEventsPass)
{
    // The gate is process-wide state, so this test needs a process in which no push attempt has
    // ended yet.
    ASSERT_FALSE(zuvJsonAggregator::getInstance()->isInventorySent());
    const struct {
        int id;
        bool passes;
    } cases[] = {
        {434, true},  {538, false}, {356, true},  {708, false}, {359, true},
        {397, false}, {360, true},  {680, false}, {435, true},
    };
    // Grows with the passing ids: after 434, 538 and 356 it holds 434 and 356, and two records are
    // expected.
    std::vector<int> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        zuvEventHandler().generateEvent(event(c.id));
        if (c.passes)
            expected.push_back(c.id);
        // Delivery is synchronous: the transfer has ended when the call returns.
        EXPECT_TRUE(m_tqv.waitForRecords("MPEventGen", expected.size(), 2000));
        // Equality also catches an event that was delivered although the gate should have dropped
        // it.
        EXPECT_EQ(expected.size(), m_tqv.records("MPEventGen").size());
    }
    EXPECT_EQ(expected, deliveredIds());
    // Dropped silently: no line of the event handler names them.
    for (int dropped : {538, 708, 397, 680}) {
        SCOPED_TRACE(dropped);
        EXPECT_EQ(0, m_root.countLogLines("\"ID\":" + std::to_string(dropped)));
    }

    // Once the first push attempt has ended every event passes.
    zuvJsonAggregator::firstInventoryPushComplete.store(true);
    // The loop saw 538 dropped, so its arrival now shows that the flag decides and not the id
    // alone.
    zuvEventHandler().generateEvent(event(538));
    ASSERT_TRUE(m_tqv.waitForRecords("MPEventGen", expected.size() + 1, 2000));
    EXPECT_EQ(538, deliveredIds().back());
}

TEST_F(EventDelivery, SendsTheEventDocumentWithMPEventGen)
{
    Json::Value data(Json::objectValue);
    data["Type"] = "Drive";
    zuvEvent raised(434, "00000000000000AB", "ZUVExec", true, "2024-03-07 09:05:03", "PN-1", data,
                    "ZUV");
    zuvEventHandler().generateEvent(raised);
    ASSERT_TRUE(m_tqv.waitForRecords("MPEventGen", 1, 2000));
    std::string sent = m_tqv.records("MPEventGen")[0]["payload"].asString();
    // The payload is the built document byte for byte, with nothing added on the way.
    EXPECT_EQ(zuvEventHandler::buildEventJson(raised), sent);
    EXPECT_EQ(1, m_root.countLogLines("EVT_HANDLER: " + sent));
    EXPECT_EQ(1, m_root.countLogLines("SUCCESS in delivering event to TQV"));
}

TEST_F(EventDelivery, FailedTransferIsLoggedAndNotResent)
{
    Json::Value refuse(Json::objectValue);
    refuse["transferStatus"] = 5;
    refuse["atFragment"] = 2;
    // The refusal applies once, so a resend would succeed and leave a record; the empty list below
    // proves there was none. Event 435 is used because it passes while the gate is still closed.
    refuse["times"] = 1;
    m_tqv.setMisbehaviour(refuse);
    zuvEventHandler().generateEvent(event(435));
    EXPECT_EQ(1, m_root.countLogLines("FAILURE in logging event to TQV"));
    EXPECT_TRUE(m_tqv.records("MPEventGen").empty());

    // The server's forwarding path reports the outcome.
    EXPECT_EQ(0, zuvEventHandler::sendEventToTQV(zuvEventHandler::buildEventJson(event(435))));
    EXPECT_TRUE(m_tqv.waitForRecords("MPEventGen", 1, 2000));
}
