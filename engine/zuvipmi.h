#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// The path to the management controller (the TQV): single IPMI requests on the
// host's IPMI device, the fragmented TQV command transfer (network function 0x3A,
// command 0x80), the door-bell read (0x3A, 0x81) and a few standard queries.
namespace ipmi {

typedef unsigned char uchar;

#pragma pack(push, 1)

// The 60 data bytes of one TQV command request. Multi-byte numbers are little-endian.
struct _TQV_CLI_REQUEST {
    uchar transferHandle[2]; // 0 in the first fragment, then the previous response's handle
    uchar firstFragment;     // 20 in the first fragment, 0 in every further one
    union {
        struct {
            char commandName[20]; // ASCII, NUL-padded, at most 19 characters
            uchar totalLength[4]; // payload length counting its terminating NUL
            uchar payload[33];
        } first;
        uchar payload[57];
    } body;
};

// The 4 bytes after the completion code in the answer to each fragment.
struct _TQV_CLI_RESPONSE {
    uchar transferStatus; // 0, 1 or 2: go on; greater: the transfer ends
    uchar transferHandle[2];
    uchar exitStatus;
};

// The standard Get Device ID answer after the completion code.
struct _GET_DEVICE_ID {
    uchar deviceId;
    uchar deviceRevision;
    uchar firmwareRevision1;
    uchar firmwareRevision2;
    uchar ipmiVersion;
    uchar additionalDeviceSupport;
    uchar manufacturerId[3];
    uchar productId[2];
    uchar auxFirmwareRevision[4];
};

// The 5 bytes of the controller's capabilities answer.
struct _GET_BMC_CAPABILITIES {
    uchar capabilities[5];
};

#pragma pack(pop)

static_assert(sizeof(_TQV_CLI_REQUEST) == 60, "a TQV request carries 60 data bytes");
static_assert(sizeof(_TQV_CLI_RESPONSE) == 4, "a TQV response carries 4 bytes");
static_assert(sizeof(_GET_DEVICE_ID) == 15, "Get Device ID answers 15 bytes");
static_assert(sizeof(_GET_BMC_CAPABILITIES) == 5, "capabilities answer 5 bytes");

// One handle on the IPMI device, made for one use. The constructor opens the
// device (loading the driver and creating the node when it is missing); the
// destructor closes it.
class IPMIUtils {
public:
    IPMIUtils();
    virtual ~IPMIUtils();
    IPMIUtils(const IPMIUtils&) = delete;
    IPMIUtils& operator=(const IPMIUtils&) = delete;

    // One request and its response; resp receives up to respLen bytes after the
    // completion code. The LUN is always 0. Fails on a closed handle, a transport
    // fault, a response that does not come within the response bound, or a
    // non-zero completion code.
    bool execute(uchar netfn, uchar cmd, uchar lun, const uchar* data, const uchar& dataLen,
                 uchar* resp, const uchar& respLen);

    // The fragmented transfer on this handle: 0 transport failure, 1 transfer ended
    // (completed, or stopped by the TQV with a status above 2), -1 not started.
    int TQV_CLI_Exec(const std::string& command, const std::string& payload,
                     uchar* transferStatus, uchar* exitStatus);

    // A complete transfer under mlock on a handle of its own: 0 delivered, 1 failed.
    int TQV_CLI_Cmd_Execution(const std::string& command, const std::string& payload);

    // Reads the door bell on this handle; true when the text asks for an inventory push.
    bool checkIPMIDBRequest();

    bool GetDeviceIdInfo(_GET_DEVICE_ID& info);
    bool GetCapabilities(_GET_BMC_CAPABILITIES& caps);
    bool GetPartitionId(unsigned int partition);

    // Serialises every transfer and door-bell read of the process.
    static std::mutex mlock;

    // How long one response may take before the request fails and the handle is
    // closed (before zuvTestHook scaling, which never takes it below 200 ms).
    static constexpr int kResponseTimeoutMs = 5000;

private:
    // execute(), also telling how many bytes followed the completion code.
    bool exchange(uchar netfn, uchar cmd, const uchar* data, size_t dataLen, uchar* resp,
                  size_t respLen, size_t* received);
    void closeDevice();

    int m_fd = -1;
    bool m_socket = false; // a Unix socket to a simulated controller, not the driver
    int m_boundMs = 0;     // receive timeout now set on the socket; 0 when unknown
};

} // namespace ipmi
