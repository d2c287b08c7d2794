/*
 * Builds the JSON payload of a volume event from the volume record and its member drives, nesting
 * the details under "Data" beside the type and event text.
 */
#include "megaraid/zuvLogicalDiskExtInfo.h"

Json::Value zuvLogicalDiskExtInfo::getVariableData()
{
    Json::Value data(Json::objectValue);
    data["DurableName"] = logicalDisk.getDurableName();
    data["VolumeType"] = logicalDisk.getRAIDLevel();
    data["CapacityBytes"] = Json::Value(static_cast<Json::UInt64>(logicalDisk.getCapacityBytes()));
    // Without members the "Drives" key is absent, not an empty array.
    if (!memberDisks.empty()) {
        Json::Value drives(Json::arrayValue);
        for (zuvDiskInfo& disk : memberDisks) {
            Json::Value oem(Json::objectValue);
            oem["Slot"] = disk.getSlot();
            oem["PhysicalLocation"] = disk.getPhysicalLocation();
            Json::Value drive(Json::objectValue);
            drive["SerialNumber"] = disk.getSerialNumber();
            drive["PartNumber"] = disk.getPartNumber();
            drive["Model"] = disk.getModel();
            drive["CapacityBytes"] =
                Json::Value(static_cast<Json::UInt64>(disk.getCapacityBytes()));
            drive["Protocol"] = disk.getProtocol();
            drive["MediaType"] = disk.getMediaType();
            drive["Revision"] = disk.getRevision();
            // Assignment copies the value, so "oem" has to be complete by now.
            drive["Oem"] = oem;
            drives.append(drive);
        }
        data["Drives"] = drives;
    }
    // The qualified name bypasses virtual dispatch: only the OEM part of logicalDisk is produced,
    // not an override's result, and not this object's own OEM base.
    data["Oem"] = logicalDisk.zuvLogicalDiskOEMInfo::getVariableData();

    Json::Value payload(Json::objectValue);
    payload["Type"] = "Volume";
    payload["Data"] = data;
    payload["EventInfo"] = logicalDisk.getEventInfoString();
    return payload;
}
