#include "storage/SASResourceManager.h"

bool SASResourceManager::refreshCache = true;
bool SASResourceManager::stopSAS = false;
bool SASResourceManager::condSignal = false;
bool SASResourceManager::loopRunning = false;
bool SASResourceManager::sendInventoryToTQV = false;
std::atomic<bool> SASResourceManager::_cacheBuildInProgress{false};
std::atomic<time_t> SASResourceManager::lastRefreshTime{0};
std::atomic<time_t> SASResourceManager::lastPollTime{0};
std::mutex SASResourceManager::cache_lock;
std::mutex SASResourceManager::prevInventoryLock;
std::mutex SASResourceManager::rm_cmutex;
std::condition_variable SASResourceManager::rm_cond;
std::mutex SASResourceManager::rmstop_cmutex;
std::condition_variable SASResourceManager::rmstop_cond;
int (*SASResourceManager::readRealTimeClock)(struct timespec*) = nullptr;

SASResourceManager* SASResourceManager::getInstance() { static SASResourceManager instance; return &instance; }
SASResourceManager::SASResourceManager() = default;
SASResourceManager::~SASResourceManager() = default;
void SASResourceManager::cacheBuild() {}
void SASResourceManager::stopResourceManagerJob() {}
void SASResourceManager::init() {}
void SASResourceManager::startInventory() {}
int SASResourceManager::getInventoryJsonObject(std::vector<Json::Value>&) { return 0; }
int SASResourceManager::getInventoryJsonObject2(int, std::vector<Json::Value>&) { return 0; }
bool SASResourceManager::isRunning() { return true; }
bool SASResourceManager::isInventoryReady(int) { return inventoryReady; }
void SASResourceManager::invalidateInventoryCache() {}
void SASResourceManager::sendInventorytToTQVOnCacheBuild() {}
void SASResourceManager::generateEvent(int, std::string, bool, zuvInventoryBase&) {}
void SASResourceManager::generateEvent(int, bool, zuvInventoryBase&) {}
void SASResourceManager::generateTestEvent(int, std::string, bool) {}
