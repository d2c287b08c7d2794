#pragma once

#include <pthread.h>

// Owns the resource-manager threads (one each for module ids 1, 2 and 3), starts and
// stops the request server for the daemon, and holds the configured fault injection
// that exercises the daemon's crash handler. Only the daemon's main thread calls it.
class zuvJobManager {
public:
    static zuvJobManager* getInstance();

    // Creates the three resource-manager threads; true when all were created.
    bool startResourceManagers();
    // Stops the enabled managers and joins the threads that were created.
    void stopResourceManagers();
    // Starts the request-server thread; always true.
    bool startZUVServer();
    // Stops and joins the request-server thread.
    void stopZUVServer();

    // Thread function of a resource-manager thread; id carries the module id.
    static void* initializeResourceManager(void* id);
    // "SimulateUnhandledException": 11 raises SIGSEGV, 6 throws an uncaught exception.
    void simulateUnhandledExceptions();

    // Creates a service thread with default attributes in which SIGTERM, SIGINT,
    // SIGPIPE and SIGHUP are blocked, so that the daemon's main thread takes them and
    // no transfer under way is broken by one. Returns pthread_create's result.
    static int createServiceThread(pthread_t* thread, void* (*start)(void*), void* arg);

    struct ThreadEntry {
        pthread_t handle;
        bool created;
    };
    // Indexed by module id; only the entries for 1, 2 and 3 are filled.
    static ThreadEntry threads[6];
};
