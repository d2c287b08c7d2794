/*
 * Holds a port's state and health as two independent values; setting one neither changes nor
 * checks the other.
 */
#include "fc/zuvFCDeviceStatusInfo.h"

ZUV_RESOURCE_STATE zuvFCDeviceStatusInfo::getFCDeviceState() const
{
    return state;
}

void zuvFCDeviceStatusInfo::setFCDeviceState(ZUV_RESOURCE_STATE value)
{
    state = value;
}

ZUV_RESOURCE_HEALTH zuvFCDeviceStatusInfo::getFCDeviceHealth() const
{
    return health;
}

void zuvFCDeviceStatusInfo::setFCDeviceHealth(ZUV_RESOURCE_HEALTH value)
{
    health = value;
}
