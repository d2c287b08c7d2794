#include "engine/zuvEventHandler.h"

void zuvEventHandler::generateEvent(zuvEvent) {}
int zuvEventHandler::sendEventToTQV(std::string)
{
    return 1;
}
void* zuvEventHandler::startEventGeneration(void*)
{
    return nullptr;
}
std::string zuvEventHandler::buildEventJson(const zuvEvent&)
{
    return std::string();
}
