/*
 * Holds the process-wide table of module names and turns JSON values into the text that goes to
 * the TQV.
 */
#include "engine/zuvCommonTypes.h"

const std::map<int, std::string> ZUV_MODULE_NAME_MAP = {
    {ZUV_MODULE_FIBRE_CHANNEL, "FibreChannelDevices"},
    {ZUV_MODULE_HOST, "HostOSInfo"},
    {ZUV_MODULE_STORAGE, "StorageControllers"},
    {ZUV_MODULE_ETHERNET, "EthernetDevices"},
    {ZUV_MODULE_NVME, "NVMeControllers"},
    {ZUV_MODULE_GPU, "GPUDevices"},
};

std::string zuvWriteCompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, value);
    // back() on an empty string is undefined, so emptiness is tested first.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}
