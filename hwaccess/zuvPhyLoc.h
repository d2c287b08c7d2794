#pragma once

#include <string>
#include <vector>

#include "hwaccess/physloc.h"

// Turns the GeoID parts of a device into its 16-hex-digit physical-location text.
class zuvPhyLoc {
public:
    // ids: {rack, U position, slot} as decimal text (at least three elements; callers
    // that have fewer use "FFFFFFFFFFFFFFFF" themselves). port: "NA", or a number in
    // any base prefix that becomes the instance. A refused location still gives a text.
    static std::string getPhyLoc(std::vector<std::string> ids, physloc_type_t kind,
                                 std::string port);
};
