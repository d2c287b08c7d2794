/*
 * Stores one location text unchecked and returns copies of it.
 */
#include "fc/zuvFCDevicePhyLoc.h"

void zuvFCDevicePhyLoc::setFCPhysicalLocation(std::string value)
{
    physicalLocation = value;
}

std::string zuvFCDevicePhyLoc::getFCPhysicalLocation() const
{
    return physicalLocation;
}
