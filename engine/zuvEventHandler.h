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

// While alive, follows the events that generateEvent handles on the constructing
// thread, so that whoever raised them can tell whether they reached the TQV. Records
// nest: each sees the events raised during its own lifetime.
class zuvDeliveryRecord {
public:
    zuvDeliveryRecord();
    ~zuvDeliveryRecord();
    zuvDeliveryRecord(const zuvDeliveryRecord&) = delete;
    zuvDeliveryRecord& operator=(const zuvDeliveryRecord&) = delete;

    // True when at least one event was raised and every one was delivered; an event
    // the gate dropped or that failed to spawn its delivery thread counts as failed.
    bool delivered() const { return m_events > 0 && m_failed == 0; }
    // Called by generateEvent with each event's outcome.
    static void note(bool delivered);

private:
    zuvDeliveryRecord* m_outer;
    int m_events = 0;
    int m_failed = 0;
};
