/*
 * Keeps three plain values about a collection run; setters move strings in and getters hand out
 * copies, so later changes by a caller do not reach the record.
 */
#pragma once

#include <string>
#include <utility>

// How and when the host part of the inventory was collected.
class zuvCollectionInfo {
public:
    void setCollectionType(std::string v) { m_collectionType = std::move(v); }
    std::string getCollectionType() const { return m_collectionType; }
    void setCollectionFrequencyMin(int v) { m_collectionFrequencyMin = v; }
    int getCollectionFrequencyMin() const { return m_collectionFrequencyMin; }
    void setLastCollection(std::string v) { m_lastCollection = std::move(v); }
    std::string getLastCollection() const { return m_lastCollection; }

private:
    std::string m_collectionType;
    // Reads 0 until set; the setter accepts negative numbers too.
    int m_collectionFrequencyMin = 0;
    std::string m_lastCollection;
};
