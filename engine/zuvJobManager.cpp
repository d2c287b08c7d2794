#include "engine/zuvJobManager.h"

zuvJobManager::ThreadEntry zuvJobManager::threads[6];

zuvJobManager* zuvJobManager::getInstance()
{
    static zuvJobManager instance;
    return &instance;
}
bool zuvJobManager::startResourceManagers()
{
    return false;
}
void zuvJobManager::stopResourceManagers() {}
bool zuvJobManager::startZUVServer()
{
    return true;
}
void zuvJobManager::stopZUVServer() {}
void* zuvJobManager::initializeResourceManager(void*)
{
    return nullptr;
}
void zuvJobManager::simulateUnhandledExceptions() {}
int zuvJobManager::createServiceThread(pthread_t* thread, void* (*start)(void*), void* arg)
{
    return pthread_create(thread, nullptr, start, arg);
}
