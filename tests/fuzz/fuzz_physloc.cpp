// Decodes and renders any 8-byte code; feeds the rest of the input to the wrapper as
// GeoID parts and a port.

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "hwaccess/physloc.h"
#include "hwaccess/zuvPhyLoc.h"

// The first eight bytes go through decoding, re-encoding when that succeeds, five rendering styles
// and two fabric lookups; the remainder becomes the wrapper's arguments. Shorter inputs are
// ignored. Traps check that a successful rendering is terminated inside its buffer and that the
// wrapper's text has 16 characters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    physloc_code_t code;
    memcpy(code.b, data, 8);

    physloc_data_t d;
    if (physloc_decode(code, &d) == PHYSLOC_SUCCESS) {
        physloc_code_t again;
        (void)physloc_encode(&d, &again);
    }
    for (uint32_t style = 0; style <= 4; style++) {
        char buf[PHYSLOC_STRING_SIZE];
        if (physloc_get_string(style, code, buf) == PHYSLOC_SUCCESS && strlen(buf) >= sizeof(buf))
            __builtin_trap();
    }
    physloc_data_t work;
    physloc_code_t out;
    (void)physloc_get_fabric_connector(code, &work, &out);
    (void)physloc_get_fabric_port(code, &work, &out);

    // The remaining bytes: kind, then four NUL-separated texts.
    std::string rest(reinterpret_cast<const char*>(data + 8), size - 8);
    physloc_type_t kind = rest.empty() ? pcie_slot : (physloc_type_t)(uint8_t)rest[0];
    std::vector<std::string> parts;
    size_t pos = rest.empty() ? 0 : 1;
    // If A, NUL, B follow the kind byte, the loop stores A and B and stops for lack of another
    // separator. The padding then adds NA twice, so the GeoID parts are A, B, NA and the port is
    // NA.
    while (parts.size() < 4) {
        size_t end = rest.find('\0', pos);
        parts.push_back(rest.substr(pos < rest.size() ? pos : rest.size(),
                                    end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    while (parts.size() < 4)
        parts.push_back("NA");
    std::string port = parts.back();
    parts.pop_back();
    std::string text = zuvPhyLoc::getPhyLoc(parts, kind, port);
    if (text.size() != 16)
        __builtin_trap();
    return 0;
}
