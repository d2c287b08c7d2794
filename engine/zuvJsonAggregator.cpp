#include "engine/zuvJsonAggregator.h"

pthread_t zuvJsonAggregator::thread;
pthread_mutex_t zuvJsonAggregator::cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t zuvJsonAggregator::cond = PTHREAD_COND_INITIALIZER;
bool zuvJsonAggregator::pushInventory = true;
bool zuvJsonAggregator::stopAggr = false;
std::atomic<bool> zuvJsonAggregator::firstInventoryPushComplete{false};
const std::map<int, std::string> zuvJsonAggregator::zuv_RM_to_string = {
    {0, "FibreChannelDevices"}, {1, "Oem"}, {2, "StorageControllers"},
    {3, "EthernetDevices"},     {5, "Processors"},
};

zuvJsonAggregator* zuvJsonAggregator::getInstance()
{
    static zuvJsonAggregator instance;
    return &instance;
}

void zuvJsonAggregator::sendInventory(bool) {}
void zuvJsonAggregator::stopzuvJsonAggregator() {}
bool zuvJsonAggregator::isInventorySent()
{
    return firstInventoryPushComplete.load();
}
void* zuvJsonAggregator::startInventoryPushThread(void*)
{
    return nullptr;
}
void zuvJsonAggregator::initializeCachePush() {}
bool zuvJsonAggregator::checkIfInventoryReady()
{
    return false;
}
bool zuvJsonAggregator::aggrThreadSleep(long)
{
    return false;
}
void zuvJsonAggregator::createInventoryJsonString() {}
void zuvJsonAggregator::sendJsonString() {}
