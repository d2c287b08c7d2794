/*
 * Builds the event value in three forms; strings and JSON arrive by value and are moved into the
 * members, so a caller's temporary is not copied again. A form without location or variable data
 * leaves them empty or null, and zuvEventHandler::buildEventJson then omits them from the
 * document.
 */
#include "engine/zuvEvent.h"

#include <utility>

zuvEvent::zuvEvent(int eventID_, std::string phyLoc_, std::string moduleName_, bool isServiceEvent_,
                   std::string eventTime_, std::string partNum_, std::string source_)
    : eventID(eventID_), eventTime(std::move(eventTime_)), isServiceEvent(isServiceEvent_),
      moduleName(std::move(moduleName_)), partNum(std::move(partNum_)), phyLoc(std::move(phyLoc_)),
      source(std::move(source_))
{
}

// The module name is the second argument here but the third in the other two forms, where the
// location precedes it.
zuvEvent::zuvEvent(int eventID_, std::string moduleName_, bool isServiceEvent_,
                   std::string eventTime_, Json::Value variableData_, std::string source_)
    : eventID(eventID_), eventTime(std::move(eventTime_)), isServiceEvent(isServiceEvent_),
      moduleName(std::move(moduleName_)), source(std::move(source_)),
      variableData(std::move(variableData_))
{
}

zuvEvent::zuvEvent(int eventID_, std::string phyLoc_, std::string moduleName_, bool isServiceEvent_,
                   std::string eventTime_, std::string partNum_, Json::Value variableData_,
                   std::string source_)
    : eventID(eventID_), eventTime(std::move(eventTime_)), isServiceEvent(isServiceEvent_),
      moduleName(std::move(moduleName_)), partNum(std::move(partNum_)), phyLoc(std::move(phyLoc_)),
      source(std::move(source_)), variableData(std::move(variableData_))
{
}

zuvEvent::~zuvEvent() = default;
