#include "storage/zuvDriveIndex.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

zuvDiskInfo drive(int slot, const std::string& location, const std::string& serial = "")
{
    zuvDiskInfo d;
    d.setSlot(slot);
    d.setPhysicalLocation(location);
    d.setSerialNumber(serial);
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
    // some locations are unusable; few serial numbers, so that they repeat too.
    const std::vector<std::string> locations = {"", "FFFFFFFFFFFFFFFF", "FF00FFFFFFFFFF00",
                                                "0105040000000000", "0105050000000000"};
    const std::vector<std::string> serials = {"", "S1", "S2", "S3"};
    std::mt19937 rng(7);
    auto random = [&] {
        return drive(static_cast<int>(rng() % 6) - 1, locations[rng() % 5], serials[rng() % 4]);
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto make = [&](size_t n) {
            std::vector<zuvDiskInfo> list;
            for (size_t i = 0; i < n; ++i)
                list.push_back(random());
            return list;
        };
        std::vector<zuvDiskInfo> list = make(rng() % 12);
        std::vector<zuvDiskInfo> queries = make(8);
        zuvDriveIndex index(list);
        // The partner search starts at the index's first match and sees the drives
        // added since the index was made.
        auto expectSame = [&] {
            for (size_t x = 0; x < queries.size(); ++x) {
                EXPECT_EQ(pairwise(queries[x], list), index.find(queries[x]));
                EXPECT_EQ(zuvDriveIndex::partnerOf(queries, x, list, 0, zuvDriveIndex::matches),
                          index.findPartner(queries, x));
            }
        };
        expectSame();
        // Drives added later are found after the ones already there.
        list.push_back(random());
        index.add(list.back(), list.size() - 1);
        expectSame();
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
