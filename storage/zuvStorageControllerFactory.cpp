#include "storage/zuvStorageControllerFactory.h"

zuvStorageControllerFactory::zuvStorageControllerFactory() = default;
zuvStorageControllerFactory::~zuvStorageControllerFactory() = default;
int zuvStorageControllerFactory::discoverControllers(std::vector<IzuvStorageController*>& out) { out.clear(); return 0; }
void zuvStorageControllerFactory::getControllers(unsigned char, std::vector<IzuvStorageController*>& out) { out.clear(); }
void zuvStorageControllerFactory::shutdownFactory() {}
void zuvStorageControllerFactory::poll() {}
void zuvStorageControllerFactory::deleteControllers(unsigned char) {}
