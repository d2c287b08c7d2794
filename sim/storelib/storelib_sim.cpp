// The simulated RAID vendor library "libstorelib.so".
//
// It answers every command of the vendor library's single entry point,
// ProcessLibCommand, from a JSON description of controllers, drives and volumes
// kept under the host root, records every command in a trace file, and can be
// told to fail. After an AEN registration it runs a thread of its own that reads
// control documents from a folder under the host root, changes the description
// and calls the registered function with notifications. sim/README.md documents
// the files.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "megaraid/storelib_abi.h"

namespace {

// ---------------------------------------------------------------------------
// Files under the host root

std::string simDir()
{
    // With ZUV_ROOT set to "/tmp/r" the folder is "/tmp/r/simhost/storelib"; when unset it is
    // "/simhost/storelib". It is looked up on each call.
    const char* root = getenv("ZUV_ROOT");
    return std::string(root ? root : "") + "/simhost/storelib";
}
std::string hostFile()
{
    return simDir() + "/host.json";
}
std::string traceFile()
{
    return simDir() + "/trace.log";
}
std::string controlDir()
{
    return simDir() + "/control";
}

bool readJson(const std::string& path, Json::Value& out, std::string& error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    Json::CharReaderBuilder builder;
    // A document that parses may still be a list or a plain value, so callers also test isObject.
    return Json::parseFromStream(builder, in, &out, &error);
}

// A number of the description: a JSON number, or a text in decimal or "0x" hex.
uint64_t num(const Json::Value& object, const char* key, uint64_t fallback = 0)
{
    // Besides a missing key, a null, a list, an object or a fractional number also ends in the
    // fallback.
    if (!object.isObject() || !object.isMember(key))
        return fallback;
    const Json::Value& v = object[key];
    if (v.isBool())
        return v.asBool() ? 1 : 0;
    if (v.isUInt64())
        return v.asUInt64();
    // A negative number wraps to 64 bits, and the caller's cast to a signed type brings it back:
    // "class": -1 becomes 0xFFFFFFFFFFFFFFFF here and -1 again as an int8_t.
    if (v.isInt64())
        return static_cast<uint64_t>(v.asInt64());
    // Base 0 lets the prefix choose, so "0x10" is 16 and "010" is octal 8. Text without digits
    // gives 0 and not the fallback.
    if (v.isString())
        return strtoull(v.asCString(), nullptr, 0);
    return fallback;
}

std::string text(const Json::Value& object, const char* key)
{
    if (!object.isObject() || !object.isMember(key) || !object[key].isString())
        return "";
    return object[key].asString();
}

const Json::Value& array(const Json::Value& object, const char* key)
{
    // A shared empty list lets callers loop over the result without a test. Otherwise the
    // reference points into the object itself, so a caller that wants to change the list must copy
    // it.
    static const Json::Value empty(Json::arrayValue);
    if (!object.isObject() || !object.isMember(key) || !object[key].isArray())
        return empty;
    return object[key];
}

// ---------------------------------------------------------------------------
// State

struct Fault {
    // The fault's whole JSON object; injectedFault reads its selectors from here at each command.
    Json::Value match;
    uint32_t status = 0;
    int64_t times = -1; // -1: always
};

// Holds the library's whole state. mutex guards the description, the faults and the initialised
// flag, while aenMutex covers a change of registration from start to end. A thread must release
// mutex before it takes aenMutex, because stopping the notifier under it waits for a thread that
// needs mutex.
struct Library {
    std::mutex mutex;
    Json::Value host{Json::objectValue};
    struct timespec hostTime {};
    // -1 means that no description is loaded, and since no file has that size, a file that appears
    // is read.
    off_t hostSize = -1;
    ino_t hostInode = 0;
    std::vector<Fault> faults;
    bool initialised = false;

    // AEN registration.
    std::mutex aenMutex; // serialises registration, unregistration and the thread's start/stop
    SL_AEN_CALLBACK callback = nullptr;
    uint32_t uniqueId = 0;
    // Counts up with each registration, so an id from an earlier one cannot withdraw the current
    // one.
    uint32_t nextUniqueId = 0x5A00;
    std::vector<SL_REG_AEN_CTRL_ENTRY> registered;
    std::thread notifier;
    // Atomic because the notifier reads it between documents and events without a lock.
    std::atomic<bool> stop{false};
    std::mutex stopMutex;
    std::condition_variable stopCond;
    int wakePipe[2] = {-1, -1}; // a byte written here ends the notifier's wait
};

Library& lib()
{
    // Allocated and not destroyed at exit: destroying a std::thread that is still joinable would
    // end the process.
    static Library* instance = new Library();
    return *instance;
}

void loadFaults(Library& l)
{
    // Rebuilding the list also restarts the "times" counters, so a changed description arms its
    // faults anew.
    l.faults.clear();
    const Json::Value& faults = l.host.isObject() ? l.host["faults"] : Json::Value::nullSingleton();
    for (const Json::Value& f : array(faults, "commands")) {
        if (!f.isObject())
            continue;
        Fault fault;
        fault.match = f;
        fault.status = static_cast<uint32_t>(num(f, "status", 0x8002));
        // "times": 2 makes the first two matching commands fail and lets the third through; 0
        // makes a fault that does not match at all.
        fault.times = f.isMember("times") ? static_cast<int64_t>(num(f, "times")) : -1;
        l.faults.push_back(fault);
    }
}

// Rereads the description when its file changed (mtime, size or inode), so a test
// can change the host while the system runs. Caller holds l.mutex.
void refreshHost(Library& l)
{
    struct stat st;
    std::string path = hostFile();
    if (stat(path.c_str(), &st) != 0) {
        // Drops the old description once when the file disappears; later calls see -1 and leave
        // the empty one alone.
        if (l.hostSize != -1) {
            l.host = Json::Value(Json::objectValue);
            l.hostSize = -1;
            loadFaults(l);
        }
        return;
    }
    if (st.st_size == l.hostSize && st.st_ino == l.hostInode &&
        st.st_mtim.tv_sec == l.hostTime.tv_sec && st.st_mtim.tv_nsec == l.hostTime.tv_nsec)
        return;
    Json::Value v;
    std::string error;
    if (!readJson(path, v, error) || !v.isObject()) {
        fprintf(stderr, "storelib simulator: %s: %s\n", path.c_str(), error.c_str());
        // An unreadable description counts as an empty object. Its size, inode and time are still
        // stored below, so the message appears once per change of the file and not at each
        // command.
        v = Json::Value(Json::objectValue);
    }
    // Replaces the tree as a whole. Changes made by control documents live just in memory and end
    // here, and pointers from findController or findIn are no longer valid.
    l.host = v;
    l.hostSize = st.st_size;
    l.hostInode = st.st_ino;
    l.hostTime = st.st_mtim;
    loadFaults(l);
}

bool faultFlag(Library& l, const char* key)
{
    // A missing flag reads as 0 and so as off; true or a nonzero number turns it on.
    return l.host.isObject() && l.host["faults"].isObject() && num(l.host["faults"], key) != 0;
}

void trace(const std::string& line)
{
    // Opened and closed for each line, so a line is in the file when the call returns and a test
    // may remove the file between commands. Callers hold l.mutex, which keeps lines in order. A
    // file that cannot be opened loses the line without failing the command.
    FILE* f = fopen(traceFile().c_str(), "a");
    if (f == nullptr)
        return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

Json::Value* findController(Library& l, uint32_t id)
{
    // Indexing works because refreshHost keeps the description an object. A missing list adds a
    // null member, which fails the test below. The returned pointer leads into the description, so
    // the caller must hold l.mutex for as long as it uses it.
    Json::Value& ctrls = l.host["controllers"];
    if (!ctrls.isArray())
        return nullptr;
    for (Json::Value& c : ctrls) {
        if (c.isObject() && static_cast<uint32_t>(num(c, "id")) == id)
            return &c;
    }
    return nullptr;
}

Json::Value* findIn(Json::Value& ctrl, const char* listKey, const char* idKey, uint32_t id)
{
    // Works like findController, one level down: drives by "deviceId", volumes by "targetId".
    // Entries that are not objects are passed over.
    Json::Value& items = ctrl[listKey];
    if (!items.isArray())
        return nullptr;
    for (Json::Value& item : items) {
        if (item.isObject() && static_cast<uint32_t>(num(item, idKey)) == id)
            return &item;
    }
    return nullptr;
}

// Writes a text into a fixed-width field: NUL-terminated when it fits, or, with
// the "unterminatedTexts" fault, filled to the full width with no NUL.
void putText(Library& l, char* field, size_t width, const std::string& value)
{
    memset(field, 0, width);
    // A value as wide as the field or wider is cut and leaves no NUL. With the fault set, "AB" in
    // a field of four becomes "ABXX".
    memcpy(field, value.data(), std::min(value.size(), width));
    if (faultFlag(l, "unterminatedTexts")) {
        for (size_t i = value.size(); i < width; i++)
            field[i] = 'X';
    }
}

void fillControllerList(Library& l, CtrlListBlock* list)
{
    memset(list, 0, sizeof(*list));
    const Json::Value& ctrls = array(l.host, "controllers");
    uint32_t n = 0;
    for (const Json::Value& c : ctrls) {
        // The block has a fixed number of places, so further controllers are left out of the list.
        if (n == SL_MAX_CONTROLLERS)
            break;
        list->ctrlId[n++] = static_cast<uint32_t>(num(c, "id"));
    }
    list->count = static_cast<uint16_t>(n);
    list->simulation = static_cast<uint8_t>(num(l.host, "simulation"));
    // Claims far more entries than were written, so a caller that does not limit the count reads
    // past the list.
    if (faultFlag(l, "oversizeCounts"))
        list->count = 0xFFFF;
}

// ---------------------------------------------------------------------------
// Commands

struct Answer {
    uint32_t status = SL_SUCCESS;
    // process appends this to the trace line, between the request and its status.
    std::string note; // extra trace text
};

bool fits(const _SL_LIB_CMD_PARAM_T* p, size_t need)
{
    // Tested before each write to the caller's buffer; a null or short buffer fails the command
    // and is left untouched.
    return p->pData != nullptr && p->dataSize >= need;
}

void startNotifier(Library& l);
void stopNotifier(Library& l);

uint32_t controllerCommand(Library& l, _SL_LIB_CMD_PARAM_T* p, Answer& a)
{
    // Runs with l.mutex held and after initialisation was checked. The controller is looked up
    // first, so an unknown id gives its own error whatever the command is.
    Json::Value* ctrl = findController(l, p->ctrlId);
    if (ctrl == nullptr)
        return SL_ERR_INVALID_CTRL;
    Json::Value& c = *ctrl;
    bool oversize = faultFlag(l, "oversizeCounts");

    if (p->cmdType == SL_CMD_TYPE_CTRL) {
        switch (p->cmd) {
        case SL_CMD_CTRL_GET_INFO: {
            if (!fits(p, sizeof(_MR_CTRL_INFO)))
                return SL_ERR_FAILED;
            auto* info = static_cast<_MR_CTRL_INFO*>(p->pData);
            // Zeroed first, so fields that the description does not feed read as 0 and not as
            // leftovers of the caller.
            memset(info, 0, sizeof(*info));
            info->vendorId = static_cast<uint16_t>(num(c, "vendorId", 0x1000));
            info->deviceId = static_cast<uint16_t>(num(c, "deviceId", 0x005D));
            info->subVendorId = static_cast<uint16_t>(num(c, "subVendorId"));
            info->subDeviceId = static_cast<uint16_t>(num(c, "subDeviceId"));
            putText(l, info->firmwareVersion, sizeof(info->firmwareVersion), text(c, "firmware"));
            return SL_SUCCESS;
        }
        case SL_CMD_CTRL_GET_PCI_INFO: {
            if (!fits(p, sizeof(PciInfoBlock)))
                return SL_ERR_FAILED;
            auto* pci = static_cast<PciInfoBlock*>(p->pData);
            memset(pci, 0, sizeof(*pci));
            // Without a "pci" object this is null and num gives 0 for each part of the address.
            const Json::Value& loc = c["pci"];
            pci->domain = static_cast<uint32_t>(num(loc, "domain"));
            pci->busNumber = static_cast<uint32_t>(num(loc, "bus"));
            pci->deviceNumber = static_cast<uint8_t>(num(loc, "device"));
            pci->functionNumber = static_cast<uint8_t>(num(loc, "function"));
            return SL_SUCCESS;
        }
        case SL_CMD_CTRL_GET_PD_LIST: {
            // This answer has a variable length, so just the part before the addresses is
            // required.
            if (!fits(p, offsetof(_MR_PD_LIST, addr)))
                return SL_ERR_FAILED;
            auto* list = static_cast<_MR_PD_LIST*>(p->pData);
            // The number of whole addresses that fit behind the header. If an address took 24
            // bytes, 100 remaining bytes would give 4 places.
            size_t room = (p->dataSize - offsetof(_MR_PD_LIST, addr)) / sizeof(_MR_PD_ADDRESS);
            memset(list, 0, p->dataSize);
            uint32_t n = 0;
            for (const Json::Value& d : array(c, "drives")) {
                // Tested before the write, so a buffer with no room for addresses gets a count of
                // 0 and nothing past its end.
                if (n == room)
                    break;
                list->addr[n++].deviceId = static_cast<uint16_t>(num(d, "deviceId"));
            }
            list->size = p->dataSize;
            list->count = oversize ? 0xFFFFFFFFu : n;
            return SL_SUCCESS;
        }
        case SL_CMD_CTRL_GET_LD_LIST: {
            if (!fits(p, sizeof(LdListBlock)))
                return SL_ERR_FAILED;
            auto* list = static_cast<LdListBlock*>(p->pData);
            memset(list, 0, sizeof(*list));
            uint32_t n = 0;
            for (const Json::Value& v : array(c, "volumes")) {
                if (n == MR_MAX_LD_LIST_ENTRIES)
                    break;
                list->ld[n++].targetId = static_cast<uint8_t>(num(v, "targetId"));
            }
            list->count = oversize ? 0xFFFFFFFFu : n;
            return SL_SUCCESS;
        }
        case SL_CMD_CTRL_GET_ENCL_LIST:
            if (!fits(p, sizeof(_MR_ENCL_LIST)))
                return SL_ERR_FAILED;
            // The zeroed block is the entire answer: an empty list of enclosures.
            memset(p->pData, 0, sizeof(_MR_ENCL_LIST));
            return SL_SUCCESS;
        default:
            return SL_ERR_FAILED;
        }
    }

    if (p->cmdType == SL_CMD_TYPE_PD && p->cmd == SL_CMD_PD_GET_INFO) {
        if (!fits(p, sizeof(_MR_PD_INFO)))
            return SL_ERR_FAILED;
        // Identified by device id within the controller; a drive that is not described fails the
        // command.
        Json::Value* drive = findIn(c, "drives", "deviceId", p->pdDeviceId);
        if (drive == nullptr)
            return SL_ERR_FAILED;
        Json::Value& d = *drive;
        auto* info = static_cast<_MR_PD_INFO*>(p->pData);
        memset(info, 0, sizeof(*info));
        putText(l, info->model, sizeof(info->model), text(d, "model"));
        putText(l, info->revision, sizeof(info->revision), text(d, "revision"));
        putText(l, info->serial, sizeof(info->serial), text(d, "serial"));
        info->notSupported = static_cast<uint8_t>(num(d, "hidden"));
        info->fwState = static_cast<uint16_t>(num(d, "state"));
        // The kind sits in the upper four bits of the byte, so the default 2 is stored as 0x20.
        // The mask keeps larger values from spilling over.
        info->interfaceKind = static_cast<uint8_t>((num(d, "interface", 2) & 0x0F) << 4);
        info->blocks = num(d, "blocks");
        info->slotNumber = static_cast<uint8_t>(num(d, "slot"));
        info->mediaType = static_cast<uint8_t>(num(d, "ssd"));
        info->blockSize = static_cast<uint16_t>(num(d, "blockSize", 512));
        return SL_SUCCESS;
    }

    if (p->cmdType == SL_CMD_TYPE_LD) {
        // Looked up before the command is examined, so a missing volume fails any volume command.
        Json::Value* volume = findIn(c, "volumes", "targetId", p->ldTargetId);
        if (volume == nullptr)
            return SL_ERR_FAILED;
        Json::Value& v = *volume;
        if (p->cmd == SL_CMD_LD_GET_INFO) {
            if (!fits(p, sizeof(_MR_LD_INFO)))
                return SL_ERR_FAILED;
            auto* info = static_cast<_MR_LD_INFO*>(p->pData);
            memset(info, 0, sizeof(*info));
            info->targetId = p->ldTargetId;
            info->primaryRaidLevel = static_cast<uint8_t>(num(v, "primary"));
            info->raidLevelQualifier = static_cast<uint8_t>(num(v, "qualifier"));
            info->secondaryRaidLevel = static_cast<uint8_t>(num(v, "secondary"));
            info->spanDepth = static_cast<uint8_t>(num(v, "spanDepth", 1));
            // The default 3 is the same state that the "volume-optimal" recipe sets.
            info->state = static_cast<uint8_t>(num(v, "state", 3));
            info->blocks = num(v, "blocks");
            std::string guid = text(v, "guid");
            // Takes the text two hex digits at a time: "600A" gives the bytes 0x60 and 0x0A. The
            // second condition drops a single digit at the end, so "600" gives just 0x60, and the
            // remaining bytes stay 0.
            for (size_t i = 0; i < sizeof(info->guid) && 2 * i + 1 < guid.size(); i++) {
                char hex[3] = {guid[2 * i], guid[2 * i + 1], 0};
                info->guid[i] = static_cast<uint8_t>(strtoul(hex, nullptr, 16));
            }
            return SL_SUCCESS;
        }
        if (p->cmd == SL_CMD_LD_GET_PD_MAP) {
            if (!fits(p, sizeof(LdPdMapBlock)))
                return SL_ERR_FAILED;
            auto* map = static_cast<LdPdMapBlock*>(p->pData);
            memset(map, 0, sizeof(*map));
            uint32_t n = 0;
            for (const Json::Value& id : array(v, "drives")) {
                if (n == MR_MAX_PD_IN_LD)
                    break;
                // An entry that is not a number keeps its place in the map with id 0, so the count
                // still matches the list.
                map->deviceId[n++] = static_cast<uint16_t>(id.isNumeric() ? id.asUInt() : 0);
            }
            map->count = oversize ? 0xFFFFFFFFu : n;
            return SL_SUCCESS;
        }
        return SL_ERR_FAILED;
    }

    if (p->cmdType == SL_CMD_TYPE_PASSTHRU && p->cmd == SL_CMD_PASSTHRU_DCMD) {
        if (!fits(p, sizeof(DirectCmdFrame)))
            return SL_ERR_FAILED;
        DirectCmdFrame frame;
        // Works on a copy, so the caller's block needs no particular alignment and is not changed.
        memcpy(&frame, p->pData, sizeof(frame));
        char opNote[48];
        snprintf(opNote, sizeof(opNote), " op=0x%08x mbox=%u", frame.opcode, frame.mbox[0]);
        // Set before the checks that follow, so a request that fails one of them is still traced
        // with its opcode.
        a.note = opNote;
        if (frame.pAnswer == nullptr)
            return SL_ERR_FAILED;
        if (frame.opcode == MR_DCMD_MFC_MFG_GET) {
            // The answer goes to a second buffer that the frame points to, so its own length has
            // to be checked as well as that of the frame.
            if (frame.answerLength < sizeof(_MR_MFC_MFG))
                return SL_ERR_FAILED;
            _MR_MFC_MFG mfg;
            memset(&mfg, 0, sizeof(mfg));
            putText(l, mfg.boardSerial, sizeof(mfg.boardSerial), text(c, "serial"));
            memcpy(frame.pAnswer, &mfg, sizeof(mfg));
            return SL_SUCCESS;
        }
        if (frame.opcode == MR_DCMD_SAFEID_GET) {
            if (frame.answerLength < MR_SAFEID_SIZE)
                return SL_ERR_FAILED;
            // Starts zeroed and is copied at full size, so the bytes behind the text are 0.
            // Controller 1 yields "SAFEID-00000001".
            char safeId[MR_SAFEID_SIZE] = {};
            snprintf(safeId, sizeof(safeId), "SAFEID-%08X", static_cast<unsigned>(num(c, "id")));
            memcpy(frame.pAnswer, safeId, sizeof(safeId));
            return SL_SUCCESS;
        }
        return SL_ERR_FAILED;
    }

    if (p->cmdType == SL_CMD_TYPE_EVENT && p->cmd == SL_CMD_EVENT_GET_SEQ_INFO) {
        if (!fits(p, sizeof(_MR_EVT_LOG_INFO)))
            return SL_ERR_FAILED;
        auto* info = static_cast<_MR_EVT_LOG_INFO*>(p->pData);
        memset(info, 0, sizeof(*info));
        // buildNotification advances the same member, so after the first notification for a
        // controller without one this answer goes from 1 to 2.
        info->newestSeqNum = static_cast<uint32_t>(num(c, "eventSequence", 1));
        return SL_SUCCESS;
    }
    return SL_ERR_FAILED;
}

// The fault that matches a command, if any; counts down its "times".
bool injectedFault(Library& l, const _SL_LIB_CMD_PARAM_T* p, uint32_t opcode, uint32_t& status)
{
    // The first match in the order of the description wins, and just that fault counts down. A
    // used-up fault is passed over, so a later one for the same command can take its place.
    for (Fault& f : l.faults) {
        const Json::Value& m = f.match;
        if (f.times == 0)
            continue;
        // A fault without "type" or "cmd" compares as 0xFFFF, so it does not act as a wildcard for
        // ordinary commands.
        if (num(m, "type", 0xFFFF) != p->cmdType || num(m, "cmd", 0xFFFF) != p->cmd)
            continue;
        // From here on the selectors are optional, and one that is absent matches any value.
        if (m.isMember("ctrl") && static_cast<uint32_t>(num(m, "ctrl")) != p->ctrlId)
            continue;
        if (m.isMember("pd") && num(m, "pd") != p->pdDeviceId)
            continue;
        if (m.isMember("ld") && num(m, "ld") != p->ldTargetId)
            continue;
        // Commands that carry no direct frame have opcode 0 here.
        if (m.isMember("opcode") && static_cast<uint32_t>(num(m, "opcode")) != opcode)
            continue;
        // Negative values are not counted down, which is how -1 lasts.
        if (f.times > 0)
            f.times--;
        status = f.status;
        return true;
    }
    return false;
}

uint32_t process(_SL_LIB_CMD_PARAM_T* p)
{
    Library& l = lib();
    // A unique_lock and not a guard, because the two AEN commands have to release it halfway.
    std::unique_lock<std::mutex> lock(l.mutex);
    refreshHost(l);

    // Taken from the request before it is handled, so the trace shows what the caller sent.
    // snprintf cuts a line that would not fit.
    char line[160];
    snprintf(line, sizeof(line), "%u/%u ctrl=0x%08x pd=%u ld=%u flags=%u size=%u", p->cmdType,
             p->cmd, p->ctrlId, p->pdDeviceId, p->ldTargetId, p->cmdFlags, p->dataSize);
    Answer a;
    std::string regNote;
    uint32_t opcode = 0;
    // The opcode is needed before the command runs, since a fault may select by it. A null or
    // short buffer leaves it at 0.
    if (p->cmdType == SL_CMD_TYPE_PASSTHRU && p->pData != nullptr &&
        p->dataSize >= sizeof(DirectCmdFrame)) {
        DirectCmdFrame frame;
        memcpy(&frame, p->pData, sizeof(frame));
        opcode = frame.opcode;
    }

    uint32_t status = SL_SUCCESS;
    bool injected = injectedFault(l, p, opcode, status);
    // The "init" fault has no counter and applies to each initialisation while it is described. A
    // matching entry of "commands" takes precedence.
    if (!injected && p->cmdType == SL_CMD_TYPE_SYSTEM && p->cmd == SL_CMD_SYSTEM_INIT_LIB &&
        l.host["faults"].isObject() && l.host["faults"].isMember("init")) {
        status = static_cast<uint32_t>(num(l.host["faults"], "init"));
        injected = true;
    }

    if (!injected) {
        if (p->cmdType == SL_CMD_TYPE_SYSTEM) {
            switch (p->cmd) {
            case SL_CMD_SYSTEM_INIT_LIB:
            case SL_CMD_SYSTEM_GET_CTRL_LIST:
                // Both commands return the same list, but this one needs an earlier initialisation
                // while the other performs it.
                if (p->cmd == SL_CMD_SYSTEM_GET_CTRL_LIST && !l.initialised) {
                    status = SL_ERR_INIT_NOT_DONE;
                    break;
                }
                if (!fits(p, sizeof(CtrlListBlock))) {
                    status = SL_ERR_FAILED;
                    break;
                }
                fillControllerList(l, static_cast<CtrlListBlock*>(p->pData));
                l.initialised = true;
                break;
            case SL_CMD_SYSTEM_REGISTER_AEN: {
                if (!l.initialised) {
                    status = SL_ERR_INIT_NOT_DONE;
                    break;
                }
                // For this command the parameter holds the address of the input block, while pData
                // is the output.
                auto* input = reinterpret_cast<_SL_REG_AEN_INPUT_T*>(p->cmdParam);
                if (input == nullptr || !fits(p, sizeof(_SL_REG_AEN_OUTPUT_T)) ||
                    input->pFunc == nullptr) {
                    status = SL_ERR_FAILED;
                    break;
                }
                uint32_t count = input->count;
                // Checked before the entries are copied, because the count decides how far the
                // input block is read.
                if (count == 0 || count > SL_MAX_CONTROLLERS) {
                    status = SL_ERR_INVALID_CTRL;
                    break;
                }
                // The entries and the callback are copied out here; the caller's input block is
                // not read after this.
                std::vector<SL_REG_AEN_CTRL_ENTRY> entries(input->ctrl, input->ctrl + count);
                SL_AEN_CALLBACK fn = input->pFunc;
                auto* output = static_cast<_SL_REG_AEN_OUTPUT_T*>(p->pData);
                snprintf(line + strlen(line), sizeof(line) - strlen(line), " ctrls=%u", count);
                for (uint32_t i = 0; i < count; i++) {
                    const SL_REG_AEN_CTRL_ENTRY& e = entries[i];
                    char one[64];
                    snprintf(one, sizeof(one), " [0x%08x/0x%04x/%d/%u]", e.ctrlId, e.localeMask,
                             e.evtClass, e.startSeqNum);
                    regNote += one;
                }
                // stopNotifier may wait for the notifier to end, and that thread locks l.mutex
                // while it handles a document. Keeping the lock would leave each waiting for the
                // other.
                lock.unlock();
                {
                    std::lock_guard<std::mutex> aen(l.aenMutex);
                    // A new registration replaces the old one: there is one callback and one
                    // notifier at a time.
                    stopNotifier(l);
                    memset(output, 0, sizeof(*output));
                    l.callback = fn;
                    l.registered = entries;
                    l.uniqueId = l.nextUniqueId++;
                    // Written before the thread starts, so the caller's block already holds the id
                    // when the first notification arrives.
                    output->uniqueId = l.uniqueId;
                    startNotifier(l);
                }
                // Taken again because the trace line at the end is written under it.
                lock.lock();
                break;
            }
            case SL_CMD_SYSTEM_UNREGISTER_AEN: {
                uint32_t id = static_cast<uint32_t>(p->cmdParam);
                snprintf(line + strlen(line), sizeof(line) - strlen(line), " id=0x%x", id);
                lock.unlock();
                {
                    std::lock_guard<std::mutex> aen(l.aenMutex);
                    // An id that does not belong to the current registration fails and leaves that
                    // registration running.
                    if (l.callback == nullptr || id != l.uniqueId) {
                        status = SL_ERR_FAILED;
                    } else {
                        // Comes before the callback is cleared. When called from another thread it
                        // returns after the notifier has ended, so no notification follows a
                        // successful answer.
                        stopNotifier(l);
                        l.callback = nullptr;
                        l.registered.clear();
                    }
                }
                lock.lock();
                break;
            }
            case SL_CMD_SYSTEM_EXIT_LIB:
                // Clears just the flag. Later controller commands fail until the next
                // initialisation, while a standing registration keeps its thread and can still be
                // withdrawn.
                l.initialised = false;
                break;
            default:
                status = SL_ERR_FAILED;
                break;
            }
        } else if (!l.initialised) {
            // Reported ahead of any look at the controller, so an unknown id gives this error too
            // before initialisation.
            status = SL_ERR_INIT_NOT_DONE;
        } else {
            status = controllerCommand(l, p, a);
        }
    } else if (p->cmdType == SL_CMD_TYPE_PASSTHRU) {
        // controllerCommand did not run, so the opcode is added here to keep failed direct
        // commands recognisable in the trace.
        char opNote[48];
        snprintf(opNote, sizeof(opNote), " op=0x%08x", opcode);
        a.note = opNote;
    }

    std::string entry = std::string(line) + regNote + a.note;
    char result[24];
    // An injected status is written in the same form as a real one.
    snprintf(result, sizeof(result), " -> 0x%x", status);
    trace(entry + result);
    return status;
}

// ---------------------------------------------------------------------------
// Notifications (control channel)

// Read while a registration stands; a document is renamed to "<name>.done"
// once handled, "<name>.bad" when it cannot be read. The thread sleeps on an
// inotify watch of the folder, so an idle library costs its host process no
// wake-ups; where no watch can be set it looks every 100 ms instead.
constexpr auto kControlPoll = std::chrono::milliseconds(100);

void handleControl(Library& l, const std::string& path);

void handleControlDocuments(Library* l)
{
    // Names are collected first and handled after the folder is closed, because handling renames
    // files in it.
    std::vector<std::string> names;
    if (DIR* dir = opendir(controlDir().c_str())) {
        while (struct dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            // The size test leaves out a file named just ".json". A handled "a.json.done" no
            // longer ends in ".json" and so is not read twice.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                names.push_back(name);
        }
        closedir(dir);
    }
    // Documents are applied in the order of their names as text, so "10.json" comes before
    // "2.json".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        // Documents not yet handled keep their names and wait for the next registration.
        if (l->stop.load())
            break;
        handleControl(*l, controlDir() + "/" + name);
    }
}

void drain(int fd)
{
    char buf[4096];
    // Needs a non-blocking descriptor: the loop ends when a read finds nothing more, where a
    // blocking one would hang. The content is of no use, since the folder is scanned again anyway.
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
}

// Opens an inotify descriptor watching the control folder (made if missing);
// -1 when no watch can be set.
int watchControlDir()
{
    // The result is ignored because the folder usually exists; a real failure shows when the watch
    // is added.
    mkdir(controlDir().c_str(), 0755);
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0)
        return -1;
    // Reacts to a file renamed into the folder or closed after writing, and not to its creation,
    // when it may still be incomplete. Renaming a handled document raises an event as well, which
    // costs one extra scan.
    if (inotify_add_watch(fd, controlDir().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void notifierLoop(Library* l)
{
    // Without the pipe nothing could end the endless poll below at a stop, so the watch is used
    // just when the pipe exists.
    int watch = l->wakePipe[0] >= 0 ? watchControlDir() : -1;
    while (!l->stop.load()) {
        // Documents that arrive while these are handled queue events on the
        // watch, so none is missed between the scan and the wait.
        handleControlDocuments(l);
        if (watch >= 0) {
            struct pollfd fds[2] = {{watch, POLLIN, 0}, {l->wakePipe[0], POLLIN, 0}};
            // A wait broken by a signal is treated like a wake-up and leads to another scan;
            // another error ends the thread.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            // Emptied before the next scan and not after it, so an event that arrives during that
            // scan still wakes the following poll.
            drain(watch);
            drain(l->wakePipe[0]);
            continue;
        }
        std::unique_lock<std::mutex> lock(l->stopMutex);
        // The predicate is tested before sleeping too, so a stop that was set earlier ends the
        // wait at once.
        l->stopCond.wait_for(lock, kControlPoll, [l] { return l->stop.load(); });
    }
    if (watch >= 0)
        close(watch);
}

void startNotifier(Library& l)
{
    // Cleared before the thread exists, or the loop would see the old stop and end immediately.
    l.stop.store(false);
    // The pipe is made once and kept for later registrations. A byte left over from an earlier
    // stop causes no more than one extra scan.
    if (l.wakePipe[0] < 0 && pipe2(l.wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        l.wakePipe[0] = l.wakePipe[1] = -1;
    l.notifier = std::thread(notifierLoop, &l);
}

void stopNotifier(Library& l)
{
    // Nothing to stop before the first registration or after an earlier stop.
    if (!l.notifier.joinable())
        return;
    {
        // Held while the flag is set, so the notifier cannot test the flag, miss the notification
        // below and then sleep.
        std::lock_guard<std::mutex> lock(l.stopMutex);
        l.stop.store(true);
    }
    l.stopCond.notify_all();
    if (l.wakePipe[1] >= 0) {
        char byte = 1;
        ssize_t n = write(l.wakePipe[1], &byte, 1);
        (void)n; // a full pipe already holds a wake-up
    }
    // A thread cannot join itself. The detached notifier sees the stop flag once the callback
    // returns.
    if (l.notifier.get_id() == std::this_thread::get_id())
        l.notifier.detach(); // withdrawn from inside a notification
    else
        l.notifier.join();
}

// Applies a "set" list to the description. Caller holds l.mutex.
void applyChanges(Library& l, const Json::Value& changes)
{
    for (const Json::Value& ch : changes) {
        if (!ch.isObject())
            continue;
        // An entry for a controller that is not described is skipped, and the rest of the list
        // still applies.
        Json::Value* ctrl = findController(l, static_cast<uint32_t>(num(ch, "ctrl")));
        if (ctrl == nullptr)
            continue;
        Json::Value target;
        if (ch.isMember("drive")) {
            Json::Value* d =
                findIn(*ctrl, "drives", "deviceId", static_cast<uint32_t>(num(ch, "drive")));
            if (ch.isMember("remove") && num(ch, "remove")) {
                // Removal builds a new list without the drive, and a drive that is not there
                // leaves the content as it was.
                Json::Value kept(Json::arrayValue);
                for (const Json::Value& item : (*ctrl)["drives"]) {
                    if (num(item, "deviceId") != num(ch, "drive"))
                        kept.append(item);
                }
                (*ctrl)["drives"] = kept;
                continue;
            }
            if (d == nullptr) {
                Json::Value fresh(Json::objectValue);
                // A drive that is not described is created with just its id; the values below fill
                // in the rest.
                fresh["deviceId"] = ch["drive"];
                (*ctrl)["drives"].append(fresh);
                // append stores a copy, so the drive is looked up again to change the stored one.
                d = findIn(*ctrl, "drives", "deviceId", static_cast<uint32_t>(num(ch, "drive")));
            }
            if (d != nullptr && ch["values"].isObject()) {
                // Merged key by key: {"state": 17} changes the state and keeps the model, the slot
                // and the other members.
                for (const std::string& key : ch["values"].getMemberNames())
                    (*d)[key] = ch["values"][key];
            }
        } else if (ch.isMember("volume")) {
            Json::Value* v =
                findIn(*ctrl, "volumes", "targetId", static_cast<uint32_t>(num(ch, "volume")));
            // Unlike a drive, a volume that is not described is not created.
            if (v != nullptr && ch["values"].isObject()) {
                for (const std::string& key : ch["values"].getMemberNames())
                    (*v)[key] = ch["values"][key];
            }
        } else if (ch["values"].isObject()) {
            // An entry that names neither a drive nor a volume changes the controller's own
            // members.
            for (const std::string& key : ch["values"].getMemberNames())
                (*ctrl)[key] = ch["values"][key];
        }
    }
}

// Builds one notification from its description in a control document.
_SL_EVENT_DETAIL_T buildNotification(Library& l, const Json::Value& n)
{
    _SL_EVENT_DETAIL_T ev;
    // Zeroed because the argument area and the fields not set below are handed to the callback as
    // they are.
    memset(&ev, 0, sizeof(ev));
    ev.status = static_cast<uint16_t>(num(n, "status"));
    ev.ctrlId = static_cast<uint32_t>(num(n, "ctrl"));
    Json::Value* ctrl = findController(l, ev.ctrlId);
    if (ctrl != nullptr) {
        // Stored back in the description, so numbers rise with each notification of a controller
        // and the sequence query returns the latest. The first one for a controller without the
        // member gets 1 + 1 = 2.
        uint64_t seq = num(*ctrl, "eventSequence", 1) + 1;
        (*ctrl)["eventSequence"] = Json::UInt64(seq);
        ev.evtDetail.seqNum = static_cast<uint32_t>(seq);
    }
    ev.evtDetail.timeStamp = static_cast<uint32_t>(time(nullptr));
    ev.evtDetail.code = static_cast<uint32_t>(num(n, "code"));
    ev.evtDetail.locale = static_cast<uint16_t>(num(n, "locale"));
    ev.evtDetail.evtClass = static_cast<int8_t>(num(n, "class"));
    ev.evtDetail.argType = static_cast<uint8_t>(num(n, "argType"));
    // Argument area: a list of {"offset", "size" (1, 2 or 4), "value"}.
    for (const Json::Value& arg : array(n, "args")) {
        uint64_t off = num(arg, "offset");
        uint64_t size = num(arg, "size", 1);
        uint64_t value = num(arg, "value");
        // An argument of another size is skipped, and the rest of the notification is still built.
        if ((size != 1 && size != 2 && size != 4) || off + size > sizeof(ev.evtDetail.args))
            continue;
        // Lowest byte first: the value 0x1234 with size 2 puts 0x34 at the offset and 0x12 after
        // it.
        for (uint64_t i = 0; i < size; i++)
            ev.evtDetail.args[off + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    putText(l, ev.evtDetail.description, sizeof(ev.evtDetail.description), text(n, "description"));
    return ev;
}

Json::Value arg(unsigned offset, unsigned size, uint64_t value)
{
    // Has the same shape as an argument written by hand in a control document, so
    // buildNotification handles both alike.
    Json::Value a(Json::objectValue);
    a["offset"] = offset;
    a["size"] = size;
    a["value"] = Json::UInt64(value);
    return a;
}

// One recipe of a control document: the change of the description and the
// notification the firmware sends for it. Caller holds l.mutex. False for an unknown
// recipe or a drive, volume or controller that is not described.
bool expandRecipe(Library& l, const Json::Value& r, Json::Value& changes, Json::Value& notes)
{
    // Just adds to the two lists and leaves the description alone. The caller applies them after
    // all recipes are expanded, so a recipe does not see what an earlier one in the same document
    // will change.
    std::string name = text(r, "name");
    uint32_t ctrlId = static_cast<uint32_t>(num(r, "ctrl"));
    Json::Value* ctrl = findController(l, ctrlId);
    if (ctrl == nullptr)
        return false;
    Json::Value n(Json::objectValue);
    n["ctrl"] = Json::UInt(ctrlId);
    Json::Value args(Json::arrayValue);
    char desc[128];

    if (name.compare(0, 6, "drive-") == 0) {
        uint32_t dev = static_cast<uint32_t>(num(r, "drive"));
        Json::Value* drive = findIn(*ctrl, "drives", "deviceId", dev);
        Json::Value values = r.isMember("values") ? r["values"] : Json::Value(Json::objectValue);
        // Only an insertion may name a drive that is not described yet.
        if (drive == nullptr && name != "drive-inserted")
            return false;
        // An inserted drive has no described slot, so it comes from the recipe's own values.
        uint64_t slot = drive ? num(*drive, "slot") : num(values, "slot");
        Json::Value change(Json::objectValue);
        change["ctrl"] = Json::UInt(ctrlId);
        change["drive"] = Json::UInt(dev);
        n["locale"] = 0x0002;
        n["class"] = 0;
        n["argType"] = 10;
        // The device id takes bytes 0 and 1 and the slot takes byte 3, while byte 2 stays 0. A
        // state, where there is one, takes bytes 8 to 11.
        args.append(arg(0, 2, dev));
        args.append(arg(3, 1, slot));
        if (name == "drive-failed" || name == "drive-online") {
            uint32_t state = name == "drive-failed" ? 0x11 : 0x18;
            change["values"]["state"] = Json::UInt(state);
            n["code"] = 114;
            // Replaces the 10 set above, because this notification also carries the state.
            n["argType"] = 15;
            args.append(arg(8, 4, state));
            // Device 10 in slot 3 gives "State change on PD 0a(s3) to FAILED".
            snprintf(desc, sizeof(desc), "State change on PD %02x(s%u) to %s", dev,
                     static_cast<unsigned>(slot), state == 0x11 ? "FAILED" : "ONLINE");
        } else if (name == "drive-predictive") {
            n["code"] = 96;
            n["class"] = 1;
            // Made null so that it is not added below: this recipe sends a notification and leaves
            // the description as it is.
            change = Json::Value();
            snprintf(desc, sizeof(desc), "Predictive failure: PD %02x(s%u)", dev,
                     static_cast<unsigned>(slot));
        } else if (name == "drive-removed") {
            change["remove"] = 1;
            n["code"] = 112;
            snprintf(desc, sizeof(desc), "Removed: PD %02x(s%u)", dev, static_cast<unsigned>(slot));
        } else if (name == "drive-inserted") {
            change["values"] = values;
            n["code"] = 91;
            snprintf(desc, sizeof(desc), "Inserted: PD %02x(s%u)", dev,
                     static_cast<unsigned>(slot));
        } else {
            return false;
        }
        if (!change.isNull())
            changes.append(change);
    } else if (name.compare(0, 7, "volume-") == 0) {
        uint32_t target = static_cast<uint32_t>(num(r, "volume"));
        // Must already be described, since applyChanges would skip it while the notification still
        // went out.
        if (findIn(*ctrl, "volumes", "targetId", target) == nullptr)
            return false;
        uint32_t state = 0;
        if (name == "volume-degraded") {
            state = 2;
            n["code"] = 251;
            n["class"] = 2;
        } else if (name == "volume-offline") {
            state = 0;
            n["code"] = 252;
            n["class"] = 2;
        } else if (name == "volume-optimal") {
            state = 3;
            n["code"] = 249;
            n["class"] = 0;
        } else {
            return false;
        }
        // Indexed by the state number. The recipes use 0, 2 and 3; 1 is there to keep the
        // positions right.
        static const char* const kNames[] = {"OFFLINE", "PARTIALLY DEGRADED", "DEGRADED",
                                             "OPTIMAL"};
        Json::Value change(Json::objectValue);
        change["ctrl"] = Json::UInt(ctrlId);
        change["volume"] = Json::UInt(target);
        change["values"]["state"] = Json::UInt(state);
        changes.append(change);
        n["locale"] = 0x0001;
        n["argType"] = 8;
        args.append(arg(0, 2, target));
        args.append(arg(8, 4, state));
        // Target 5 with state 2 gives "State change on VD 05/5 to DEGRADED".
        snprintf(desc, sizeof(desc), "State change on VD %02x/%u to %s", target, target,
                 kNames[state]);
    } else if (name == "controller-failed" || name == "controller-ok") {
        // Controller recipes add no change and no arguments, just the notification.
        bool failed = name == "controller-failed";
        n["locale"] = 0x0020;
        n["code"] = failed ? 15 : 12;
        n["class"] = failed ? 2 : 0;
        n["argType"] = 0;
        snprintf(desc, sizeof(desc), "%s",
                 failed ? "Controller encountered a fatal error"
                        : "Controller operating normally again");
    } else {
        return false;
    }
    n["args"] = args;
    // Each branch that gets this far has written the text; the others returned false before adding
    // anything to the notes.
    n["description"] = desc;
    notes.append(n);
    return true;
}

void handleControl(Library& l, const std::string& path)
{
    Json::Value doc;
    std::string error;
    if (!readJson(path, doc, error) || !doc.isObject()) {
        fprintf(stderr, "storelib simulator: %s: %s\n", path.c_str(), error.c_str());
        // The new name keeps a broken document from being read and reported again at each scan.
        rename(path.c_str(), (path + ".bad").c_str());
        return;
    }
    std::vector<_SL_EVENT_DETAIL_T> events;
    SL_AEN_CALLBACK fn = nullptr;
    {
        std::lock_guard<std::mutex> lock(l.mutex);
        // Done before the changes, or a newer file found at the next command would replace the
        // description and wipe them out.
        refreshHost(l);
        // Copies, because the recipes append to them. The document's own entries come first in
        // both lists.
        Json::Value changes = array(doc, "set");
        Json::Value notes = array(doc, "notify");
        for (const Json::Value& r : array(doc, "recipes")) {
            if (!expandRecipe(l, r, changes, notes))
                fprintf(stderr, "storelib simulator: %s: recipe not applied\n", path.c_str());
        }
        // Applied before the notifications go out, so commands sent from the callback already see
        // the new state.
        applyChanges(l, changes);
        for (const Json::Value& n : notes) {
            if (n.isObject())
                events.push_back(buildNotification(l, n));
        }
        // Read under the lock and kept for all events of this document.
        fn = l.callback;
    }
    // The callback runs without the library's lock: it sends commands of its own.
    for (_SL_EVENT_DETAIL_T& ev : events) {
        char line[96];
        snprintf(line, sizeof(line), "notify ctrl=0x%08x code=%u locale=0x%04x arg=%u", ev.ctrlId,
                 ev.evtDetail.code, ev.evtDetail.locale, ev.evtDetail.argType);
        {
            // Taken for the trace alone and released before the callback, which would otherwise
            // block on its first command.
            std::lock_guard<std::mutex> lock(l.mutex);
            trace(line);
        }
        // Tested for each event: when a callback withdraws the registration, the remaining events
        // are traced but not delivered.
        if (fn != nullptr && !l.stop.load())
            fn(&ev);
    }
    // Comes last, so the new name tells a waiting test that the callbacks for this document have
    // returned.
    rename(path.c_str(), (path + ".done").c_str());
}

// Time spent inside the entry point, for benchmarks that take the library's own
// share out of what they measure.
std::atomic<uint64_t> g_insideNanos{0};

} // namespace

// The one entry point for clients. It may be called from several threads and from inside a
// notification. The time it adds up includes waiting for locks and writing the trace; a null
// parameter is refused before the clock starts.
extern "C" __attribute__((visibility("default"))) uint32_t
ProcessLibCommand(_SL_LIB_CMD_PARAM_T* param)
{
    if (param == nullptr)
        return SL_ERR_FAILED;
    // A steady clock, so setting the system time does not distort the sum.
    auto t0 = std::chrono::steady_clock::now();
    uint32_t status = process(param);
    // Added atomically across threads, so parallel calls can sum to more than the time that
    // passed.
    g_insideNanos.fetch_add(static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count()));
    return status;
}

// Nanoseconds spent inside ProcessLibCommand since the library was loaded.
extern "C" __attribute__((visibility("default"))) uint64_t zuvSimStoreLibNanos()
{
    return g_insideNanos.load();
}
