#pragma once

// One daemon per host: an exclusive lock on "/var/run/kvozuv.lock", taken before the
// daemon announces itself and held until the process ends, so that a crash frees it.
namespace zuvInstanceLock {

// The lock file, as the system sees it.
constexpr const char* kPath = "/var/run/kvozuv.lock";

// Takes the lock and writes this process's id into the file. False when another
// process holds it: the refusal is then on standard error and in the log. A lock file
// that cannot be opened or locked for another reason is logged, and the daemon runs
// without it.
bool acquire();

} // namespace zuvInstanceLock
