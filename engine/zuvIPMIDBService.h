#pragma once

#include <pthread.h>

// The door-bell monitor: every "IPMIDoorBellMonitorInterval" minutes it reads the
// TQV's door bell and asks the aggregator for a push when the text requests
// "WriteInventory".
class zuvIPMIDBService {
public:
    static zuvIPMIDBService* getInstance();

    // Creates the monitor thread.
    void startzuvIPMIDBService();
    // Ends the monitor thread and joins it.
    void stopzuvIPMIDBService();

    static void* startIPMIDBMonitor(void*);
    // The monitor loop.
    void startMonitoring();

    static pthread_t thread;
    static pthread_mutex_t cmutex;
    static pthread_cond_t cond;
    // The monitor must end (guarded by cmutex).
    static bool stopMoni;
    // A door-bell read is due (guarded by cmutex).
    static bool checkIPMIDevice;
};
