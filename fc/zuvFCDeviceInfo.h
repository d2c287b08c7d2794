#pragma once

#include <string>

#include "engine/zuvCommonTypes.h"
#include "fc/zuvFCDevicePhyLoc.h"
#include "fc/zuvFCDeviceStatusInfo.h"

// One Fibre Channel port as the Fibre Channel manager keeps it: a plain value record.
// Values that a build could not read keep their defaults ("Not Available", an empty
// description, status "Unknown").
class zuvFCDeviceInfo {
public:
    zuvFCDeviceInfo() = default;
    ~zuvFCDeviceInfo() = default;

    void setzuvFCSlot(std::string value);
    std::string getzuvFCSlot() const;
    void setzuvFCModel(std::string value);
    std::string getzuvFCModel() const;
    void setzuvFCSerialNumber(std::string value);
    std::string getzuvFCSerialNumber() const;
    void setzuvFCPartNumber(std::string value);
    std::string getzuvFCPartNumber() const;
    void setzuvFCFirmwareVersion(std::string value);
    std::string getzuvFCFirmwareVersion() const;
    void setzuvFCRomVersion(std::string value);
    std::string getzuvFCRomVersion() const;
    void setzuvFCWWPN(std::string value);
    std::string getzuvFCWWPN() const;
    // The node name is the key that matches the ports of two builds.
    void setzuvFCWWNN(std::string value);
    std::string getzuvFCWWNN() const;
    void setzuvFCDescription(std::string value);
    std::string getzuvFCDescription() const;
    void setzuvFCStatus(ZUV_RESOURCE_STATE state, ZUV_RESOURCE_HEALTH health);
    zuvFCDeviceStatusInfo getzuvFCStatus() const;
    void setzuvOemPhyLoc(std::string value);
    zuvFCDevicePhyLoc getzuvFCOemPhyLoc() const;

private:
    std::string slot = "Not Available";
    std::string model = "Not Available";
    std::string serialNumber = "Not Available";
    std::string partNumber = "Not Available";
    std::string firmwareVersion = "Not Available";
    std::string romVersion = "Not Available";
    std::string wwpn = "Not Available";
    std::string wwnn = "Not Available";
    std::string description;
    zuvFCDeviceStatusInfo status;
    zuvFCDevicePhyLoc location;
};
