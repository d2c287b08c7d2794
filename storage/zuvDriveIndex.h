#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "storage/zuvStorageInventory.h"

// Pairs the drives of two discovery cycles. Drive x matches drive y when x's usable
// location equals y's location, or x's known slot equals y's slot; only x's keys
// need be usable. Two drives whose slots are both known and differ never match by
// location: several bays can share one location text (the codec's text for a bay it
// cannot encode), and pairing them would see a "new" serial number in a bay on
// every build and ask for a push each time.
//
// The index finds the first drive of a list that a drive matches without comparing
// it with every drive of the list, so pairing two lists of n drives takes n
// look-ups instead of n * n comparisons.
class zuvDriveIndex {
public:
    explicit zuvDriveIndex(std::vector<zuvDiskInfo>& list);

    // Adds the drive at index i of the list; indices are added in increasing order.
    void add(zuvDiskInfo& drive, size_t i);
    // Index of the first drive of the list that x matches, or -1.
    long find(zuvDiskInfo& x) const;

    static bool isUsableLocation(const std::string& location);
    static bool hasUsableKey(zuvDiskInfo& drive);
    // The pairing rule itself, one pair at a time.
    static bool matches(zuvDiskInfo& x, zuvDiskInfo& y);

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Bucket {
        size_t first = kNone;
        size_t firstWithoutSlot = kNone;
        std::unordered_map<int, size_t> firstBySlot;
    };
    std::unordered_map<int, size_t> m_bySlot;
    std::unordered_map<std::string, Bucket> m_byLocation;
};
