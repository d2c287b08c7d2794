#include "engine/zuvipmi.h"

namespace ipmi {

std::mutex IPMIUtils::mlock;

IPMIUtils::IPMIUtils() {}
IPMIUtils::~IPMIUtils() {}

bool IPMIUtils::execute(uchar, uchar, uchar, const uchar*, const uchar&, uchar*, const uchar&)
{
    return false;
}

int IPMIUtils::TQV_CLI_Exec(std::string, std::string, uchar*, uchar*) { return 0; }
int IPMIUtils::TQV_CLI_Cmd_Execution(std::string, std::string) { return 1; }
bool IPMIUtils::checkIPMIDBRequest() { return false; }
bool IPMIUtils::GetDeviceIdInfo(_GET_DEVICE_ID&) { return false; }
bool IPMIUtils::GetCapabilities(_GET_BMC_CAPABILITIES&) { return false; }
bool IPMIUtils::GetPartitionId(unsigned int) { return false; }
bool IPMIUtils::exchange(uchar, uchar, const uchar*, size_t, uchar*, size_t, size_t*)
{
    return false;
}
void IPMIUtils::closeDevice() {}

} // namespace ipmi
