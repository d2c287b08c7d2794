#include "engine/zuvEventHandler.h"

#include <pthread.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvJobManager.h"
#include "engine/zuvJsonAggregator.h"
#include "engine/zuvipmi.h"
#include "foundation/Logger.h"
#include "foundation/zuvUtils.h"

namespace {

constexpr const char* kTag = "EVT_HANDLER";

// The events that may reach the TQV before the first inventory push attempt has
// ended: OS boot, last shutdown graceful and critical, daemon start and stop.
bool passesClosedGate(int eventId)
{
    switch (eventId) {
    case 356:
    case 359:
    case 360:
    case 434:
    case 435:
        return true;
    default:
        return false;
    }
}

// Locations that say there is none; compared exactly.
bool isNoLocation(const std::string& location)
{
    return location.empty() || location == "Not Applicable" || location == "Not Available" ||
           location == "NotApplicable" || location == "NotAvailable";
}

// The innermost live record of this thread.
thread_local zuvDeliveryRecord* t_record = nullptr;

// What the delivery thread of one generateEvent call reads and fills.
struct Delivery {
    const zuvEvent* event;
    int result;
};

// Logs the whole document, however long (not through the 4096-byte formatting
// buffer), and sends it: 0 delivered, 1 failed.
int deliver(const zuvEvent& event)
{
    std::string text = zuvEventHandler::buildEventJson(event);
    Logger* logger = Logger::getInstance();
    if (logger->getLoglevel() <= LOG_LEVEL_INFO)
        logger->info(text, kTag, __LINE__);
    return zuvEventHandler::sendEventToTQV(text);
}

void* runDelivery(void* arg)
{
    Delivery* delivery = static_cast<Delivery*>(arg);
    delivery->result = deliver(*delivery->event);
    return nullptr;
}

} // namespace

zuvDeliveryRecord::zuvDeliveryRecord() : m_outer(t_record)
{
    t_record = this;
}

zuvDeliveryRecord::~zuvDeliveryRecord()
{
    t_record = m_outer;
}

void zuvDeliveryRecord::note(bool delivered)
{
    for (zuvDeliveryRecord* record = t_record; record != nullptr; record = record->m_outer) {
        ++record->m_events;
        if (!delivered)
            ++record->m_failed;
    }
}

void zuvEventHandler::generateEvent(zuvEvent event)
{
    if (!zuvJsonAggregator::getInstance()->isInventorySent() &&
        !passesClosedGate(event.getEventID())) {
        zuvDeliveryRecord::note(false);
        return;
    }

    // The delivery thread reads this call's copy of the event while we wait for it.
    Delivery delivery = {&event, 1};
    pthread_t worker;
    int rc = zuvJobManager::createServiceThread(&worker, runDelivery, &delivery);
    if (rc != 0) {
        ZUV_LOG_ERROR(kTag, "Unable to spawn a thread to handle event.");
        zuvDeliveryRecord::note(false);
        return;
    }
    pthread_join(worker, nullptr);
    zuvDeliveryRecord::note(delivery.result == 0);
}

std::string zuvEventHandler::buildEventJson(const zuvEvent& event)
{
    int osType = 0;
    zuvUtils::getOSType(osType);
    std::string address = zuvUtils::getPrimaryIPAddress();

    Json::Value doc(Json::objectValue);
    doc["HostName"] = zuvUtils::readHostName();
    doc["OSVersion"] = zuvUtils::readHostOSVersion();
    doc["OSType"] = osType;
    if (!address.empty()) {
        Json::Value entry(Json::objectValue);
        entry["Address"] = address;
        doc["IPv4Addresses"].append(entry);
    }
    doc["ID"] = event.getEventID();
    doc["Source"] = event.getSource();
    doc["EventTime"] = event.getEventTime();
    std::string location = event.getPhyLoc();
    if (!isNoLocation(location))
        doc["PhysicalLocation"] = location;
    Json::Value variableData = event.getVariableData();
    if (!variableData.isNull())
        doc["VariableData"] = variableData;
    return zuvWriteCompactJson(doc);
}

void* zuvEventHandler::startEventGeneration(void* arg)
{
    deliver(*static_cast<const zuvEvent*>(arg));
    return nullptr;
}

int zuvEventHandler::sendEventToTQV(std::string json)
{
    ipmi::IPMIUtils handle;
    int rc = handle.TQV_CLI_Cmd_Execution("MPEventGen", json);
    if (rc == 1)
        ZUV_LOG_ERROR(kTag, "FAILURE in logging event to TQV");
    else
        ZUV_LOG_DEBUG(kTag, "SUCCESS in delivering event to TQV");
    return rc;
}
