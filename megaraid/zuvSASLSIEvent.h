#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "megaraid/storelib_abi.h"
#include "megaraid/zuvStoreLibInterface.h"

// One firmware event as the event analysis receives it: built on the library's event
// thread for one notification, valid only while the registered callback runs.
struct ZUV_SAS_EVENT_DETAIL {
    uint32_t eventCode = 0;
    // The notification's class plus 2: 0 debug, 1 progress, 2 info, 3 warning,
    // 4 critical, 5 fatal, 6 dead; 7 for a class outside them.
    uint32_t eventClass = 0;
    std::string eventType; // "PD_EVENT", "LD_EVENT" or "CTRL_EVENT"
    uint32_t controllerId = 0;
    std::string controllerSerial;
    std::string driveSerial;
    int32_t slot = -1;
    uint32_t newState = 0xFFFFFFFFu;
    std::string description;
    int32_t targetId = -1;
};

// Counts the notifications in flight so that withdrawing the registration can wait
// for them. The registration holds one reference of its own.
class zuvRemoveLockEx {
public:
    zuvRemoveLockEx();
    virtual ~zuvRemoveLockEx() {}

    // Takes a reference; false when removal has begun. The caller leaves either way.
    bool enter();
    // Drops a reference and wakes a drain when none is left.
    void leave();
    // Marks removal, drops the registration's reference and waits until no
    // notification is in flight. Only the first call drains.
    void drain();
    // After a completed drain, makes the lock take notifications again (a new
    // registration) and gives true; nothing otherwise.
    bool resetAfterDrain();
    // Undoes a reset whose registration failed: removal is marked again and the
    // registration's reference dropped, without waiting for notifications in flight.
    void restoreDrained();

    std::atomic<bool> removing;
    std::atomic<int32_t> refCount;
    pthread_cond_t removeCond = PTHREAD_COND_INITIALIZER;
    pthread_mutex_t removeMutex = PTHREAD_MUTEX_INITIALIZER;

private:
    std::atomic<bool> m_drained{false};
};

// The event registration with the vendor library: a second wrapper object, of the
// wrapper's layout, that starts the library and sends the registration commands.
class zuvSASLSIEvent : public zuvStoreLibInterface {
public:
    typedef void (*EventCallback)(ZUV_SAS_EVENT_DETAIL*);

    static zuvSASLSIEvent* getInstance();

    // Registers AENCallBack for every listed controller whose event log can be read,
    // and remembers callback; true on success.
    bool RegisterForAEN(EventCallback callback);
    // Waits for notifications in flight and withdraws the registration (3 attempts);
    // the status of the last attempt, or 0. Call it without holding any lock that
    // handling a notification takes.
    uint32_t UnregisterForAEN();
    uint32_t IssueEventSequenceInfo(_MR_EVT_LOG_INFO* info, int controllerId);
    uint32_t RegisterAENCall(_SL_REG_AEN_INPUT_T* input, _SL_REG_AEN_OUTPUT_T* output);

    // The callback AENCallBack hands events to; null until RegisterForAEN runs.
    static std::atomic<EventCallback> _zuvSASFunc;
    static zuvRemoveLockEx epRemoveLock;
    static std::atomic<zuvSASLSIEvent*> evtInstance;

private:
    zuvSASLSIEvent() = default;
};

// The function registered with the library; called on the library's thread for each
// notification. Returns the notification's status word.
uint32_t AENCallBack(_SL_EVENT_DETAIL_T* notification);
