#pragma once

#include <vector>

#include <json/json.h>

#include "storage/zuvStorageInventory.h"

// The variable data of the volume events: a copy of the volume record with full
// copies of its member drives' records.
class zuvLogicalDiskExtInfo : public virtual zuvInventoryBase, public zuvLogicalDiskOEMInfo {
public:
    // {"Type": "Volume", "Data": {...}, "EventInfo": the volume's event text}.
    Json::Value getVariableData() override;
    ~zuvLogicalDiskExtInfo() override = default;

    zuvLogicalDiskInfo logicalDisk;
    std::vector<zuvDiskInfo> memberDisks;
};
