#pragma once

#include <string>

#include "engine/zuvEvent.h"

// Delivers events to the TQV as flat JSON documents with the command "MPEventGen".
// A class without data; callers use a temporary instance.
class zuvEventHandler {
public:
    // Until the aggregator's first push attempt has ended only events 356, 359, 360,
    // 434 and 435 pass; others are dropped silently. Delivery runs on a short-lived
    // thread that is joined at once, so the call returns when delivery has ended.
    void generateEvent(zuvEvent event);

    // One "MPEventGen" transfer of the given document: 0 delivered, 1 failed.
    static int sendEventToTQV(std::string json);

    // Body of the delivery thread; event points to the caller's zuvEvent.
    static void* startEventGeneration(void* event);

    // The event document for event as compact JSON (members in sorted key order,
    // no trailing newline).
    static std::string buildEventJson(const zuvEvent& event);
};
