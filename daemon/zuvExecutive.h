#pragma once

// The daemon's start-up and shutdown announcements to the log and the TQV.
class zuvExecutive {
public:
    // Banner, event 434, and the warning when the configuration defaults apply.
    static void sendStartupNotification();
    // Stop message and event 435.
    static void sendShutdownNotification();
};

// The version text of the start-up banner.
extern const char* const version;
