/*
 * Stores and returns the values of one port record. The setters check nothing, and a value keeps
 * its default until its setter runs. The getters return copies, so changing a returned status or
 * location leaves the record as it was; setzuvFCStatus and setzuvOemPhyLoc are the way to change
 * the stored ones.
 */
#include "fc/zuvFCDeviceInfo.h"

void zuvFCDeviceInfo::setzuvFCSlot(std::string value)
{
    slot = value;
}

std::string zuvFCDeviceInfo::getzuvFCSlot() const
{
    return slot;
}

void zuvFCDeviceInfo::setzuvFCModel(std::string value)
{
    model = value;
}

std::string zuvFCDeviceInfo::getzuvFCModel() const
{
    return model;
}

void zuvFCDeviceInfo::setzuvFCSerialNumber(std::string value)
{
    serialNumber = value;
}

std::string zuvFCDeviceInfo::getzuvFCSerialNumber() const
{
    return serialNumber;
}

void zuvFCDeviceInfo::setzuvFCPartNumber(std::string value)
{
    partNumber = value;
}

std::string zuvFCDeviceInfo::getzuvFCPartNumber() const
{
    return partNumber;
}

void zuvFCDeviceInfo::setzuvFCFirmwareVersion(std::string value)
{
    firmwareVersion = value;
}

std::string zuvFCDeviceInfo::getzuvFCFirmwareVersion() const
{
    return firmwareVersion;
}

void zuvFCDeviceInfo::setzuvFCRomVersion(std::string value)
{
    romVersion = value;
}

std::string zuvFCDeviceInfo::getzuvFCRomVersion() const
{
    return romVersion;
}

void zuvFCDeviceInfo::setzuvFCWWPN(std::string value)
{
    wwpn = value;
}

std::string zuvFCDeviceInfo::getzuvFCWWPN() const
{
    return wwpn;
}

void zuvFCDeviceInfo::setzuvFCWWNN(std::string value)
{
    wwnn = value;
}

std::string zuvFCDeviceInfo::getzuvFCWWNN() const
{
    return wwnn;
}

void zuvFCDeviceInfo::setzuvFCDescription(std::string value)
{
    description = value;
}

std::string zuvFCDeviceInfo::getzuvFCDescription() const
{
    return description;
}

// Takes both values in one call, so a caller cannot update the state and leave the health of an
// earlier state behind. Whether the two fit together is not checked.
void zuvFCDeviceInfo::setzuvFCStatus(ZUV_RESOURCE_STATE state, ZUV_RESOURCE_HEALTH health)
{
    status.setFCDeviceState(state);
    status.setFCDeviceHealth(health);
}

zuvFCDeviceStatusInfo zuvFCDeviceInfo::getzuvFCStatus() const
{
    return status;
}

void zuvFCDeviceInfo::setzuvOemPhyLoc(std::string value)
{
    location.setFCPhysicalLocation(value);
}

zuvFCDevicePhyLoc zuvFCDeviceInfo::getzuvFCOemPhyLoc() const
{
    return location;
}
