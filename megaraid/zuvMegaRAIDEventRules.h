#pragma once

#include <cstdio>
#include <string>
#include <type_traits>

struct ZUV_SAS_EVENT_DETAIL;

// "0x" and the value in lower-case hexadecimal, at least four digits; a negative
// value prints its two's-complement pattern of the type's width.
template <typename T> std::string int_to_hex(T value)
{
    static_assert(std::is_integral<T>::value, "int_to_hex takes an integer");
    using U = typename std::make_unsigned<T>::type;
    // Room for the four padded digits even when the type is narrower than two bytes.
    char text[2 + (sizeof(T) > 2 ? 2 * sizeof(T) : 4) + 1];
    snprintf(text, sizeof(text), "0x%04llx",
             static_cast<unsigned long long>(static_cast<U>(value)));
    return text;
}

// The callback registered with the vendor library: finds the MegaRAID controllers
// whose serial number the event names and runs their firmware-event analysis.
void handleEvent(ZUV_SAS_EVENT_DETAIL* event);
