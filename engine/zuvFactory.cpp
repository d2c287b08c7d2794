#include "engine/zuvFactory.h"

#include <atomic>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvResourceManager.h"

namespace {

// The three manager singletons, filled by the managers' own static initialisers.
// Function-local so that a registration from any translation unit finds the table
// constructed, whatever the order of static initialisation.
struct ManagerTable {
    std::atomic<zuvResourceManager*> HostClassObj{nullptr};
    std::atomic<zuvResourceManager*> SASClassObj{nullptr};
    std::atomic<zuvResourceManager*> NICClassObj{nullptr};
};

ManagerTable& managerTable()
{
    static ManagerTable table;
    return table;
}

std::atomic<zuvResourceManager*>* slotFor(int id)
{
    ManagerTable& t = managerTable();
    switch (id) {
    case ZUV_MODULE_HOST:
        return &t.HostClassObj;
    case ZUV_MODULE_STORAGE:
        return &t.SASClassObj;
    case ZUV_MODULE_ETHERNET:
        return &t.NICClassObj;
    default:
        return nullptr;
    }
}

} // namespace

zuvResourceManager* zuvFactory::createInstance(int id)
{
    std::atomic<zuvResourceManager*>* slot = slotFor(id);
    return slot ? slot->load() : nullptr;
}

bool zuvFactory::registerManager(int id, zuvResourceManager* manager)
{
    std::atomic<zuvResourceManager*>* slot = slotFor(id);
    if (!slot || !manager)
        return false;
    slot->store(manager);
    return true;
}
