/*
 * Counts references to a heap object that deletes itself, beside an independent removal mark.
 */
#include "storage/zuvRemoveLock.h"

zuvRemoveLock::zuvRemoveLock()
{
    removed.store(false);
    refCount.store(1);
}

zuvRemoveLock::~zuvRemoveLock() = default;

void zuvRemoveLock::acquire()
{
    refCount.fetch_add(1);
}

void zuvRemoveLock::release()
{
    // fetch_sub returns the count before the decrement, so 1 means none remain.
    if (refCount.fetch_sub(1) == 1)
        delete this;
}

void zuvRemoveLock::markRemoved()
{
    removed.store(true);
}

bool zuvRemoveLock::isRemoved() const
{
    return removed.load();
}

int zuvRemoveLock::getRefCount() const
{
    return refCount.load();
}
