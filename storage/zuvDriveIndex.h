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
// Several drives can match one drive where bays share their keys (bay 0 of a front
// and of a rear enclosure). Of those, the partner is the one with the same serial
// number; taking the first match instead would see a serial-number change in that bay
// on every build, and hide a drive that left it (see partnerOf).
//
// The index finds the first drive of a list that a drive matches without comparing
// it with every drive of the list, so pairing two lists of n drives takes n
// look-ups instead of n * n comparisons.
class zuvDriveIndex {
public:
    // The index keeps the list, which may grow through add().
    explicit zuvDriveIndex(std::vector<zuvDiskInfo>& list);

    // Adds the drive at index i of the list; indices are added in increasing order.
    void add(zuvDiskInfo& drive, size_t i);
    // Index of the first drive of the list that x matches, or -1.
    long find(zuvDiskInfo& x) const;
    // Index of the partner in the list of drive x of the other list own, by the
    // pairing rule (partnerOf with matches), or -1.
    long findPartner(std::vector<zuvDiskInfo>& own, size_t x) const;

    // The partner in list of drive x of list own, among the drives y of list, from
    // index from on, that match it (match(own[x], y)), in list order:
    // - the first with x's serial number;
    // - failing that, the first that is not still in place as another drive of own:
    //   a drive with the serial number of another drive of own that matches it stays
    //   that drive's partner, so a drive that left a shared bay finds none;
    // - a drive x without a serial number takes the first match.
    // -1 when there is none.
    template <typename Match>
    static long partnerOf(std::vector<zuvDiskInfo>& own, size_t x, std::vector<zuvDiskInfo>& list,
                          size_t from, Match match);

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
    std::vector<zuvDiskInfo>* m_list;
    std::unordered_map<int, size_t> m_bySlot;
    std::unordered_map<std::string, Bucket> m_byLocation;
};

template <typename Match>
long zuvDriveIndex::partnerOf(std::vector<zuvDiskInfo>& own, size_t x,
                              std::vector<zuvDiskInfo>& list, size_t from, Match match)
{
    const std::string serial = own[x].getSerialNumber();
    auto inPlace = [&](zuvDiskInfo& y) {
        const std::string other = y.getSerialNumber();
        if (other.empty())
            return false;
        for (size_t z = 0; z < own.size(); z++) {
            if (z != x && own[z].getSerialNumber() == other && match(own[z], y))
                return true;
        }
        return false;
    };
    long fallback = -1;
    for (size_t i = from; i < list.size(); i++) {
        if (!match(own[x], list[i]))
            continue;
        if (serial.empty() || list[i].getSerialNumber() == serial)
            return static_cast<long>(i);
        if (fallback < 0 && !inPlace(list[i]))
            fallback = static_cast<long>(i);
    }
    return fallback;
}
