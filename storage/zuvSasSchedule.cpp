/*
 * Works out wait lengths and due times from two periods in seconds; 60 and 45 give waits of 15.
 */
#include "storage/zuvSasSchedule.h"

#include "hwaccess/storage_utils.h"

long zuvSasSchedule::waitSeconds() const
{
    long wait = compute_gcd(refreshSeconds, pollSeconds);
    return wait > 0 ? wait : pollSeconds;
}

bool zuvSasSchedule::buildDue(bool timedOut, time_t deadline, time_t lastRefresh,
                              bool requested) const
{
    if (requested)
        return true;
    // An interval of exactly refreshSeconds already counts as due.
    return timedOut && (deadline - lastRefresh) >= refreshSeconds;
}

bool zuvSasSchedule::pollDue(bool timedOut, time_t deadline, time_t lastPoll) const
{
    return timedOut && (deadline - lastPoll) >= pollSeconds;
}
