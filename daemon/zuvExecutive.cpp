/*
 * Announces the daemon's start and stop, each as a log line followed by an event passed to
 * zuvEventHandler. At start-up it also reports configuration problems, after the event has been
 * raised. Logging must be initialised before either announcement is made.
 */
#include "daemon/zuvExecutive.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvUtils.h"

const char* const version = "Version-2.0.0.0";

namespace {

constexpr const char* kTag = "ZUV_EXEC";
constexpr const char* kConfigPath = "/etc/config/kvo/zuv/zuv.conf";

// The event and its handler live only for this call; the two announcements differ only in the id
// they pass.
void raiseExecutiveEvent(int id)
{
    zuvEvent event(id, "NotApplicable", "ZUVExec", false, zuvUtils::getTime(), "Not available",
                   "ZUV");
    zuvEventHandler handler;
    handler.generateEvent(event);
}

// A mistake in the configuration is told in the log and on standard error, so that
// it is seen where the log goes nowhere a user looks.
void configurationWarning(const char* message)
{
    // The message goes through "%s" because warning texts may contain percent signs, which must
    // not be read as format directives.
    ZUV_LOG_WARNING(kTag, "%s", message);
    fprintf(stderr, "zuv: %s\n", message);
}

} // namespace

void zuvExecutive::sendStartupNotification()
{
    ZUV_LOG_ALWAYS(kTag, "[%ld] *** Started Zuvora (ZUV) - %s ***", static_cast<long>(getpid()),
                   version);
    raiseExecutiveEvent(434);
    zuvConfig* config = zuvConfig::getInstance();
    if (config->isDefaultSettingsApplied()) {
        // The finished text is 112 characters long, so it fits with room to spare; snprintf would
        // cut a longer one.
        char message[256];
        snprintf(message, sizeof(message),
                 "An error occurred in reading the configuration file %s. Resorting to default "
                 "settings.",
                 kConfigPath);
        configurationWarning(message);
    }
    for (const std::string& warning : config->getWarnings())
        configurationWarning(warning.c_str());
}

// The daemon calls this last, after its services have been told to stop.
void zuvExecutive::sendShutdownNotification()
{
    ZUV_LOG_INFO(kTag, "ZUVExecutive received shutdown notification. Stopping...");
    raiseExecutiveEvent(435);
}
