#pragma once

#include <atomic>

// Removal mark and reference count at the root of every storage controller. The
// count starts at 1, the reference of the factory list that owns the controller;
// whoever releases the last reference deletes the object. Holds no mutex: a caller
// must have unlocked the object's own mutex before it releases a reference.
class zuvRemoveLock {
public:
    zuvRemoveLock();
    virtual ~zuvRemoveLock();
    zuvRemoveLock(const zuvRemoveLock&) = delete;
    zuvRemoveLock& operator=(const zuvRemoveLock&) = delete;

    // Takes one more reference; a removed object can still be acquired.
    void acquire();
    // Drops one reference; the call that drops the last one deletes the object.
    void release();
    void markRemoved();
    bool isRemoved() const;
    int getRefCount() const;

private:
    std::atomic<bool> removed;
    std::atomic<int> refCount;
};
