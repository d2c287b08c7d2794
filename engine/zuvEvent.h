#pragma once

#include <string>

#include <json/json.h>

// One event as a subsystem raises it. A value type: zuvEventHandler::generateEvent
// takes it by value. The module name, part number and service flag stay inside the
// system; the rest goes into the event document.
class zuvEvent {
public:
    // Without variable data (left null).
    zuvEvent(int eventID, std::string phyLoc, std::string moduleName, bool isServiceEvent,
             std::string eventTime, std::string partNum, std::string source);
    // Without location and part number (left empty).
    zuvEvent(int eventID, std::string moduleName, bool isServiceEvent, std::string eventTime,
             Json::Value variableData, std::string source);
    // Every field.
    zuvEvent(int eventID, std::string phyLoc, std::string moduleName, bool isServiceEvent,
             std::string eventTime, std::string partNum, Json::Value variableData,
             std::string source);
    ~zuvEvent();

    int getEventID() const { return eventID; }
    std::string getEventTime() const { return eventTime; }
    bool getisServiceEvent() const { return isServiceEvent; }
    std::string getModuleName() const { return moduleName; }
    std::string getPartNum() const { return partNum; }
    std::string getPhyLoc() const { return phyLoc; }
    std::string getSource() const { return source; }
    Json::Value getVariableData() const { return variableData; }

private:
    int eventID;
    std::string eventTime;
    bool isServiceEvent;
    std::string moduleName;
    std::string partNum;
    std::string phyLoc;
    std::string source;
    Json::Value variableData;
};
