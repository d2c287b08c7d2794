#include "storage/zuvStorageController.h"

zuvStorageController::zuvStorageController() = default;
zuvStorageController::~zuvStorageController() = default;
int zuvStorageController::discoverInventory(zuvStorageControllerInfo&) { return -1; }
int zuvStorageController::discoverPhysicalDiskInventory(std::vector<zuvDiskInfo>&) { return -1; }
int zuvStorageController::discoverLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>&) { return 0; }
bool zuvStorageController::isMatchingController(unsigned int, unsigned int, char*, char*) { return false; }
bool zuvStorageController::enableEvents() { return false; }
bool zuvStorageController::isEventsEnabled() { return true; }
bool zuvStorageController::disableEvents() { return false; }
void zuvStorageController::poll() {}
void zuvStorageController::processDeviceRemoval() { markRemoved(); release(); }
void zuvStorageController::processDeviceAddition(IzuvStorageController*) {}
uint32_t zuvStorageController::getChipsetID() { return chipsetID; }
uint32_t zuvStorageController::getBoardID() { return boardID; }
std::string zuvStorageController::getPciLocation() { return pciLocation; }
std::vector<std::string> zuvStorageController::getPortVector() { return portList; }
std::string zuvStorageController::getPort(unsigned int index) { return portList[index]; }
void zuvStorageController::setPort(unsigned int index, std::string& path) { portList[index] = path; }
void zuvStorageController::addPort(std::string& path) { portList.push_back(path); }
void zuvStorageController::clearPortList() { portList.clear(); }
unsigned int zuvStorageController::getPortListSize() { return static_cast<unsigned int>(portList.size()); }
void zuvStorageController::deletePort(unsigned int index) { portList.erase(portList.begin() + index); }
uint8_t zuvStorageController::getFamilyFlags() { return familyFlags; }
void zuvStorageController::getInventory(zuvStorageControllerInfo& info) { info = currentInventory; }
zuvStorageControllerInfo zuvStorageController::getInventory() { return currentInventory; }
void zuvStorageController::getPhysicalDrivesInventory(std::vector<zuvDiskInfo>& d) { d = currentPhysicalDrives; }
std::vector<zuvDiskInfo> zuvStorageController::getPhysicalDrivesInventory() { return currentPhysicalDrives; }
void zuvStorageController::getLogicalDiskInventory(std::vector<zuvLogicalDiskInfo>& v) { v = currentLogicalDisks; }
std::vector<zuvLogicalDiskInfo> zuvStorageController::getLogicalDiskInventory() { return currentLogicalDisks; }
int zuvStorageController::getHostNumberForControllerPort(unsigned int) { return -1; }
int zuvStorageController::getATAPortForControllerPort(unsigned int) { return -1; }
char* zuvStorageController::discoverFirmwareVersion() { return nullptr; }
char* zuvStorageController::discoverSerialNumber() { return nullptr; }
int zuvStorageController::discoverControllerPortStatus(zuvStorageControllerPortInfo&) { return 0; }
int zuvStorageController::discoverPhysicalDiskSlotNumber(zuvDiskInfo&) { return -1; }
int zuvStorageController::discoverPhysicalDiskStatus(zuvDiskInfo&) { return 0; }
bool zuvStorageController::validatePhysicalDisk(zuvDiskInfo&) { return true; }
int zuvStorageController::computeControllerStatus(ZUV_RESOURCE_STATE& s, ZUV_RESOURCE_HEALTH& h) { s = ZUV_STATE_UNKNOWN; h = ZUV_HEALTH_UNKNOWN; return 0; }
void zuvStorageController::synchronizePhysicalDrivesInventory() {}
bool zuvStorageController::claimDevice(unsigned int, unsigned int, std::string&, zuvStorageController** out) { *out = nullptr; return false; }
bool zuvStorageController::generateEventOnStatusChange() { return false; }
bool zuvStorageController::generateEventOnStatusChange(zuvDiskInfo*, zuvDiskInfo*) { return false; }
