#pragma once

#include <time.h>

// The storage manager's refresh-and-poll schedule: the length of each timed wait and
// what is due after one. Times are whole seconds of the real-time clock.
struct zuvSasSchedule {
    long refreshSeconds; // the configured refresh interval
    long pollSeconds;    // the device poll period

    // gcd(refresh, poll): the longest wait that still meets both periods.
    long waitSeconds() const;
    // After a timed-out wait a build is due once the refresh interval has passed since
    // the last build; after any other wake-up only on request.
    bool buildDue(bool timedOut, time_t deadline, time_t lastRefresh, bool requested) const;
    // A poll is due only after a timed-out wait, once the poll period has passed.
    bool pollDue(bool timedOut, time_t deadline, time_t lastPoll) const;
};
