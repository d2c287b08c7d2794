#pragma once

// Drive pairing where two drives share a bay's keys (bay 0 of a front and of a rear
// enclosure: one location text, one slot), run through a controller's drive-list
// synchronisation with drive events enabled.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "storage/SASResourceManager.h"
#include "tests/storage/storageFakes.h"

namespace storagetest {

// One discovery cycle of a controller: this cycle's drives in, the current list that
// the synchronisation left out.
using DriveCycle = std::function<std::vector<zuvDiskInfo>(std::vector<zuvDiskInfo>)>;
// A Running drive in the shared bay with that serial number and SCSI link.
using BayDrive = std::function<zuvDiskInfo(const std::string& serial, const std::string& link)>;

inline void expectSharedBayPairing(const BayDrive& make, const std::function<DriveCycle()>& fresh)
{
    const zuvDiskInfo front = make("FRONT", "2:0:0:0");
    const zuvDiskInfo rear = make("REAR", "3:0:0:0");
    const zuvDiskInfo swapped = make("NEW", "3:0:0:0");
    const zuvDiskInfo third = make("THIRD", "4:0:0:0");
    const char* const kChange = "Detected change in disk serial number (Current serial number: "
                                "NEW; Last known serial number: REAR).";
    const struct {
        const char* name;
        std::vector<zuvDiskInfo> drives; // found after a cycle that found front and rear
        int pushes;
        std::vector<std::string> listed; // serial numbers of the current list afterwards
        const char* offline;             // of the drive kept as an Offline entry
        bool serialChange;               // of the rear drive, to NEW
    } cases[] = {
        {"unchanged", {front, rear}, 0, {"FRONT", "REAR"}, "", false},
        {"unchanged, listed the other way round", {rear, front}, 0, {"REAR", "FRONT"}, "", false},
        {"rear swapped", {front, swapped}, 1, {"FRONT", "NEW"}, "", true},
        {"rear swapped, new drive listed first", {swapped, front}, 1, {"NEW", "FRONT"}, "", true},
        {"front removed", {rear}, 0, {"REAR", "FRONT"}, "FRONT", false},
        {"rear removed", {front}, 0, {"FRONT", "REAR"}, "REAR", false},
        {"third drive added", {front, rear, third}, 1, {"FRONT", "REAR", "THIRD"}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EventRecorder recorder;
        auto pushes = [&recorder] {
            const int before = recorder.pushes();
            SASResourceManager::getInstance()->cacheBuild();
            return recorder.pushes() - before;
        };
        auto serials = [](const std::vector<zuvDiskInfo>& list) {
            std::vector<std::string> out;
            for (const zuvDiskInfo& d : list)
                out.push_back(d.getSerialNumber());
            return out;
        };
        DriveCycle cycle = fresh();
        cycle({front, rear});
        pushes();
        const size_t seen = recorder.events().size();

        std::vector<zuvDiskInfo> left = cycle(c.drives);
        EXPECT_EQ(c.pushes, pushes());
        EXPECT_EQ(c.listed, serials(left));
        for (zuvDiskInfo& d : left) {
            EXPECT_EQ(d.getSerialNumber() == c.offline, d.getState() == ZUV_STATE_OFFLINE)
                << d.getSerialNumber();
        }

        std::vector<zuvEvent> events = recorder.events();
        events.erase(events.begin(), events.begin() + static_cast<long>(seen));
        int changes = 0;
        for (const zuvEvent& e : events) {
            const std::string serial = e.getVariableData()["Data"]["SerialNumber"].asString();
            const std::string text = e.getVariableData()["EventInfo"].asString();
            if (std::string(c.offline) != "FRONT") {
                EXPECT_NE("FRONT", serial) << "the front drive stayed in its bay";
            }
            if (text.find("Detected change in disk serial number") != std::string::npos) {
                ++changes;
                EXPECT_EQ(kChange, text);
            }
        }
        EXPECT_EQ(c.serialChange ? 1 : 0, changes);
        if (*c.offline) {
            ASSERT_EQ(1u, events.size());
            EXPECT_EQ(538, events[0].getEventID());
            EXPECT_EQ(c.offline, events[0].getVariableData()["Data"]["SerialNumber"].asString());
        }
        if (!c.serialChange && !*c.offline) {
            EXPECT_TRUE(events.empty());
        }

        // The same drives found again: nothing has changed.
        const size_t before = recorder.events().size();
        EXPECT_EQ(c.listed, serials(cycle(c.drives)));
        EXPECT_EQ(0, pushes());
        EXPECT_EQ(before, recorder.events().size());
    }
}

} // namespace storagetest
