#pragma once

#include <map>
#include <string>

#include <json/json.h>

// Resource kinds served by the engine. The values are the module ids used in the
// configuration, the factory and the job manager's thread table.
enum MODULE_NAME {
    ZUV_MODULE_FIBRE_CHANNEL = 0,
    ZUV_MODULE_HOST = 1,
    ZUV_MODULE_STORAGE = 2,
    ZUV_MODULE_ETHERNET = 3,
    ZUV_MODULE_NVME = 4,
    ZUV_MODULE_GPU = 5,
};

// Module id -> module name ("HostOSInfo", ...). One definition for the whole process,
// built at load time and never changed.
extern const std::map<int, std::string> ZUV_MODULE_NAME_MAP;

// One-byte state code of an inventory record; index into zuvResourceStateMap.
enum ZUV_RESOURCE_STATE : unsigned char {
    ZUV_STATE_UNKNOWN = 0,
    ZUV_STATE_BYPASSED = 1,
    ZUV_STATE_CANCEL = 2,
    ZUV_STATE_CANCEL_RECOVERY = 3,
    ZUV_STATE_CREATED = 4,
    ZUV_STATE_DEGRADED = 5,
    ZUV_STATE_DELETED = 6,
    ZUV_STATE_DELETED_RECOVERY = 7,
    ZUV_STATE_DIAGNOSTIC_MODE = 8,
    ZUV_STATE_DOWN = 9,
    ZUV_STATE_ERROR = 10,
    ZUV_STATE_FAILED = 11,
    ZUV_STATE_LINKDOWN = 12,
    ZUV_STATE_LOOPBACK = 13,
    ZUV_STATE_OFFLINE = 14,
    ZUV_STATE_ONLINE = 15,
    ZUV_STATE_OPTIMAL = 16,
    ZUV_STATE_OTHER = 17,
    ZUV_STATE_PARTIALLY_DEGRADED = 18,
    ZUV_STATE_PREDICTIVE_FAILURE = 19,
    ZUV_STATE_REBUILD = 20,
    ZUV_STATE_RECOVERING = 21,
    ZUV_STATE_RECOVERY = 22,
    ZUV_STATE_RUNNING = 23,
    ZUV_STATE_UNCONFIGURED_BAD = 24,
};

// One-byte health code of an inventory record; index into zuvResourceHealthMap.
enum ZUV_RESOURCE_HEALTH : unsigned char {
    ZUV_HEALTH_UNKNOWN = 0,
    ZUV_HEALTH_CRITICAL = 1,
    ZUV_HEALTH_OK = 2,
    ZUV_HEALTH_WARNING = 3,
};

constexpr int kZuvResourceStateCount = 25;
constexpr int kZuvResourceHealthCount = 4;

// Display names indexed by code. Plain constant data, readable from any thread.
inline constexpr const char* zuvResourceStateMap[kZuvResourceStateCount] = {
    "Unknown",
    "Bypassed",
    "Cancel",
    "Cancel/Recovery",
    "Created",
    "Degraded",
    "Deleted",
    "Deleted/Recovery",
    "Diagnostic mode",
    "Down",
    "Error",
    "Failed",
    "Linkdown",
    "Loopback",
    "Offline",
    "Online",
    "Optimal",
    "Other",
    "Partially degraded",
    "Predictive failure",
    "Rebuild",
    "Recovering",
    "Recovery",
    "Running",
    "Unconfigured bad",
};

inline constexpr const char* zuvResourceHealthMap[kZuvResourceHealthCount] = {
    "Unknown",
    "Critical",
    "OK",
    "Warning",
};

// Writes a document as compact JSON (no indentation, members in sorted key order),
// without a trailing line feed: the form of every document sent to the TQV.
std::string zuvWriteCompactJson(const Json::Value& value);
