#pragma once

#include <string>

// Physical location of one Fibre Channel port: 16 hexadecimal digits once a build has
// set it.
class zuvFCDevicePhyLoc {
public:
    zuvFCDevicePhyLoc() = default;

    void setFCPhysicalLocation(std::string value);
    std::string getFCPhysicalLocation() const;

private:
    std::string physicalLocation = "Not Available";
};
