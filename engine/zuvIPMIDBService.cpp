#include "engine/zuvIPMIDBService.h"

pthread_t zuvIPMIDBService::thread;
pthread_mutex_t zuvIPMIDBService::cmutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t zuvIPMIDBService::cond = PTHREAD_COND_INITIALIZER;
bool zuvIPMIDBService::stopMoni = false;
bool zuvIPMIDBService::checkIPMIDevice = false;

zuvIPMIDBService* zuvIPMIDBService::getInstance()
{
    static zuvIPMIDBService instance;
    return &instance;
}
void zuvIPMIDBService::startzuvIPMIDBService() {}
void zuvIPMIDBService::stopzuvIPMIDBService() {}
void* zuvIPMIDBService::startIPMIDBMonitor(void*)
{
    return nullptr;
}
void zuvIPMIDBService::startMonitoring() {}
