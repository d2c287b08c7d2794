#include "storage/zuvDriveIndex.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

zuvDiskInfo drive(int slot, const std::string& location)
{
    zuvDiskInfo d;
    d.setSlot(slot);
    d.setPhysicalLocation(location);
    return d;
}

// The first index of the list that x matches, one pair at a time.
long pairwise(zuvDiskInfo& x, std::vector<zuvDiskInfo>& list)
{
    for (size_t i = 0; i < list.size(); i++) {
        if (zuvDriveIndex::matches(x, list[i]))
            return static_cast<long>(i);
    }
    return -1;
}

} // namespace

TEST(DriveIndex, FindsWhatThePairwiseRuleFinds)
{
    // Few keys, so that locations are shared, slots repeat or are unknown, and
    // some locations are unusable.
    const std::vector<std::string> locations = {"", "FFFFFFFFFFFFFFFF", "FF00FFFFFFFFFF00",
                                                "0105040000000000", "0105050000000000"};
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto make = [&](size_t n) {
            std::vector<zuvDiskInfo> list;
            for (size_t i = 0; i < n; ++i)
                list.push_back(drive(static_cast<int>(rng() % 6) - 1, locations[rng() % 5]));
            return list;
        };
        std::vector<zuvDiskInfo> list = make(rng() % 12);
        std::vector<zuvDiskInfo> queries = make(8);
        zuvDriveIndex index(list);
        for (zuvDiskInfo& q : queries)
            EXPECT_EQ(pairwise(q, list), index.find(q));
        // Drives added later are found after the ones already there.
        zuvDiskInfo extra = drive(static_cast<int>(rng() % 6) - 1, locations[rng() % 5]);
        list.push_back(extra);
        index.add(list.back(), list.size() - 1);
        for (zuvDiskInfo& q : queries)
            EXPECT_EQ(pairwise(q, list), index.find(q));
    }
}

TEST(DriveIndex, SharedLocationPairsOnlyWhereSlotsAgree)
{
    std::vector<zuvDiskInfo> list = {drive(4, "FF00FFFFFFFFFF00"), drive(5, "FF00FFFFFFFFFF00")};
    zuvDriveIndex index(list);
    zuvDiskInfo bay5 = drive(5, "FF00FFFFFFFFFF00");
    zuvDiskInfo unknownSlot = drive(-1, "FF00FFFFFFFFFF00");
    zuvDiskInfo bay7 = drive(7, "FF00FFFFFFFFFF00");
    EXPECT_EQ(1, index.find(bay5));
    EXPECT_EQ(0, index.find(unknownSlot));
    EXPECT_EQ(-1, index.find(bay7));
}
