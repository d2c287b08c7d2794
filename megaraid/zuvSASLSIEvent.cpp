/*
 * Turns the vendor library's event notifications into ZUV_SAS_EVENT_DETAIL records and manages the
 * registration that makes the library send them. RegisterForAEN starts the library, picks the
 * controllers whose log position can be read and names AENCallBack as the receiver;
 * UnregisterForAEN withdraws that again. AENCallBack classifies a notification, takes drive or
 * volume details out of its argument bytes, refreshes the matching snapshot and then calls the
 * stored callback. epRemoveLock ties the two sides together: a notification holds a reference
 * while it is handled, and withdrawal first waits until those references are gone.
 */
#include "megaraid/zuvSASLSIEvent.h"

#include <chrono>
#include <cstring>

#include "foundation/Logger.h"
#include "foundation/zuvTestHook.h"

namespace {

constexpr const char* kTag = "LSI_EVENT_INTERF";
// Three attempts mean at most two pauses, since none follows the last one.
constexpr int kUnregisterAttempts = 3;
constexpr auto kUnregisterPause = std::chrono::milliseconds(100);

// Null means that no text is known for the status; callers test for it and log a message of their
// own.
const char* reasonText(uint32_t status)
{
    switch (status) {
    case SL_ERR_INIT_NOT_DONE:
        return "Init not done";
    case SL_ERR_WMI_INIT:
        return "WMI Init failed";
    case SL_ERR_WMI_REGISTRATION:
        return "WMI Registration failed";
    case SL_ERR_COM_INIT:
        return "COM Init failed";
    case SL_ERR_INVALID_EVENT_MASK:
        return "Invalid Event Mask";
    case SL_ERR_CMD_TIMEOUT:
        return "Command Timeout";
    case SL_ERR_INVALID_CTRL:
        return "Invalid controller";
    case SL_ERR_MEMORY_ALLOC:
        return "Memory Allocation failed";
    default:
        return nullptr;
    }
}

// Event kind by locale, then by event code; empty for none.
std::string eventKind(uint16_t locale, uint32_t code)
{
    // Only a locale equal to one of these values decides. One with several bits set, such as
    // 0x0003, matches none and leaves the choice to the code, so 0x0003 with code 79 gives
    // LD_EVENT. A matching locale wins over the code: 0x0002 with code 79 gives PD_EVENT.
    switch (locale) {
    case 0x0001:
        return "LD_EVENT";
    case 0x0002:
        return "PD_EVENT";
    case 0x0004:
        return "ENCLOSURE_EVENT";
    case 0x0008:
        return "BBU_EVENT";
    case 0x0010:
        return "SAS_EVENT";
    case 0x0020:
        return "CTRL_EVENT";
    case 0x0040:
        return "CONFIG_CHNG_EVENT";
    case 0x0080:
        return "CLUSTER_EVENT";
    case 0xFFFF:
        return "ALL_EVENT";
    default:
        break;
    }
    switch (code) {
    case 79:
    case 138:
    case 139:
        return "LD_EVENT";
    case 118:
    case 132:
    case 133:
    case 134:
    case 135:
    case 136:
    case 137:
    case 244:
    case 245:
    case 262:
    case 288:
    case 289:
    case 298:
    case 333:
    case 334:
    case 392:
    case 393:
    case 543:
    case 544:
        return "PD_EVENT";
    case 11:
    case 323:
    case 324:
    case 325:
    case 326:
        return "CTRL_EVENT";
    case 2:
        return "BBU_EVENT";
    case 231:
    case 232:
        return "CONFIG_CHNG_EVENT";
    default:
        return "";
    }
}

// Low byte first: 0x34 followed by 0x12 gives 0x1234. The caller's offset must leave both bytes
// inside args.
uint16_t argU16(const uint8_t* args, size_t off)
{
    return static_cast<uint16_t>(args[off] | (args[off + 1] << 8));
}

uint32_t argU32(const uint8_t* args, size_t off)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(args[off]) | (static_cast<uint32_t>(args[off + 1]) << 8) |
           (static_cast<uint32_t>(args[off + 2]) << 16) |
           (static_cast<uint32_t>(args[off + 3]) << 24);
}

// Where a drive event's argument area holds the drive; false for a kind without one.
bool driveArguments(uint8_t kind, size_t& deviceAt, size_t& slotAt, int& stateAt)
{
    // -1 tells the caller that the kind carries no new state. The offsets count bytes: a two-byte
    // device id at deviceAt, a one-byte slot at slotAt and a four-byte state at stateAt. For kind
    // 12 the id is in bytes 8 and 9 and the slot in byte 11. For an unlisted kind deviceAt and
    // slotAt keep the caller's values.
    stateAt = -1;
    switch (kind) {
    case 1:
    case 10:
    case 11:
    case 14:
    case 22:
    case 23:
    case 28:
    case 33:
    case 34:
    case 44:
    case 45:
    case 48:
    case 49:
    case 51:
    case 53:
    case 57:
        deviceAt = 0;
        slotAt = 3;
        return true;
    case 15:
    case 35:
        deviceAt = 0;
        slotAt = 3;
        stateAt = 8;
        return true;
    case 12:
    case 13:
        deviceAt = 8;
        slotAt = 11;
        return true;
    case 26:
        deviceAt = 16;
        slotAt = 19;
        return true;
    case 29:
        deviceAt = 0;
        slotAt = 5;
        return true;
    default:
        return false;
    }
}

// Where a volume event's argument area holds the volume; false for a kind without one.
bool volumeArguments(uint8_t kind, size_t& targetAt, int& stateAt)
{
    // Works like driveArguments, with a two-byte target id at targetAt. Some kinds, 49 for one,
    // appear in both tables, so the event kind has to be settled before one of them is consulted.
    stateAt = -1;
    switch (kind) {
    case 2:
    case 3:
    case 5:
    case 7:
    case 21:
    case 39:
    case 40:
    case 41:
    case 43:
    case 47:
    case 49:
    case 55:
        targetAt = 0;
        return true;
    case 8:
        targetAt = 0;
        stateAt = 8;
        return true;
    case 4:
    case 9:
        targetAt = 8;
        return true;
    case 6:
        targetAt = 16;
        return true;
    default:
        return false;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Remove lock

zuvRemoveLockEx::zuvRemoveLockEx()
{
    // The initial 1 is the registration's own reference; it keeps the count above zero between
    // notifications until drain gives it up.
    refCount.store(1);
    removing.store(false);
}

bool zuvRemoveLockEx::enter()
{
    // The count goes up before the flag is read, while drain sets the flag before it reads the
    // count. So either drain sees this reference and waits for it, or this call sees the removal
    // and returns false; with the steps swapped, a notification could slip past both checks.
    refCount.fetch_add(1);
    return !removing.load();
}

void zuvRemoveLockEx::leave()
{
    // fetch_sub gives the old value, so old minus 1 is the count now left. The signal is sent
    // under the mutex because drain holds it from its check of the count until it waits; otherwise
    // the signal could fall between the two and be lost.
    if (refCount.fetch_sub(1) - 1 == 0) {
        pthread_mutex_lock(&removeMutex);
        pthread_cond_signal(&removeCond);
        pthread_mutex_unlock(&removeMutex);
    }
}

void zuvRemoveLockEx::drain()
{
    // A second caller returns at once, even while the first is still waiting.
    if (removing.exchange(true))
        return;
    // With two notifications in flight the count is 3 here and drops to 2; the wait ends when both
    // have left.
    refCount.fetch_sub(1);
    pthread_mutex_lock(&removeMutex);
    // Tested in a loop because a wait may end without a signal, and a refused enter raises the
    // count for a moment too.
    while (refCount.load() > 0)
        pthread_cond_wait(&removeCond, &removeMutex);
    pthread_mutex_unlock(&removeMutex);
    m_drained.store(true);
}

bool zuvRemoveLockEx::resetAfterDrain()
{
    // The exchange lets one caller claim a completed drain; on a lock that was never drained
    // nothing changes, so the registration's reference is not added twice.
    if (!m_drained.exchange(false))
        return false;
    // The reference returns before the flag is cleared, so the count already includes it when the
    // first new notification is admitted.
    refCount.fetch_add(1);
    removing.store(false);
    return true;
}

void zuvRemoveLockEx::restoreDrained()
{
    // Marked before the reference is dropped, so that no new notification is admitted once the
    // registration's hold is gone.
    removing.store(true);
    leave(); // the registration's reference; a notification still in flight ends alone
    // Lets the next registration attempt reopen the lock through resetAfterDrain.
    m_drained.store(true);
}

// ---------------------------------------------------------------------------
// Registration

std::atomic<zuvSASLSIEvent::EventCallback> zuvSASLSIEvent::_zuvSASFunc{nullptr};
zuvRemoveLockEx zuvSASLSIEvent::epRemoveLock;
std::atomic<zuvSASLSIEvent*> zuvSASLSIEvent::evtInstance{nullptr};

zuvSASLSIEvent* zuvSASLSIEvent::getInstance()
{
    // The initializer of a local static runs once, even with several threads calling, so
    // evtInstance is set once, by the first call.
    static zuvSASLSIEvent* instance = [] {
        zuvSASLSIEvent* created = new zuvSASLSIEvent();
        evtInstance.store(created);
        return created;
    }();
    return instance;
}

uint32_t zuvSASLSIEvent::IssueEventSequenceInfo(_MR_EVT_LOG_INFO* info, int controllerId)
{
    // Cleared first, so that nothing from an earlier query can be taken for an answer.
    memset(info, 0, sizeof(*info));
    _SL_LIB_CMD_PARAM_T param;
    memset(&param, 0, sizeof(param));
    param.cmdType = SL_CMD_TYPE_EVENT;
    param.cmd = SL_CMD_EVENT_GET_SEQ_INFO;
    // The controller is named by the argument here, not by the wrapper's current controller.
    param.ctrlId = static_cast<uint32_t>(controllerId);
    param.dataSize = sizeof(*info);
    param.pData = info;
    uint32_t status = ProcessLibCommandCall(&param);
    if (status == SL_ERR_INVALID_CTRL)
        ZUV_LOG_DEBUG(kTag, "Invalid controller");
    else if (status != SL_SUCCESS)
        ZUV_LOG_DEBUG(kTag, "GetEventSequenceInfo : ProcessLibCommandCall failed");
    return status;
}

uint32_t zuvSASLSIEvent::RegisterAENCall(_SL_REG_AEN_INPUT_T* input, _SL_REG_AEN_OUTPUT_T* output)
{
    _SL_LIB_CMD_PARAM_T param;
    memset(&param, 0, sizeof(param));
    param.cmdType = SL_CMD_TYPE_SYSTEM;
    param.cmd = SL_CMD_SYSTEM_REGISTER_AEN;
    // The input travels as an address inside cmdParam and the answer comes back through pData, so
    // both structures must stay alive during the call.
    param.cmdParam = reinterpret_cast<uintptr_t>(input);
    param.dataSize = sizeof(*output);
    param.pData = output;
    uint32_t status = ProcessLibCommandCall(&param);
    if (status == SL_SUCCESS) {
        ZUV_LOG_DEBUG(kTag, "RegisterAENCall successful");
    } else if (const char* reason = reasonText(status)) {
        ZUV_LOG_ERROR(kTag, "RegisterAENCall failed %s", reason);
    } else {
        ZUV_LOG_ERROR(kTag, "RegisterAENCall failed  (rval:%u)", status);
    }
    return status;
}

bool zuvSASLSIEvent::RegisterForAEN(EventCallback callback)
{
    if (!zuvStoreInit())
        return false;
    // Stored before the command is sent, because an event may arrive before the command returns.
    // It stays stored if the registration fails later on.
    _zuvSASFunc.store(callback);

    _SL_REG_AEN_INPUT_T input;
    _SL_REG_AEN_OUTPUT_T output;
    memset(&input, 0, sizeof(input));
    memset(&output, 0, sizeof(output));

    uint32_t total = gCtrlList.count; // clamped to the list's capacity at the merge
    uint32_t selected = 0;
    for (uint32_t i = 0; i < total && i < SL_MAX_CONTROLLERS; i++) {
        // A controller that fails leaves selected unchanged, so the next one overwrites its entry
        // and the array stays dense: if the second of three fails, entries 0 and 1 hold the first
        // and third, and the count sent is 2.
        SL_REG_AEN_CTRL_ENTRY& entry = input.ctrl[selected];
        entry.ctrlId = gCtrlList.ctrlId[i];
        entry.localeMask = 0xFFFF;
        entry.reserved = 0;
        entry.evtClass = 0;
        _MR_EVT_LOG_INFO info;
        uint32_t status = IssueEventSequenceInfo(&info, static_cast<int>(gCtrlList.ctrlId[i]));
        if (status == SL_SUCCESS) {
            // Starts from the newest sequence number in the log at this moment.
            entry.startSeqNum = info.newestSeqNum;
            selected++;
        } else {
            ZUV_LOG_WARNING(kTag,
                            "Failed to determine event sequence info.                         "
                            "    Skipping AEN registration for this controller. (ID: [%u]; "
                            "rval = [0x%x])",
                            gCtrlList.ctrlId[i], status);
        }
    }
    if (selected == 0) {
        ZUV_LOG_WARNING(kTag,
                        "Unable to register for AEN: No controllers could be selected. (Total: "
                        "[%u]; Selected: [%u])",
                        total, 0u);
        return false;
    }

    input.count = selected;
    input.pFunc = AENCallBack;
    // A registration after a completed withdrawal takes notifications again, from the
    // moment the command is sent: the library may deliver one before it answers.
    bool reopened = epRemoveLock.resetAfterDrain();
    uint32_t status = RegisterAENCall(&input, &output);
    if (status == SL_SUCCESS) {
        aenRegistered = 1;
        // UnregisterForAEN sends the uniqueId kept here to name the registration it withdraws.
        memcpy(&aenRegOutput, &output, sizeof(aenRegOutput));
        ZUV_LOG_DEBUG(kTag,
                      "AEN Registration successful for [%u] LSI MR controllers. (Unique ID: "
                      "[0x%x])",
                      selected, output.uniqueId);
        return true;
    }
    // Undone only if this call reopened the lock; after a failed first registration it stays open
    // with its initial reference.
    if (reopened)
        epRemoveLock.restoreDrained();
    if (const char* reason = reasonText(status))
        ZUV_LOG_DEBUG(kTag, "%s", reason);
    else
        ZUV_LOG_DEBUG(kTag, "RegisterAEN command failed");
    return false;
}

uint32_t zuvSASLSIEvent::UnregisterForAEN()
{
    if (aenRegistered != 1)
        return 0;
    // Comes before the command, so that no callback is still running when the registration is
    // withdrawn. If an earlier call failed all its attempts, aenRegistered is still 1, this
    // returns at once and the attempts are made again.
    epRemoveLock.drain();

    uint32_t status = SL_SUCCESS;
    for (int attempt = 1; attempt <= kUnregisterAttempts; attempt++) {
        _SL_LIB_CMD_PARAM_T param;
        memset(&param, 0, sizeof(param));
        param.cmdType = SL_CMD_TYPE_SYSTEM;
        param.cmd = SL_CMD_SYSTEM_UNREGISTER_AEN;
        param.cmdParam = aenRegOutput.uniqueId;
        // Sent straight through the MegaRAID entry point, so it does not matter which controller
        // is current. Without an entry point the attempt counts as failed.
        pfnProcessLibCommand = pfnProcessLibCommandMR;
        status = pfnProcessLibCommandMR != nullptr ? pfnProcessLibCommandMR(&param)
                                                   : SL_ERR_INIT_NOT_DONE;
        if (status == SL_SUCCESS) {
            aenRegistered = 0;
            return 0;
        }
        ZUV_LOG_WARNING(kTag,
                        "Failed to unregister AEN for LSI MR controllers on attempt #%d. (Unique "
                        "ID: [0x%x]; rval: [0x%x])",
                        attempt, aenRegOutput.uniqueId, status);
        if (attempt < kUnregisterAttempts)
            zuvSleepMs(static_cast<unsigned long>(zuvTestHook::scaled(kUnregisterPause).count()));
    }
    return status;
}

// ---------------------------------------------------------------------------
// Notifications

uint32_t AENCallBack(_SL_EVENT_DETAIL_T* notification)
{
    // Returns before a reference is taken; past enter, every way out has to call leave, or drain
    // would wait forever.
    if (notification == nullptr)
        return 0;
    zuvRemoveLockEx& removeLock = zuvSASLSIEvent::epRemoveLock;
    bool admitted = removeLock.enter();
    uint32_t status = notification->status;
    // A refused caller gives its reference back as well, since enter counted it. A notification
    // with a non-zero status is dropped.
    if (!admitted || status != 0) {
        removeLock.leave();
        return status;
    }

    zuvStoreLibInterface* lib = zuvStoreLibInterface::getInstance();
    ZUV_SAS_EVENT_DETAIL record;
    record.controllerId = notification->ctrlId;
    zuvStoreLibInterface::CTRL_INFO ctrl = lib->getControllerInventory(record.controllerId);
    record.controllerSerial =
        ctrl.ctrlId == zuvStoreLibInterface::kNoController ? "NotAvailable" : ctrl.serialNo;

    _MR_EVT_DETAIL detail;
    memcpy(&detail, &notification->evtDetail, sizeof(detail));
    record.eventCode = detail.code;

    std::string kind = eventKind(detail.locale, detail.code);
    // Events of the other kinds, such as BBU_EVENT, end here without a refresh or a callback.
    if (kind == "PD_EVENT" || kind == "CTRL_EVENT" || kind == "LD_EVENT") {
        record.eventType = kind;
        // Moves -2 to 4 onto 0 to 6; a class of 5 would give 7.
        record.eventClass = (detail.evtClass >= -2 && detail.evtClass <= 4)
                                ? static_cast<uint32_t>(detail.evtClass + 2)
                                : 7;
        record.driveSerial = "NotAvailable";
        if (kind == "PD_EVENT") {
            size_t deviceAt = 0, slotAt = 0;
            int stateAt = -1;
            bool haveDevice = driveArguments(detail.argType, deviceAt, slotAt, stateAt);
            uint16_t deviceId = 0;
            if (haveDevice) {
                deviceId = argU16(detail.args, deviceAt);
                record.slot = detail.args[slotAt];
                if (stateAt >= 0)
                    record.newState = argU32(detail.args, static_cast<size_t>(stateAt));
            } else {
                ZUV_LOG_INFO(kTag,
                             "Ignoring LSI MegaRAID PD-locale event argument type: [%d]; Event "
                             "code: [0x%x]",
                             detail.argType, detail.code);
            }
            if (haveDevice) {
                // Reads the snapshot as it was before the refresh below, so a drive that has just
                // disappeared can still be given its serial number.
                for (const auto& pd : lib->getPDInventoryForCtrl(record.controllerId)) {
                    if (pd.deviceId == deviceId) {
                        record.driveSerial = pd.serialNo;
                        break;
                    }
                }
            }
        } else if (kind == "LD_EVENT") {
            size_t targetAt = 0;
            int stateAt = -1;
            if (volumeArguments(detail.argType, targetAt, stateAt)) {
                record.targetId = argU16(detail.args, targetAt);
                if (stateAt >= 0)
                    record.newState = argU32(detail.args, static_cast<size_t>(stateAt));
            } else {
                ZUV_LOG_INFO(kTag,
                             "Ignoring LSI MegaRAID LD-locale event argument type: [%d]; Event "
                             "code: [0x%x]",
                             detail.argType, detail.code);
            }
        }
        // The length is bounded by the field, as the text may fill it without a terminating NUL.
        record.description = std::string(detail.description,
                                         strnlen(detail.description, sizeof(detail.description)));
        // The library's text is data, never a format.
        ZUV_LOG_INFO(kTag, "%s", record.description.c_str());

        // Refreshes before the callback, so that code reading the inventory from there finds the
        // state after the event.
        lib->cacheBuild(record.eventType);
        // Loaded once, so the pointer tested is the pointer called. The callback must not call
        // UnregisterForAEN: the drain would wait for the reference held by this very notification.
        if (zuvSASLSIEvent::EventCallback fn = zuvSASLSIEvent::_zuvSASFunc.load())
            fn(&record);
    }

    removeLock.leave();
    return status;
}
