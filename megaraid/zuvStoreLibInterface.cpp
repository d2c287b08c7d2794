/*
 * Loads the vendor's storage library at run time, sends it commands and keeps snapshots of the
 * controllers, drives and volumes it reports. zuvStoreInit comes first, as it finds the library's
 * entry point and initializes it. A command is then built by command(), addressed to the
 * controller at curCtrlIndex and sent through ProcessLibCommandCall. cacheBuild rebuilds the
 * snapshots under cache_lock, controllers before drives before volumes, since each step reads what
 * the one before it left. Readers get copies, and fall back to the previous snapshot under
 * m_prevLock when cache_lock stays busy.
 */
#include "megaraid/zuvStoreLibInterface.h"

#include <dlfcn.h>
#include <signal.h>
#include <time.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "foundation/Logger.h"
#include "foundation/zuvTestHook.h"

namespace {

constexpr const char* kTag = "LSI_INTERF";
constexpr const char* kLibraryName = "libstorelib.so";
// Device id in the upper 16 bits and vendor id in the lower: 0x005D and 0x1000.
// buildControllerInfo composes its value the same way.
constexpr uint32_t kMegaRaidChipset = 0x005D1000;
// Keeps the lower 24 bits of a controller id; the top byte is tested separately, and zero there
// selects the MegaRAID entry point.
constexpr uint32_t kCtrlIdMask = 0xFFFFFF;
constexpr int kDefaultBlockSize = 512;
constexpr uint64_t kMiB = 1048576;

// Installed for SIGCHLD by zuvStoreInit, where it replaces the process's handler. Unlike SIG_IGN,
// an empty handler leaves ended child processes to be waited for.
void sighdlr(int) {}

// Text of a fixed-width library field: up to the first NUL, never past the field.
std::string fieldText(const char* field, size_t width)
{
    return std::string(field, strnlen(field, width));
}

// Drops inner white space as well as the padding: "AB 12  " becomes "AB12".
std::string withoutSpace(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // The cast matters for bytes above 0x7F: isspace is undefined for a negative char other
        // than EOF.
        if (!std::isspace(static_cast<unsigned char>(c)))
            out.push_back(c);
    }
    return out;
}

// Bounds the loops over the library's fixed arrays: a reported 10 with a capacity of 8 gives 8 and
// a warning, so no loop reads past the end.
uint32_t clampCount(uint32_t count, uint32_t capacity, const char* what)
{
    if (count <= capacity)
        return count;
    ZUV_LOG_WARNING(kTag, "The library reported %u entries in its %s; reading the %u that fit.",
                    count, what, capacity);
    return capacity;
}

// Clearing the whole parameter leaves the ids and flags at 0 until the caller sets them. Only the
// address of data is stored, so the buffer has to outlive the command.
_SL_LIB_CMD_PARAM_T command(uint8_t type, uint8_t cmd, void* data, uint32_t size)
{
    _SL_LIB_CMD_PARAM_T param;
    memset(&param, 0, sizeof(param));
    param.cmdType = type;
    param.cmd = cmd;
    param.dataSize = size;
    param.pData = data;
    return param;
}

} // namespace

// The handle from dlopen; null before loading and again after an unload.
void* dllInstanceMR = nullptr;

// The entry point found by dlsym. zuvStoreInit also takes a non-null value as the sign that the
// start has already been tried.
SL_PROCESS_LIB_COMMAND zuvStoreLibInterface::pfnProcessLibCommandMR = nullptr;
// The pointer commands are sent through; ProcessLibCommandCall sets it to the MegaRAID one when
// the current controller's id calls for it.
SL_PROCESS_LIB_COMMAND zuvStoreLibInterface::pfnProcessLibCommand = nullptr;
uint32_t zuvStoreLibInterface::libMRPresent = 0;
// Set when the library cannot be loaded and not cleared here, so later starts return false without
// another dlopen.
bool zuvStoreLibInterface::doNotRetryLibLoad = false;
// Gates cacheBuild and answers repeated calls of zuvStoreInit.
uint32_t zuvStoreLibInterface::initializeMRsuccessful = 0;
// Filled by the library itself during initialization, so its count is not yet bounded; gCtrlList
// below is the bounded copy that other code walks.
CtrlListBlock zuvStoreLibInterface::gCtrlListMR{};
CtrlListBlock zuvStoreLibInterface::gCtrlList{};
// Held for a whole rebuild, library commands included. A rebuild takes m_prevLock inside it, so
// code holding m_prevLock must not ask for this one.
std::mutex zuvStoreLibInterface::cache_lock;

const std::map<uint8_t, std::string> zuvStoreLibInterface::BASIC_RAID_TYPES = {
    {0, "RAID0"}, {1, "RAID1"},       {3, "RAID3"},  {5, "RAID5"},
    {6, "RAID6"}, {15, "SingleDisk"}, {17, "PRL11"},
};
const std::map<uint8_t, std::string> zuvStoreLibInterface::HYBRID_RAID_TYPES = {
    {0, "RAID00"},  {1, "RAID01"},  {16, "RAID10"}, {17, "PRL11 with Spanning"},
    {80, "RAID50"}, {96, "RAID60"},
};

void zuvSleepMs(unsigned long milliseconds)
{
    // 2500 ms becomes 2 s and 500000000 ns; tv_nsec has to stay below one second.
    struct timespec left;
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>((milliseconds % 1000) * 1000000L);
    // An interrupted sleep writes the remaining time back into left, so the loop goes on with the
    // rest and a signal does not shorten the pause. Any other error ends it.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
    }
}

zuvStoreLibInterface* zuvStoreLibInterface::getInstance()
{
    static zuvStoreLibInterface* instance = new zuvStoreLibInterface();
    return instance;
}

// ---------------------------------------------------------------------------
// Library start and commands

bool zuvStoreLibInterface::zuvStoreInit()
{
    // Once the entry point is known, a call repeats nothing and reports only whether the
    // initialization succeeded.
    if (pfnProcessLibCommandMR != nullptr)
        return initializeMRsuccessful != 0;
    if (doNotRetryLibLoad)
        return false;

    // Emptied before loading, so that a failed start leaves no controllers listed.
    gCtrlListMR.count = 0;
    gCtrlListMR.simulation = 0;
    gCtrlList.count = 0;
    gCtrlList.simulation = 0;

    dllInstanceMR = dlopen(kLibraryName, RTLD_LAZY);
    if (dllInstanceMR == nullptr) {
        // Read at once, because a later dl call could replace or clear the message.
        const char* reason = dlerror();
        doNotRetryLibLoad = true;
        initializeMRsuccessful = 0;
        ZUV_LOG_ERROR(kTag, "Failed to load library for monitoring MegaRAID devices. If you need "
                            "ZUV to monitor this class of devices, then kindly remove and install "
                            "storelib package and restart zuv.service.");
        ZUV_LOG_DEBUG(kTag, "Error occurred while loading MegaRAID lib dlerror = %s",
                      reason ? reason : "");
        memset(&gCtrlListMR, 0, sizeof(gCtrlListMR));
        signal(SIGCHLD, sighdlr);
        return false;
    }
    libMRPresent = 1;
    ZUV_LOG_DEBUG(kTag, "Library loaded for MegaRAID SAS Controller.");

    pfnProcessLibCommandMR =
        reinterpret_cast<SL_PROCESS_LIB_COMMAND>(dlsym(dllInstanceMR, "ProcessLibCommand"));
    if (pfnProcessLibCommandMR == nullptr) {
        ZUV_LOG_DEBUG(kTag, "Unable to get Entry Point function address Exiting.");
        return false;
    }

    // Set by hand, because with gCtrlList still empty ProcessLibCommandCall may find no current
    // controller to choose an entry point by.
    pfnProcessLibCommand = pfnProcessLibCommandMR;
    memset(&gCtrlListMR, 0, sizeof(gCtrlListMR));
    signal(SIGCHLD, sighdlr);

    ZUV_LOG_DEBUG(kTag, "Initializing library for MegaRAID SAS Controller...");
    // Raised before the command and taken back if it fails.
    initializeMRsuccessful = 1;
    if (InitializeLibraryMR() != SL_SUCCESS) {
        ZUV_LOG_ERROR(kTag, "InitLib failed for MegaRAID SAS Controller!!");
        initializeMRsuccessful = 0;
        return false;
    }
    if (gCtrlListMR.simulation == 1)
        ZUV_LOG_WARNING(kTag, "MegaRAID SAS Controller is running under Simulation Mode.");

    // Has to follow the initialization, which is what fills gCtrlListMR.
    mergeControllerLists();
    // The start counts as failed without controllers, but initializeMRsuccessful stays 1, so
    // cacheBuild may still ask the library for its list.
    if (gCtrlList.count == 0) {
        ZUV_LOG_WARNING(kTag, "No LSI MR controllers found");
        return false;
    }
    aenRegistered = 0;
    memset(&aenRegOutput, 0, sizeof(aenRegOutput));
    return true;
}

bool zuvStoreLibInterface::currentCtrlId(uint32_t& id) const
{
    // After the first getCtrlList its list is the only source, even if it came back empty; before
    // that, the list from the library's start is used. Either way id gets the full value with its
    // top byte, and is left alone when the index names no controller.
    if (m_listUsed) {
        auto it = m_listedIds.find(curCtrlIndex);
        if (it == m_listedIds.end())
            return false;
        id = it->second;
        return true;
    }
    if (curCtrlIndex >= gCtrlList.count || curCtrlIndex >= SL_MAX_CONTROLLERS)
        return false;
    id = gCtrlList.ctrlId[curCtrlIndex];
    return true;
}

uint32_t zuvStoreLibInterface::ProcessLibCommandCall(_SL_LIB_CMD_PARAM_T* param)
{
    uint32_t id = 0;
    // A top byte of zero means a MegaRAID controller. Without a current controller the pointer
    // stays as it was last set, which is how system commands get through.
    if (currentCtrlId(id) && (id >> 24) == 0)
        pfnProcessLibCommand = pfnProcessLibCommandMR;
    if (pfnProcessLibCommand == nullptr)
        return SL_ERR_INIT_NOT_DONE;
    return pfnProcessLibCommand(param);
}

uint32_t zuvStoreLibInterface::InitializeLibraryMR()
{
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_SYSTEM, SL_CMD_SYSTEM_INIT_LIB, &gCtrlListMR, sizeof(gCtrlListMR));
    param.cmdFlags = 1;
    uint32_t status = ProcessLibCommandCall(&param);
    switch (status) {
    case SL_SUCCESS:
        ZUV_LOG_DEBUG(kTag, "InitializeLibraryMR successful");
        break;
    case SL_ERR_FAILED:
        ZUV_LOG_DEBUG(kTag, "InitializeLibraryMR failed _FAILED");
        break;
    case SL_ERR_LIBSYSFS_NOT_PRESENT:
        ZUV_LOG_DEBUG(kTag, "InitializeLibraryMR failed:LIBSYSFS_NOT_PRESENT");
        break;
    case SL_ERR_ACCESS_LEVEL:
        ZUV_LOG_DEBUG(kTag, "User Access level incorrect, administrator privilege required");
        break;
    case SL_ERR_NOT_PRESENT:
        ZUV_LOG_DEBUG(kTag, "InitializeLibraryMR failed _NOT_PRESENT");
        break;
    default:
        break;
    }
    return status;
}

void zuvStoreLibInterface::mergeControllerLists()
{
    memset(&gCtrlList, 0, sizeof(gCtrlList));
    // Once clamped, the count fits the 16-bit field and the copy loop stays inside both arrays.
    uint32_t count = clampCount(gCtrlListMR.count, SL_MAX_CONTROLLERS, "controller list");
    gCtrlList.count = static_cast<uint16_t>(count);
    for (uint32_t i = 0; i < count; i++)
        gCtrlList.ctrlId[i] = gCtrlListMR.ctrlId[i];
}

// Sends a command of the current controller; a command for no listed controller
// is not sent.
#define ZUV_CURRENT_CTRL_OR_FAIL(param) \
    do {                                \
        uint32_t zuvId_ = 0;            \
        if (!currentCtrlId(zuvId_))     \
            return SL_ERR_INVALID_CTRL; \
        (param).ctrlId = zuvId_;        \
    } while (0)

uint32_t zuvStoreLibInterface::getCtrlInfoFunc(_MR_CTRL_INFO* info)
{
    memset(info, 0, sizeof(*info));
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_CTRL, SL_CMD_CTRL_GET_INFO, info, sizeof(*info));
    // Returns SL_ERR_INVALID_CTRL from this function when no controller is current; the caller
    // then finds info zeroed.
    ZUV_CURRENT_CTRL_OR_FAIL(param);
    return ProcessLibCommandCall(&param);
}

std::string zuvStoreLibInterface::getCtrlPCILoc()
{
    PciInfoBlock pci;
    memset(&pci, 0, sizeof(pci));
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_CTRL, SL_CMD_CTRL_GET_PCI_INFO, &pci, sizeof(pci));
    uint32_t id = 0;
    if (!currentCtrlId(id))
        return "";
    param.ctrlId = id;
    if (ProcessLibCommandCall(&param) != SL_SUCCESS)
        return "";
    char text[20];
    // Domain 0, bus 3, device 0 and function 0 give "0000:03:00.0". getControllerID compares this
    // text exactly, so a changed format has to be changed in its callers too.
    snprintf(text, sizeof(text), "%.04x:%.02x:%.02x.%.01x", pci.domain, pci.busNumber,
             pci.deviceNumber, pci.functionNumber);
    return text;
}

uint32_t zuvStoreLibInterface::GetMFCMFG(_MR_MFC_MFG* mfg, uint8_t mboxByte)
{
    memset(mfg, 0, sizeof(*mfg));
    // A direct command has two layers: the parameter points to the frame and carries the frame's
    // size, while the frame names the buffer and length for the answer. Both must live until the
    // call returns.
    DirectCmdFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.answerLength = sizeof(*mfg);
    frame.opcode = MR_DCMD_MFC_MFG_GET;
    frame.dir = 2;
    frame.mbox[0] = mboxByte;
    frame.pAnswer = mfg;
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_PASSTHRU, SL_CMD_PASSTHRU_DCMD, &frame, sizeof(frame));
    ZUV_CURRENT_CTRL_OR_FAIL(param);
    return ProcessLibCommandCall(&param);
}

// The buffer must have room for MR_SAFEID_SIZE bytes, which are cleared and then offered to the
// library.
uint32_t zuvStoreLibInterface::getCtrlSafeID(char* buffer)
{
    memset(buffer, 0, MR_SAFEID_SIZE);
    DirectCmdFrame frame;
    memset(&frame, 0, sizeof(frame));
    frame.answerLength = MR_SAFEID_SIZE;
    frame.opcode = MR_DCMD_SAFEID_GET;
    frame.dir = 2;
    frame.pAnswer = buffer;
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_PASSTHRU, SL_CMD_PASSTHRU_DCMD, &frame, sizeof(frame));
    ZUV_CURRENT_CTRL_OR_FAIL(param);
    return ProcessLibCommandCall(&param);
}

std::string zuvStoreLibInterface::getControllerSerialNo()
{
    uint32_t id = 0;
    if (!currentCtrlId(id) || (id >> 24) != 0)
        return "";
    char safeId[MR_SAFEID_SIZE];
    // Only the success of this command counts; its answer is not used. If it fails, the board
    // serial is not asked for and the result is empty.
    if (getCtrlSafeID(safeId) != SL_SUCCESS)
        return "";
    _MR_MFC_MFG mfg;
    if (GetMFCMFG(&mfg, 0) != SL_SUCCESS)
        return "";
    return fieldText(mfg.boardSerial, sizeof(mfg.boardSerial));
}

std::string zuvStoreLibInterface::getCtrlFWVersion()
{
    // Kept on the heap rather than the stack, and released on both ways out.
    std::unique_ptr<_MR_CTRL_INFO> info(new _MR_CTRL_INFO);
    if (getCtrlInfoFunc(info.get()) != SL_SUCCESS)
        return "";
    return fieldText(info->firmwareVersion, sizeof(info->firmwareVersion));
}

uint32_t zuvStoreLibInterface::GetPDListFunc(_MR_PD_LIST* list, uint32_t size)
{
    // size is both the number of bytes cleared and the room announced to the library, so it must
    // not exceed the memory behind list.
    memset(list, 0, size);
    _SL_LIB_CMD_PARAM_T param = command(SL_CMD_TYPE_CTRL, SL_CMD_CTRL_GET_PD_LIST, list, size);
    uint32_t id = 0;
    uint32_t status = SL_ERR_INVALID_CTRL;
    if (currentCtrlId(id)) {
        param.ctrlId = id;
        status = ProcessLibCommandCall(&param);
    }
    if (status == SL_ERR_INVALID_CTRL)
        ZUV_LOG_DEBUG(kTag, "Unable to fetch PD list: Invalid Controller ID");
    else if (status != SL_SUCCESS)
        ZUV_LOG_DEBUG(kTag, "Unable to fetch PD list");
    return status;
}

uint32_t zuvStoreLibInterface::FirePDInfo(_MR_PD_INFO* info, uint16_t deviceId)
{
    // Cleared before the current controller is checked, so even a command that was never sent
    // leaves zeros; GetUserDataBlockSizeOfPdInLD relies on that.
    memset(info, 0, sizeof(*info));
    _SL_LIB_CMD_PARAM_T param = command(SL_CMD_TYPE_PD, SL_CMD_PD_GET_INFO, info, sizeof(*info));
    ZUV_CURRENT_CTRL_OR_FAIL(param);
    param.pdDeviceId = deviceId;
    return ProcessLibCommandCall(&param);
}

uint32_t zuvStoreLibInterface::PDInfo(_MR_PD_INFO* info, uint16_t deviceId)
{
    return FirePDInfo(info, deviceId);
}

uint32_t zuvStoreLibInterface::FireLDInfo(_MR_LD_INFO* info, uint8_t targetId)
{
    memset(info, 0, sizeof(*info));
    _SL_LIB_CMD_PARAM_T param = command(SL_CMD_TYPE_LD, SL_CMD_LD_GET_INFO, info, sizeof(*info));
    ZUV_CURRENT_CTRL_OR_FAIL(param);
    param.ldTargetId = targetId;
    return ProcessLibCommandCall(&param);
}

uint32_t zuvStoreLibInterface::GetEnclListFunc(_MR_ENCL_LIST* list)
{
    memset(list, 0, sizeof(*list));
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_CTRL, SL_CMD_CTRL_GET_ENCL_LIST, list, sizeof(*list));
    ZUV_CURRENT_CTRL_OR_FAIL(param);
    return ProcessLibCommandCall(&param);
}

uint32_t zuvStoreLibInterface::UnInitializeLibrary()
{
    // Needs no controller id, but does need pfnProcessLibCommand to point to the library that is
    // to be closed.
    _SL_LIB_CMD_PARAM_T param = command(SL_CMD_TYPE_SYSTEM, SL_CMD_SYSTEM_EXIT_LIB, nullptr, 0);
    uint32_t status = ProcessLibCommandCall(&param);
    if (status == SL_SUCCESS)
        ZUV_LOG_DEBUG(kTag, "UnInitializeLibrary successful");
    else
        ZUV_LOG_DEBUG(kTag, "UnInitializeLibrary failed");
    return status;
}

void zuvStoreLibInterface::unloadDLL(int kind)
{
    // From here on no controller is current, so commands that need one are refused. This happens
    // for every kind, while only 0 and 255 unload the library.
    curCtrlIndex = kNoController;
    if (libMRPresent && (kind == 0 || kind == 255)) {
        ZUV_LOG_DEBUG(kTag, "UnInitializing library for MegaRAID SAS Controller.");
        pfnProcessLibCommand = pfnProcessLibCommandMR;
        // The exit command has to run before dlclose, since its code lives in the library. The
        // library is closed even if the command fails.
        if (UnInitializeLibrary() != SL_SUCCESS)
            ZUV_LOG_DEBUG(kTag, "ExitLib failed for MegaRAID SAS Controller");
        if (dllInstanceMR != nullptr)
            dlclose(dllInstanceMR);
        dllInstanceMR = nullptr;
        // Makes a repeated unload do nothing.
        libMRPresent = 0;
    }
}

void zuvStoreLibInterface::unloadDLLs()
{
    // Does the same as unloadDLL for kind 0, except that the current controller stays selected.
    if (libMRPresent) {
        ZUV_LOG_DEBUG(kTag, "UnInitializing library for MegaRAID SAS Controller.");
        pfnProcessLibCommand = pfnProcessLibCommandMR;
        if (UnInitializeLibrary() != SL_SUCCESS)
            ZUV_LOG_ERROR(kTag, "ExitLib failed for MegaRAID SAS Controller!");
        if (dllInstanceMR != nullptr)
            dlclose(dllInstanceMR);
        dllInstanceMR = nullptr;
        libMRPresent = 0;
    }
}

// ---------------------------------------------------------------------------
// Snapshots

void zuvStoreLibInterface::cacheBuild(std::string scope)
{
    ZUV_LOG_DEBUG(kTag, "zuvStoreLibInterface::cacheBuild()");
    if (initializeMRsuccessful == 0) {
        ZUV_LOG_DEBUG(kTag, "MR library was not initialized hence cancelling cache build");
        return;
    }
    {
        // Held until the rebuild is done, so readers never see a half-built snapshot.
        std::lock_guard<std::mutex> guard(cache_lock);
        if (scope == "All" || scope == "ALL_EVENT") {
            // The order matters: this call fills ctrlIndexMap, which the next two walk, and the
            // volumes take their drives' serial numbers from pdInfoMap.
            buildControllerInfo();
            buildPDInfo();
            buildLDInfo();
        } else {
            // A narrower scope reuses the controller map of the last controller rebuild; if there
            // was none, the map is empty and no drives or volumes are found. An unknown scope
            // rebuilds nothing.
            if (scope == "PD_EVENT")
                buildPDInfo();
            if (scope == "LD_EVENT")
                buildLDInfo();
            if (scope == "CTRL_EVENT")
                buildControllerInfo();
        }
    }
    ZUV_LOG_DEBUG(kTag, "zuvStoreLibInterface::cacheBuild() complete");
}

std::map<uint32_t, uint32_t> zuvStoreLibInterface::getCtrlList()
{
    ctrlIndexMap.clear();
    m_listedIds.clear();
    // Set before the command, so that if it fails currentCtrlId finds an empty list instead of
    // going back to the one from the start.
    m_listUsed = true;
    CtrlListBlock list;
    memset(&list, 0, sizeof(list));
    _SL_LIB_CMD_PARAM_T param =
        command(SL_CMD_TYPE_SYSTEM, SL_CMD_SYSTEM_GET_CTRL_LIST, &list, sizeof(list));
    if (ProcessLibCommandCall(&param) != SL_SUCCESS)
        return ctrlIndexMap;
    uint32_t count = clampCount(list.count, SL_MAX_CONTROLLERS, "controller list");
    for (uint32_t i = 0; i < count; i++) {
        // An id of 0x01000002 is listed as 2 here, the key of the snapshots, while m_listedIds
        // keeps the full value for addressing commands.
        ctrlIndexMap[i] = list.ctrlId[i] & kCtrlIdMask;
        m_listedIds[i] = list.ctrlId[i];
    }
    return ctrlIndexMap;
}

void zuvStoreLibInterface::buildControllerInfo()
{
    // An empty list is not saved, so a rebuild that found nothing does not wipe out the last list
    // that had controllers.
    if (!ctrlInfoList.empty()) {
        std::lock_guard<std::mutex> guard(m_prevLock);
        prevCtrlInfoList = ctrlInfoList;
    }
    ctrlInfoList.clear();
    getCtrlList();
    ZUV_LOG_DEBUG(kTag, "Total controllers found: %zu", ctrlIndexMap.size());

    std::unique_ptr<_MR_CTRL_INFO> info(new _MR_CTRL_INFO);
    for (const auto& entry : ctrlIndexMap) {
        // The helpers below take no controller argument; they address whichever one this index
        // selects.
        curCtrlIndex = entry.first;
        CTRL_INFO record;
        record.ctrlId = entry.second;
        record.serialNo = getControllerSerialNo();
        record.interfaceType = "SAS/SATA";
        if (getCtrlInfoFunc(info.get()) != SL_SUCCESS) {
            // A controller that does not answer stays in the list with its id and serial number,
            // so look-ups by id still find it.
            ctrlInfoList.push_back(record);
            continue;
        }
        record.firmwareVersion = fieldText(info->firmwareVersion, sizeof(info->firmwareVersion));
        // Device 0x005D with vendor 0x1000 gives 0x005D1000, the one value accepted below.
        record.chipsetId = (static_cast<uint32_t>(info->deviceId) << 16) | info->vendorId;
        if (record.chipsetId != kMegaRaidChipset) {
            ZUV_LOG_INFO(kTag,
                         "Skipping the controller as vendorID is incorrect.vendorID= \t\t\t\t   "
                         "0x%X,chipsetID= 0x%08X",
                         info->vendorId, record.chipsetId);
            // Leaves out only the controller record; the id stays in ctrlIndexMap, so its drives
            // and volumes are still collected.
            continue;
        }
        record.boardId = (static_cast<uint32_t>(info->subDeviceId) << 16) | info->subVendorId;
        record.pciLocation = getCtrlPCILoc();
        ctrlInfoList.push_back(record);
    }
}

void zuvStoreLibInterface::buildPDInfo()
{
    {
        // Readers of the previous snapshot hold only this lock, so the copy is made under it.
        // Unlike the controller list, an empty map is saved too.
        std::lock_guard<std::mutex> guard(m_prevLock);
        prevPdInfoMap = pdInfoMap;
    }
    pdInfoMap.clear();

    _MR_PD_INFO info;
    for (const auto& entry : ctrlIndexMap) {
        curCtrlIndex = entry.first;
        std::unique_ptr<_MR_PD_LIST> list(new _MR_PD_LIST);
        std::vector<PD_INFO> drives;
        if (GetPDListFunc(list.get(), sizeof(_MR_PD_LIST)) != SL_SUCCESS) {
            // A controller whose list cannot be read gets an empty entry, and the loop goes on
            // with the others.
            pdInfoMap[entry.second] = drives;
            continue;
        }
        ZUV_LOG_DEBUG(kTag, "Number of PD found %d", static_cast<int>(list->count));
        uint32_t count = clampCount(list->count, MR_MAX_PD_LIST_ENTRIES, "drive list");
        for (uint32_t i = 0; i < count; i++) {
            uint16_t deviceId = list->addr[i].deviceId;
            // A drive that cannot be queried or is marked as not supported is left out, so the
            // vector may be shorter than the reported count.
            if (FirePDInfo(&info, deviceId) != SL_SUCCESS || info.notSupported != 0)
                continue;
            PD_INFO pd;
            // Events and volumes carry this same text without white space, so serial numbers from
            // elsewhere must be stripped before they are compared with it.
            pd.serialNo = withoutSpace(fieldText(info.serial, sizeof(info.serial)));
            pd.model = withoutSpace(fieldText(info.model, sizeof(info.model)));
            pd.sizeInBytes = info.blocks * static_cast<uint64_t>(info.blockSize);
            // The kind is in the bits above the lowest four: 0x20 gives 2, "SAS".
            switch (info.interfaceKind >> 4) {
            case 1:
                pd.interfaceType = "Prallel SCSI";
                break;
            case 2:
                pd.interfaceType = "SAS";
                break;
            case 3:
                pd.interfaceType = "SATA";
                break;
            case 4:
                pd.interfaceType = "FC";
                break;
            default:
                pd.interfaceType = "Unknown";
                break;
            }
            pd.mediaType = info.mediaType != 0 ? "SSD" : "HDD";
            pd.firmwareRevision = fieldText(info.revision, sizeof(info.revision));
            pd.slotNumber = info.slotNumber;
            pd.firmwareState = getFWStateString(info.fwState);
            pd.health = getHealth(info.fwState);
            // The key by which AENCallBack and getPDInLD find the drive again.
            pd.deviceId = deviceId;
            drives.push_back(pd);
        }
        pdInfoMap[entry.second] = drives;
    }
}

void zuvStoreLibInterface::buildLDInfo()
{
    {
        std::lock_guard<std::mutex> guard(m_prevLock);
        prevLdInfoMap = ldInfoMap;
    }
    ldInfoMap.clear();
    ZUV_LOG_DEBUG(kTag, "Entering buildLDInfo");

    std::unique_ptr<LdListBlock> list(new LdListBlock);
    _MR_LD_INFO info;
    for (const auto& entry : ctrlIndexMap) {
        curCtrlIndex = entry.first;
        // One buffer serves all controllers, so it is cleared of the previous one's volumes.
        memset(list.get(), 0, sizeof(LdListBlock));
        _SL_LIB_CMD_PARAM_T param =
            command(SL_CMD_TYPE_CTRL, SL_CMD_CTRL_GET_LD_LIST, list.get(), sizeof(LdListBlock));
        uint32_t id = 0;
        uint32_t status = SL_ERR_INVALID_CTRL;
        if (currentCtrlId(id)) {
            param.ctrlId = id;
            status = ProcessLibCommandCall(&param);
        }
        if (status != SL_SUCCESS) {
            ZUV_LOG_ERROR(kTag,
                          "An Error occurred in gathering list of logical drives from storelib "
                          "library");
            // Ends the whole rebuild: controllers already done keep their new entries, while this
            // one and those after it have none until a later rebuild.
            return;
        }
        ZUV_LOG_DEBUG(kTag, "# of Logical Drives : %d", static_cast<int>(list->count));
        uint32_t count = clampCount(list->count, MR_MAX_LD_LIST_ENTRIES, "volume list");
        std::vector<LD_INFO> volumes;
        for (uint32_t i = 0; i < count; i++) {
            uint8_t targetId = list->ld[i].targetId;
            status = FireLDInfo(&info, targetId);
            if (status != SL_SUCCESS) {
                ZUV_LOG_WARNING(kTag,
                                "CtrlId [%d]: FireLDInfo failed: (rval=[0x%x], targetId=[0x%x], "
                                "i=[%u], LD count=[%u])",
                                static_cast<int>(id), status, targetId, i, count);
                // The volumes gathered for this controller are dropped, because they enter
                // ldInfoMap only after its loop is complete.
                return;
            }
            LD_INFO ld;
            ld.targetId = info.targetId;
            static const char kHex[] = "0123456789abcdef";
            for (uint8_t byte : info.guid) {
                // Two digits per byte, upper half first: 0x6A becomes "6a".
                ld.durableName.push_back(kHex[byte >> 4]);
                ld.durableName.push_back(kHex[byte & 0x0F]);
            }
            ld.raidLevel = getRAIDLevelString(info.primaryRaidLevel, info.raidLevelQualifier,
                                              info.secondaryRaidLevel, info.spanDepth);
            uint64_t blockSize = static_cast<uint64_t>(GetUserDataBlockSizeOfPdInLD(targetId));
            // The integer division rounds down to whole MiB: 5000 blocks of 512 bytes are 2560000
            // bytes, which become 2097152.
            ld.sizeInBytes = (info.blocks * blockSize) / kMiB * kMiB;
            ld.state = getLDStateString(info.state);
            ld.health = getLDHealth(info.state);
            // Reads pdInfoMap, so the serial numbers are as recent as the last drive rebuild.
            ld.pdSerials = getPDInLD(targetId);
            volumes.push_back(ld);
        }
        ldInfoMap[entry.second] = volumes;
    }
}

int zuvStoreLibInterface::GetUserDataBlockSizeOfPdInLD(int targetId)
{
    LdPdMapBlock map;
    memset(&map, 0, sizeof(map));
    _SL_LIB_CMD_PARAM_T param = command(SL_CMD_TYPE_LD, SL_CMD_LD_GET_PD_MAP, &map, sizeof(map));
    uint32_t id = 0;
    if (!currentCtrlId(id))
        return kDefaultBlockSize;
    param.ctrlId = id;
    param.ldTargetId = static_cast<uint8_t>(targetId);
    if (ProcessLibCommandCall(&param) != SL_SUCCESS)
        return kDefaultBlockSize;
    _MR_PD_INFO info;
    // Takes the volume's first drive to stand for all of them. The status needs no check:
    // FirePDInfo clears info first, so if nothing is filled in, the block size is 0 and the
    // default of 512 applies.
    FirePDInfo(&info, map.deviceId[0]);
    return info.blockSize != 0 ? info.blockSize : kDefaultBlockSize;
}

std::vector<std::string> zuvStoreLibInterface::getPDInLD(uint8_t targetId)
{
    std::vector<std::string> serials;
    LdPdMapBlock map;
    memset(&map, 0, sizeof(map));
    _SL_LIB_CMD_PARAM_T param = command(SL_CMD_TYPE_LD, SL_CMD_LD_GET_PD_MAP, &map, sizeof(map));
    uint32_t id = 0;
    if (!currentCtrlId(id))
        return serials;
    param.ctrlId = id;
    param.ldTargetId = targetId;
    if (ProcessLibCommandCall(&param) != SL_SUCCESS)
        return serials;

    // Goes from list index to masked id, the key of pdInfoMap. The map is read directly because
    // cacheBuild already holds cache_lock here; getPDInventoryForCtrl would try to take it a
    // second time.
    auto ctrl = ctrlIndexMap.find(curCtrlIndex);
    if (ctrl == ctrlIndexMap.end())
        return serials;
    auto drives = pdInfoMap.find(ctrl->second);
    if (drives == pdInfoMap.end())
        return serials;
    uint32_t count = clampCount(map.count, MR_MAX_PD_IN_LD, "volume-to-drive map");
    for (uint32_t i = 0; i < count; i++) {
        for (const PD_INFO& pd : drives->second) {
            // The result follows the order of the volume's map; a drive missing from the snapshot
            // is passed over, so there may be fewer serial numbers than drives.
            if (pd.deviceId == map.deviceId[i]) {
                serials.push_back(pd.serialNo);
                break;
            }
        }
    }
    return serials;
}

bool zuvStoreLibInterface::takeLock()
{
    // Gives up after three tries, with a pause after each, the last included. After true the
    // caller owns cache_lock and has to unlock it.
    for (int attempt = 0; attempt < 3; attempt++) {
        if (cache_lock.try_lock())
            return true;
        zuvSleepMs(
            static_cast<unsigned long>(zuvTestHook::scaled(std::chrono::seconds(2)).count()));
    }
    ZUV_LOG_WARNING(kTag, "Failed to acquire lock.");
    return false;
}

std::vector<zuvStoreLibInterface::CTRL_INFO> zuvStoreLibInterface::getControllerCollection()
{
    if (takeLock()) {
        // Copied while the lock is held, so the caller's list does not change under a later
        // rebuild.
        std::vector<CTRL_INFO> copy = ctrlInfoList;
        cache_lock.unlock();
        return copy;
    }
    // A rebuild is probably still running, so the list it saved at its start is returned; that
    // list is empty until a rebuild has saved one.
    std::lock_guard<std::mutex> guard(m_prevLock);
    return prevCtrlInfoList;
}

namespace {

// The record of one controller in a snapshot list, or one that names no controller.
zuvStoreLibInterface::CTRL_INFO findController(
    const std::vector<zuvStoreLibInterface::CTRL_INFO>& list, uint32_t ctrlId)
{
    for (const zuvStoreLibInterface::CTRL_INFO& ctrl : list) {
        if (ctrl.ctrlId == ctrlId)
            return ctrl;
    }
    zuvStoreLibInterface::CTRL_INFO none;
    // Callers recognize a miss by this id, as AENCallBack does before it uses the serial number.
    none.ctrlId = zuvStoreLibInterface::kNoController;
    return none;
}

// One controller's list of a snapshot map, copied alone.
template <typename Info>
std::vector<Info> listOf(const std::map<uint32_t, std::vector<Info>>& map, uint32_t ctrlId)
{
    // An unknown controller and one without entries both give an empty vector.
    auto it = map.find(ctrlId);
    return it == map.end() ? std::vector<Info>() : it->second;
}

} // namespace

// The look-ups below copy only what they return, under the same lock as the
// whole collections.
zuvStoreLibInterface::CTRL_INFO zuvStoreLibInterface::getControllerInventory(uint32_t ctrlId)
{
    if (takeLock()) {
        CTRL_INFO found = findController(ctrlInfoList, ctrlId);
        cache_lock.unlock();
        return found;
    }
    // The same fallback as in getControllerCollection: older data rather than none.
    std::lock_guard<std::mutex> guard(m_prevLock);
    return findController(prevCtrlInfoList, ctrlId);
}

std::vector<zuvStoreLibInterface::PD_INFO>
zuvStoreLibInterface::getPDInventoryForCtrl(uint32_t ctrlId)
{
    if (takeLock()) {
        std::vector<PD_INFO> found = listOf(pdInfoMap, ctrlId);
        cache_lock.unlock();
        return found;
    }
    std::lock_guard<std::mutex> guard(m_prevLock);
    return listOf(prevPdInfoMap, ctrlId);
}

std::vector<zuvStoreLibInterface::LD_INFO>
zuvStoreLibInterface::getLDInventoryForCtrl(uint32_t ctrlId)
{
    if (takeLock()) {
        std::vector<LD_INFO> found = listOf(ldInfoMap, ctrlId);
        cache_lock.unlock();
        return found;
    }
    std::lock_guard<std::mutex> guard(m_prevLock);
    return listOf(prevLdInfoMap, ctrlId);
}

uint32_t zuvStoreLibInterface::getControllerID(std::string pciLocation)
{
    // The loop keeps the returned copy alive, and no lock is held while it runs. The first exact
    // match wins.
    for (const CTRL_INFO& ctrl : getControllerCollection()) {
        if (ctrl.pciLocation == pciLocation)
            return ctrl.ctrlId;
    }
    return kNoController;
}

// ---------------------------------------------------------------------------
// Value mappings

std::string zuvStoreLibInterface::getFWStateString(uint16_t fwState)
{
    // getHealth sorts the same codes, so a code added here has to be added there too; otherwise it
    // would have a name but the health value of an unknown state.
    switch (fwState) {
    case 0x00:
    case 0x02:
    case 0x18:
    case 0x20:
    case 0x40:
        return "Online";
    case 0x01:
        return "Unconfigured bad";
    case 0x10:
        return "Offline";
    case 0x11:
        return "Failed";
    case 0x14:
        return "Rebuild";
    default:
        return "Unknown";
    }
}

uint32_t zuvStoreLibInterface::getHealth(uint16_t fwState)
{
    // A rebuilding drive, 0x14, counts as 1 just like an online one; the bad, offline and failed
    // states give 4, and codes without a name give 3.
    switch (fwState) {
    case 0x00:
    case 0x02:
    case 0x14:
    case 0x18:
    case 0x20:
    case 0x40:
        return 1;
    case 0x01:
    case 0x10:
    case 0x11:
        return 4;
    default:
        return 3;
    }
}

std::string zuvStoreLibInterface::getLDStateString(uint16_t ldState)
{
    switch (ldState) {
    case 0:
        return "Offline";
    case 1:
        return "Partially degraded";
    case 2:
        return "Degraded";
    case 3:
        return "Optimal";
    default:
        return "Undefined";
    }
}

uint32_t zuvStoreLibInterface::getLDHealth(uint16_t ldState)
{
    // Not a scale that follows the state number: partially degraded gives 2, while degraded gives
    // 4, the same as offline. 3 stands for an undefined state.
    switch (ldState) {
    case 0:
    case 2:
        return 4;
    case 1:
        return 2;
    case 3:
        return 1;
    default:
        return 3;
    }
}

std::string zuvStoreLibInterface::getRAIDLevelString(uint8_t primary, uint8_t /*qualifier*/,
                                                     uint8_t secondary, uint8_t spanDepth)
{
    // An unknown primary level ends the search with an empty name, whatever the other values are.
    auto basic = BASIC_RAID_TYPES.find(primary);
    if (basic == BASIC_RAID_TYPES.end())
        return "";
    // Tested before the span depth, so it applies to spanned and unspanned volumes alike.
    if (secondary == 3)
        return "SRL 3";
    // A depth of 0 or 1 means no spanning: primary level 5 with depth 1 gives "RAID5".
    if (spanDepth <= 1)
        return basic->second;
    // Spanned: looked up by the primary level; 3, 5, 6 and 15 have no spanned name.
    auto hybrid = HYBRID_RAID_TYPES.find(primary);
    return hybrid == HYBRID_RAID_TYPES.end() ? "" : hybrid->second;
}
