/*
 * Records the lowest list index for each slot and each location text, and answers a look-up with
 * the smallest index among the keys that can match. The constructor feeds the list through add,
 * find turns a drive's keys into a first match, and findPartner starts the serial-number search
 * there. Results agree with matches only while indices arrive in increasing order, because the
 * first entry for a key is kept.
 */
#include "storage/zuvDriveIndex.h"

#include <algorithm>

namespace {
constexpr const char* kNoLocation = "FFFFFFFFFFFFFFFF";
}

bool zuvDriveIndex::isUsableLocation(const std::string& location)
{
    return !location.empty() && location != kNoLocation;
}

bool zuvDriveIndex::hasUsableKey(zuvDiskInfo& drive)
{
    return isUsableLocation(drive.getPhysicalLocation()) || drive.getSlot() != -1;
}

bool zuvDriveIndex::matches(zuvDiskInfo& x, zuvDiskInfo& y)
{
    std::string location = x.getPhysicalLocation();
    // An unknown slot on either side is no difference: a drive with slot -1 still pairs by
    // location with one in slot 2.
    const bool slotsDiffer = x.getSlot() != -1 && y.getSlot() != -1 && x.getSlot() != y.getSlot();
    if (isUsableLocation(location) && y.getPhysicalLocation() == location && !slotsDiffer)
        return true;
    return x.getSlot() != -1 && y.getSlot() == x.getSlot();
}

zuvDriveIndex::zuvDriveIndex(std::vector<zuvDiskInfo>& list) : m_list(&list)
{
    m_bySlot.reserve(list.size());
    m_byLocation.reserve(list.size());
    for (size_t i = 0; i < list.size(); i++)
        add(list[i], i);
}

void zuvDriveIndex::add(zuvDiskInfo& drive, size_t i)
{
    const int slot = drive.getSlot();
    if (slot != -1)
        m_bySlot.emplace(slot, i); // keeps the first
    // Unusable locations get a bucket too, but find checks the location first and does not look
    // them up.
    Bucket& bucket = m_byLocation[drive.getPhysicalLocation()];
    if (bucket.first == kNone)
        bucket.first = i;
    if (slot == -1) {
        if (bucket.firstWithoutSlot == kNone)
            bucket.firstWithoutSlot = i;
    } else {
        bucket.firstBySlot.emplace(slot, i);
    }
}

long zuvDriveIndex::find(zuvDiskInfo& x) const
{
    // kNone is the largest size_t, so std::min lets a real index win. Slot 3 found at index 5 and
    // a slotless drive at the same location at index 2 give 2.
    size_t best = kNone;
    const int slot = x.getSlot();
    if (slot != -1) {
        auto it = m_bySlot.find(slot);
        if (it != m_bySlot.end())
            best = it->second;
    }
    const std::string location = x.getPhysicalLocation();
    if (isUsableLocation(location)) {
        auto it = m_byLocation.find(location);
        if (it != m_byLocation.end()) {
            const Bucket& bucket = it->second;
            if (slot == -1) {
                best = std::min(best, bucket.first);
            } else {
                // A shared location pairs only where the slots do not differ.
                best = std::min(best, bucket.firstWithoutSlot);
                auto s = bucket.firstBySlot.find(slot);
                if (s != bucket.firstBySlot.end())
                    best = std::min(best, s->second);
            }
        }
    }
    return best == kNone ? -1 : static_cast<long>(best);
}

long zuvDriveIndex::findPartner(std::vector<zuvDiskInfo>& own, size_t x) const
{
    // No drive before the first match matches, so the search can start there.
    const long first = find(own[x]);
    if (first < 0)
        return -1;
    return partnerOf(own, x, *m_list, static_cast<size_t>(first), matches);
}
