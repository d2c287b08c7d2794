#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "megaraid/storelib_abi.h"

// What dlopen returned for "libstorelib.so"; null until loaded.
extern void* dllInstanceMR;

// The system's side of the RAID vendor library: loading and start, every command
// the system sends, the controller, drive and volume snapshots built from the
// answers, and the value mappings of states and RAID levels.
//
// The process-wide singleton (getInstance) owns the snapshots. The AEN
// registration singleton derives from this class and is a second object of the
// same layout; it uses only the library start and the command routine.
class zuvStoreLibInterface {
public:
    // One controller of the controller snapshot.
    struct CTRL_INFO {
        std::string firmwareVersion;
        uint32_t ctrlId = 0; // low 24 bits of the listed id
        std::string serialNo;
        uint32_t boardId = 0;   // subsystem device id << 16 | subsystem vendor id
        uint32_t chipsetId = 0; // device id << 16 | vendor id
        std::string interfaceType;
        std::string pciLocation;
    };

    // One drive of the drive snapshot.
    struct PD_INFO {
        std::string serialNo;
        std::string model;
        uint64_t sizeInBytes = 0;
        std::string interfaceType;
        std::string mediaType;
        std::string firmwareRevision;
        uint32_t slotNumber = 0;
        std::string firmwareState;
        uint32_t health = 0; // library health code 1 to 4
        uint32_t deviceId = 0;
    };

    // One volume of the volume snapshot.
    struct LD_INFO {
        uint32_t targetId = 0;
        std::string durableName; // 32 lower-case hexadecimal digits
        std::string raidLevel;
        uint64_t sizeInBytes = 0; // whole MiB
        std::string state;
        uint32_t health = 0; // library health code 1 to 4
        std::vector<std::string> pdSerials;
    };

    static constexpr uint32_t kNoController = 0xFFFFFFFFu;

    // The snapshot singleton, created on first use (thread-safe) and never destroyed.
    static zuvStoreLibInterface* getInstance();

    // ---- Library start and commands ----

    // Loads, resolves and initialises the library; true when it is usable and at
    // least one controller was found.
    bool zuvStoreInit();
    // Sends one command record to the library entry; the library's status.
    uint32_t ProcessLibCommandCall(_SL_LIB_CMD_PARAM_T* param);
    uint32_t InitializeLibraryMR();
    void mergeControllerLists();
    uint32_t getCtrlInfoFunc(_MR_CTRL_INFO* info);
    std::string getCtrlPCILoc();
    uint32_t GetMFCMFG(_MR_MFC_MFG* mfg, uint8_t mboxByte);
    // buffer must hold MR_SAFEID_SIZE (41) bytes.
    uint32_t getCtrlSafeID(char* buffer);
    std::string getControllerSerialNo();
    std::string getCtrlFWVersion();
    uint32_t GetPDListFunc(_MR_PD_LIST* list, uint32_t size);
    uint32_t FirePDInfo(_MR_PD_INFO* info, uint16_t deviceId);
    uint32_t PDInfo(_MR_PD_INFO* info, uint16_t deviceId);
    uint32_t FireLDInfo(_MR_LD_INFO* info, uint8_t targetId);
    uint32_t GetEnclListFunc(_MR_ENCL_LIST* list);
    uint32_t UnInitializeLibrary();
    void unloadDLL(int kind);
    void unloadDLLs();

    // ---- Snapshots ----

    // Rebuilds the snapshots that the scope names: "All" or "ALL_EVENT" all three,
    // "PD_EVENT" drives, "LD_EVENT" volumes, "CTRL_EVENT" controllers.
    void cacheBuild(std::string scope);
    std::vector<CTRL_INFO> getControllerCollection();
    // The controller's record; ctrlId kNoController, empty texts and 0 when absent.
    CTRL_INFO getControllerInventory(uint32_t ctrlId);
    std::vector<PD_INFO> getPDInventoryForCtrl(uint32_t ctrlId);
    std::vector<LD_INFO> getLDInventoryForCtrl(uint32_t ctrlId);
    // ctrlId of the first controller with that PCI location, else kNoController.
    uint32_t getControllerID(std::string pciLocation);
    // Tries cache_lock 3 times, sleeping 2 s after each failure; true when taken.
    bool takeLock();

    // ---- Value mappings ----

    static std::string getFWStateString(uint16_t fwState);
    static uint32_t getHealth(uint16_t fwState);
    static std::string getLDStateString(uint16_t ldState);
    static uint32_t getLDHealth(uint16_t ldState);
    static std::string getRAIDLevelString(uint8_t primary, uint8_t qualifier, uint8_t secondary,
                                          uint8_t spanDepth);

    static const std::map<uint8_t, std::string> BASIC_RAID_TYPES;
    static const std::map<uint8_t, std::string> HYBRID_RAID_TYPES;

    // ---- Process-wide library state ----

    static SL_PROCESS_LIB_COMMAND pfnProcessLibCommandMR;
    static SL_PROCESS_LIB_COMMAND pfnProcessLibCommand;
    static uint32_t libMRPresent;
    static bool doNotRetryLibLoad;
    static uint32_t initializeMRsuccessful;
    static CtrlListBlock gCtrlListMR;
    static CtrlListBlock gCtrlList;

    // Guards the current snapshots; builds hold it for their whole run.
    static std::mutex cache_lock;

protected:
    zuvStoreLibInterface() = default;

    // Inside the builds (under cache_lock).
    std::map<uint32_t, uint32_t> getCtrlList();
    void buildControllerInfo();
    void buildPDInfo();
    void buildLDInfo();
    std::vector<std::string> getPDInLD(uint8_t targetId);
    int GetUserDataBlockSizeOfPdInLD(int targetId);

    // Full 32-bit id of the controller curCtrlIndex names: once a build has used
    // a controller-list answer, the id that answer listed at that index, before
    // that the one of gCtrlList. False when the index names no listed controller.
    bool currentCtrlId(uint32_t& id) const;

public:
    // AEN registration state; only the registration singleton uses it.
    uint32_t aenRegistered = 0;
    _SL_REG_AEN_OUTPUT_T aenRegOutput{};
    // Index into the controller list of the controller the next command addresses;
    // all bits set for none.
    uint32_t curCtrlIndex = 0;

protected:
    std::map<uint32_t, std::vector<PD_INFO>> pdInfoMap;
    std::map<uint32_t, std::vector<PD_INFO>> prevPdInfoMap;
    std::map<uint32_t, std::vector<LD_INFO>> ldInfoMap;
    std::map<uint32_t, std::vector<LD_INFO>> prevLdInfoMap;
    std::vector<CTRL_INFO> ctrlInfoList;
    std::vector<CTRL_INFO> prevCtrlInfoList;
    // Index in the controller list -> controller id (low 24 bits).
    std::map<uint32_t, uint32_t> ctrlIndexMap;

private:
    // Index -> full listed id, from the same controller-list answer as ctrlIndexMap.
    std::map<uint32_t, uint32_t> m_listedIds;
    bool m_listUsed = false;
    // Held while a build replaces a previous snapshot and while a reader that
    // fell back copies one.
    std::mutex m_prevLock;
};

// Sleeps the whole duration even when a signal interrupts it (the library's
// SIGCHLD handler interrupts system calls in every thread).
void zuvSleepMs(unsigned long milliseconds);
