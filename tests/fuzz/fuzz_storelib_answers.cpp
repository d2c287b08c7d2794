// Vendor library answers as the snapshot builds decode them. The input plays the
// library: for each command one status byte (odd: failure), a 16-bit little-endian
// length, then that many bytes copied into the answer buffer (never past it; the
// rest stays zero). An exhausted input fails every further command.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/Logger.h"
#include "megaraid/zuvStoreLibInterface.h"
#include "tests/support/testRoot.h"

namespace {

const uint8_t* g_data = nullptr;
size_t g_size = 0;
size_t g_off = 0;

uint32_t fuzzEntry(_SL_LIB_CMD_PARAM_T* p)
{
    if (g_size - g_off < 3)
        return SL_ERR_FAILED;
    uint8_t status = g_data[g_off];
    size_t want = g_data[g_off + 1] | (static_cast<size_t>(g_data[g_off + 2]) << 8);
    g_off += 3;
    if (status & 1)
        return SL_ERR_FAILED;
    void* dst = p->pData;
    size_t room = p->dataSize;
    if (p->cmdType == SL_CMD_TYPE_PASSTHRU) {
        DirectCmdFrame frame;
        memcpy(&frame, p->pData, sizeof(frame));
        dst = frame.pAnswer;
        room = frame.answerLength;
    }
    size_t take = want < room ? want : room;
    if (take > g_size - g_off)
        take = g_size - g_off;
    if (dst != nullptr && take > 0)
        memcpy(dst, g_data + g_off, take);
    g_off += take;
    return SL_SUCCESS;
}

class FuzzStoreLib : public zuvStoreLibInterface {};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static zuvtest::TestRoot root;
    root.write("/etc/config/kvo/zuv/zuv.conf",
               "{\"LoggingLevel\": \"Error\", \"EnableDebugLog\": \"false\","
               " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
               " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
    Logger::getInstance();
    zuvStoreLibInterface::pfnProcessLibCommandMR = fuzzEntry;
    zuvStoreLibInterface::pfnProcessLibCommand = fuzzEntry;
    zuvStoreLibInterface::initializeMRsuccessful = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_data = data;
    g_size = size;
    g_off = 0;
    FuzzStoreLib lib;
    lib.InitializeLibraryMR();
    lib.mergeControllerLists();
    lib.cacheBuild("All");
    for (const auto& ctrl : lib.getControllerCollection()) {
        if (ctrl.pciLocation.size() > 19 || ctrl.serialNo.size() > 30)
            __builtin_trap();
        for (const auto& pd : lib.getPDInventoryForCtrl(ctrl.ctrlId)) {
            if (pd.serialNo.size() > 32 || pd.model.size() > 16 || pd.firmwareRevision.size() > 4)
                __builtin_trap();
        }
        for (const auto& ld : lib.getLDInventoryForCtrl(ctrl.ctrlId)) {
            if (ld.durableName.size() != 32 || ld.pdSerials.size() > MR_MAX_PD_IN_LD)
                __builtin_trap();
        }
    }
    return 0;
}
