#include "daemon/zuvExecutive.h"

#include <unistd.h>

#include "engine/zuvEvent.h"
#include "engine/zuvEventHandler.h"
#include "foundation/Logger.h"
#include "foundation/zuvConfig.h"
#include "foundation/zuvUtils.h"

const char* const version = "Version-2.0.0.0";

namespace {

constexpr const char* kTag = "ZUV_EXEC";
constexpr const char* kConfigPath = "/etc/config/kvo/zuv/zuv.conf";

void raiseExecutiveEvent(int id)
{
    zuvEvent event(id, "NotApplicable", "ZUVExec", false, zuvUtils::getTime(), "Not available",
                   "ZUV");
    zuvEventHandler handler;
    handler.generateEvent(event);
}

} // namespace

void zuvExecutive::sendStartupNotification()
{
    ZUV_LOG_ALWAYS(kTag, "[%ld] *** Started Zuvora (ZUV) - %s ***", static_cast<long>(getpid()),
                   version);
    raiseExecutiveEvent(434);
    if (zuvConfig::getInstance()->isDefaultSettingsApplied())
        ZUV_LOG_WARNING(kTag,
                        "An error occurred in reading the configuration file %s. Resorting to "
                        "default settings.",
                        kConfigPath);
}

void zuvExecutive::sendShutdownNotification()
{
    ZUV_LOG_INFO(kTag, "ZUVExecutive received shutdown notification. Stopping...");
    raiseExecutiveEvent(435);
}
