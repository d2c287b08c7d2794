#pragma once

#include "engine/zuvCommonTypes.h"

// State and health of one Fibre Channel port, as its port_state attribute gives them.
class zuvFCDeviceStatusInfo {
public:
    zuvFCDeviceStatusInfo() = default;

    ZUV_RESOURCE_STATE getFCDeviceState() const;
    void setFCDeviceState(ZUV_RESOURCE_STATE value);
    ZUV_RESOURCE_HEALTH getFCDeviceHealth() const;
    void setFCDeviceHealth(ZUV_RESOURCE_HEALTH value);

private:
    ZUV_RESOURCE_STATE state = ZUV_STATE_UNKNOWN;
    ZUV_RESOURCE_HEALTH health = ZUV_HEALTH_UNKNOWN;
};
