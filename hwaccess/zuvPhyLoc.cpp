/*
 * Packs rack, U position, slot, kind and port into one location record, then prints its encoded
 * value as hex.
 */
#include "hwaccess/zuvPhyLoc.h"

#include <stdio.h>
#include <stdlib.h>

std::string zuvPhyLoc::getPhyLoc(std::vector<std::string> ids, physloc_type_t kind,
                                 std::string port)
{
    physloc_data_t data;
    physloc_init_data(&data, 0);
    data.type = kind;

    // Only the low 8 bits of each number count; text without a number gives 0.
    if (ids.size() >= 3) {
        // The cast wraps instead of clamping: "300" is stored as 44.
        data.rack = (uint8_t)strtoull(ids[0].c_str(), nullptr, 10);
        data.upos = (uint8_t)strtoull(ids[1].c_str(), nullptr, 10);
        data.slot = (uint8_t)strtoull(ids[2].c_str(), nullptr, 10);
    }
    // Base 0 follows the prefix, so "010" gives 8 here but 10 above.
    if (port != "NA")
        data.instance = (uint8_t)strtoull(port.c_str(), nullptr, 0);

    physloc_code_t code;
    (void)physloc_encode(&data, &code);

    char text[17];
    snprintf(text, sizeof(text), "%016llX", (unsigned long long)physloc_code_value(code));
    return text;
}
