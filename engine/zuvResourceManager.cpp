/*
 * Gives managers without typed items a fallback, so overriding is optional.
 */
#include "engine/zuvResourceManager.h"

int zuvResourceManager::getInventoryJsonObject2(int, std::vector<Json::Value>&)
{
    // The caller's vector is not cleared; earlier items stay.
    return 0;
}
