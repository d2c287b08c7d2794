#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "nic/NICPhysicalAdapter.h"

// Number of datagrams the link monitor queues between its two threads.
constexpr int MAX_EVENTS = 12;

// Listens to the kernel's link notifications on a netlink route socket and carries
// state changes of the Ethernet manager's ports into its records between builds. A
// producer thread receives the datagrams and queues them; a consumer thread drains the
// queue, keeps the link changes of ports the manager knows and writes their new state
// and health into the manager's record. Nothing starts it by itself.
//
// All state is class-wide and shared by the two threads under cmutex.
class NICEventMonitor {
public:
    // 0 when both threads run, -1 otherwise (nothing is left running then).
    static int startMonitoring();
    // 0 when both threads were stopped and joined, -1 when the producer could not be
    // woken (the threads are then not joined).
    static int stopMonitoring();
    // Queues one received datagram (length negative for a failed receive); a datagram
    // that is not queued is released at once.
    static void NICEventList(std::unique_ptr<char[]> buffer, int length);
    // The consumer's loop; returns only when a stop is requested.
    void consumeEventList();

    // Calls handle(interface index, flags) for each message of a datagram that is long
    // enough to hold a link message, in order; stops at the first message whose length
    // does not fit what remains.
    static void forEachLinkMessage(const char* data, int length,
                                   const std::function<void(int, unsigned)>& handle);

    static std::unique_ptr<char[]> eventArray[MAX_EVENTS];
    static int eventSize[MAX_EVENTS];
    // Filled slots, and the index of the next slot to fill.
    static int eventArrayIndex;
    // Guards the slots, their sizes, their count and the stop flags. Taken before the
    // Ethernet manager's mlock.
    static std::mutex cmutex;
    static std::condition_variable startconsumer;
    static std::condition_variable startproducer;
    static pthread_t netlinkThread;
    static pthread_t netlinkConsumerThread;
    static std::atomic<bool> stopNICEvnt;

private:
    // Carries one link message into the manager's record.
    static void handleLinkMessage(int index, unsigned flags);
    // Takes every queued buffer out of its slot and releases it. Caller holds cmutex.
    static void releaseQueued();
};

// The producer and the consumer threads.
void* startNetCheck(void* unused);
void* processNICEvents(void* unused);

// Stop request for the queueing.
extern std::atomic<bool> stopNICProducer;
// Read and write end of the producer's stop pipe; -1 while the monitor is stopped.
extern int pipefd[2];
// The adapter readers the consumer uses.
extern NICPhysicalAdapter nic;
// Directory of the interface links.
extern std::string networkPath;
