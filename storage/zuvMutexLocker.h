#pragma once

// Scoped lock over a controller's or factory's recursive mutex. A lock that fails
// throws std::system_error from the constructor, and the guard then holds nothing.

template <typename MutexType> class zuvMutexLocker {
public:
    explicit zuvMutexLocker(MutexType& m) : mutex(&m)
    {
        mutex->lock();
        locked = true;
    }
    ~zuvMutexLocker()
    {
        if (locked) {
            mutex->unlock();
            locked = false;
        }
    }
    zuvMutexLocker(const zuvMutexLocker&) = delete;
    zuvMutexLocker& operator=(const zuvMutexLocker&) = delete;
    zuvMutexLocker(zuvMutexLocker&&) = delete;
    zuvMutexLocker& operator=(zuvMutexLocker&&) = delete;

private:
    MutexType* const mutex;
    bool locked = false;
};
