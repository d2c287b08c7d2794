#pragma once

class zuvResourceManager;

// Turns a module id into the resource-manager singleton that serves it: the host
// (1), storage (2) and Ethernet (3) managers; no manager for any other id.
//
// Each manager joins the factory while the library loads, from a static initialiser
// in its own source file:
//
//     static const bool registered =
//         zuvFactory::registerManager(ZUV_MODULE_HOST, HostResourceManager::getInstance());
//
// Until a manager has joined, createInstance gives null for its id.
class zuvFactory {
public:
    zuvResourceManager* createInstance(int id);

    // Stores the singleton for id 1, 2 or 3 (a later call replaces it); false and
    // nothing stored for any other id or a null manager. Safe to call from static
    // initialisers in any order; call it before the engine's threads start.
    static bool registerManager(int id, zuvResourceManager* manager);
};
