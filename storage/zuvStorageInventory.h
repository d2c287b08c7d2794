/*
 * Keeps inventory facts in protected fields behind virtual getter and setter pairs, and builds the
 * larger records out of small ones. A drive joins a disk status to a disk location, a controller
 * joins a status to a location and holds its ports by value, and a volume joins a status to a
 * device name and lists its drives as strings. The status part carries two state and health pairs,
 * one of them for events. Lists are handed out as copies, so a change to a returned list does not
 * reach the record it came from.
 */
#pragma once

// The storage inventory data model: plain value records for a controller, its host
// ports, its physical drives and its logical volumes. Every record derives virtually
// from zuvInventoryBase, so a record made of several parts holds one root, and
// getVariableData through any base reaches the most derived class's payload.

#include <stdint.h>

#include <string>
#include <vector>

#include <json/json.h>

#include "engine/zuvCommonTypes.h"

// A plain int, so a raw code can be stored without a cast, and the compiler does not check that it
// is a known one.
typedef int SAS_OPERATIONAL_STATUS;

// Name of a state or health code for an item or a payload. A code outside its table
// (a writer's fault) reads "Unknown" instead of running off the table.
std::string zuvStateName(int state);
// Both functions take an int rather than the enum, so the uint8_t fields of zuvStatusInfo can be
// passed without a cast.
std::string zuvHealthName(int health);

// Abstract root of the records. The destructors declared here and in the derived classes suppress
// the implicit move operations, so std::move on a record still copies its strings and lists.
class zuvInventoryBase {
public:
    // Not const, so it cannot be called through a const reference to a record. The same holds for
    // getters such as getState() and getSlot(), while getModel() and the other const ones can be.
    virtual Json::Value getVariableData() = 0;
    virtual ~zuvInventoryBase() = default;
};

// Other records inherit this class non-virtually. A class that took it in by two paths would hold
// two separate sets of states, so a new record should reach it by one path, as zuvDiskInfo does
// through zuvDiskStatusInfo.
class zuvStatusInfo : public virtual zuvInventoryBase {
public:
    Json::Value getVariableData() override;
    ~zuvStatusInfo() override = default;

    virtual ZUV_RESOURCE_STATE getState();
    virtual void setState(ZUV_RESOURCE_STATE value);
    virtual ZUV_RESOURCE_HEALTH getHealth();
    virtual void setHealth(ZUV_RESOURCE_HEALTH value);
    virtual ZUV_RESOURCE_STATE getEventState();
    virtual void setEventState(ZUV_RESOURCE_STATE value);
    virtual ZUV_RESOURCE_HEALTH getEventHealth();
    virtual void setEventHealth(ZUV_RESOURCE_HEALTH value);

protected:
    // The accessors speak in enums but the storage is one byte, so a code has to lie in 0 to 255:
    // 300 would come back as 44. All four start at 0, whatever state or health that code names.
    uint8_t state = 0;
    uint8_t health = 0;
    uint8_t eventState = 0;
    uint8_t eventHealth = 0;
};

// Names zuvInventoryBase as a virtual base again, which refers to the same root that zuvStatusInfo
// brings and adds no second one.
class zuvDiskStatusInfo : public virtual zuvInventoryBase, public zuvStatusInfo {
public:
    Json::Value getVariableData() override;
    ~zuvDiskStatusInfo() override = default;

    virtual SAS_OPERATIONAL_STATUS getSASStatus();
    virtual void setSASStatus(SAS_OPERATIONAL_STATUS value);

protected:
    // Kept at the full width of int, unlike the one-byte codes inherited from zuvStatusInfo.
    SAS_OPERATIONAL_STATUS sasStatus = 0;
};

// A port has a status of its own, apart from that of the controller that holds it, so setting one
// does not change the other.
class zuvStorageControllerPortInfo : public virtual zuvInventoryBase, public zuvStatusInfo {
public:
    Json::Value getVariableData() override; // null: ports are never described in events
    ~zuvStorageControllerPortInfo() override = default;

    virtual std::string getOSInstanceName() const;
    virtual void setOSInstanceName(std::string value);
    virtual std::string getDriverName() const;
    virtual void setDriverName(std::string value);
    virtual long getLastRecoveryTimestamp() const;
    virtual void setLastRecoveryTimestamp(long value);
    virtual int getATAPort();
    virtual void setATAPort(int value);

protected:
    std::string OSInstanceName;
    std::string DriverName;
    long lastRecoveryTimestamp = 0;
    // -1 marks a port number that has not been set, which keeps it distinct from port 0.
    int ATAPort = -1;
};

class zuvIOControllerPhyLoc : public virtual zuvInventoryBase {
public:
    Json::Value getVariableData() override;
    ~zuvIOControllerPhyLoc() override = default;

    virtual std::string getPhysicalLocation() const;
    virtual void setPhysicalLocation(std::string value);
    virtual std::string getDescription() const;
    virtual void setDescription(std::string value);

protected:
    std::string physicalLocation;
    std::string description;
};

class zuvStorageControllerInfo : public virtual zuvInventoryBase,
                                 public zuvStatusInfo,
                                 public zuvIOControllerPhyLoc {
public:
    ~zuvStorageControllerInfo() override = default;

    // This override is required: zuvStatusInfo and zuvIOControllerPhyLoc both override the root's
    // function, and without one final version here the class would not compile. The same rule
    // applies to zuvDiskInfo and zuvLogicalDiskInfo.
    Json::Value getVariableData() override;

    virtual std::string getModel() const;
    virtual void setModel(std::string value);
    virtual std::string getSerialNumber() const;
    virtual void setSerialNumber(std::string value);
    virtual std::string getFirmwareVersion() const;
    virtual void setFirmwareVersion(std::string value);
    virtual std::string getProtocol() const;
    virtual void setProtocol(std::string value);
    virtual uint32_t getChipsetID();
    virtual void setChipsetID(uint32_t value);
    virtual uint32_t getBoardID();
    virtual void setBoardID(uint32_t value);
    // Returns a fresh copy on each call. A loop must keep the result in a variable, because
    // begin() and end() taken from two calls belong to different vectors.
    virtual std::vector<zuvStorageControllerPortInfo> getControllerPortVector();
    // The result is a copy, so editing it leaves the controller as it was. To change a port, fetch
    // it, edit it and hand it back through setControllerPort() with the same index.
    virtual zuvStorageControllerPortInfo getControllerPort(unsigned int index);
    // The non-const reference means that a temporary cannot be passed; the port has to be a named
    // object.
    virtual void setControllerPort(unsigned int index, zuvStorageControllerPortInfo& port);
    virtual void addControllerPort(zuvStorageControllerPortInfo& port);
    virtual void clearControllerPortList();
    virtual unsigned int getControllerPortListSize();
    virtual void deleteControllerPort(unsigned int index);
    virtual std::string getEventInfoString() const;
    virtual void setEventInfoString(std::string value);

protected:
    std::string model;
    std::string serialNumber;
    std::string firmwareVersion;
    std::string protocol;
    uint32_t chipsetID = 0;
    uint32_t boardID = 0;
    // Ports are held by value, so copying a controller copies its ports too, and the copies then
    // change independently.
    std::vector<zuvStorageControllerPortInfo> ports;
    std::string eventInfoString;
};

class zuvDiskPhyLoc : public virtual zuvInventoryBase {
public:
    Json::Value getVariableData() override;
    ~zuvDiskPhyLoc() override = default;

    virtual int getSlot();
    virtual void setSlot(int value);
    virtual std::string getPhysicalLocation() const;
    virtual void setPhysicalLocation(std::string value);
    virtual int getATAPort();
    virtual void setATAPort(int value);

protected:
    // -1 stands for a slot that has not been set, since 0 can be a real slot number.
    int slot = -1;
    std::string physicalLocation;
    int ATAPort = -1;
};

class zuvDiskInfo : public virtual zuvInventoryBase,
                    public zuvDiskStatusInfo,
                    public zuvDiskPhyLoc {
public:
    ~zuvDiskInfo() override = default;

    Json::Value getVariableData() override;

    virtual std::string getSerialNumber() const;
    virtual void setSerialNumber(std::string value);
    virtual std::string getPartNumber() const;
    virtual void setPartNumber(std::string value);
    virtual std::string getModel() const;
    virtual void setModel(std::string value);
    virtual uint64_t getCapacityBytes();
    virtual void setCapacityBytes(uint64_t value);
    virtual std::string getProtocol() const;
    virtual void setProtocol(std::string value);
    virtual std::string getMediaType() const;
    virtual void setMediaType(std::string value);
    virtual std::string getRevision() const;
    virtual void setRevision(std::string value);
    virtual std::string getOSDeviceName() const;
    virtual void setOSDeviceName(std::string value);
    virtual std::string getOSSCSILink() const;
    virtual void setOSSCSILink(std::string value);
    virtual int getOSSGHandle() const;
    virtual void setOSSGHandle(int value);
    virtual int getATAMajorRevision();
    virtual void setATAMajorRevision(int value);
    virtual std::string getEventInfoString() const;
    virtual void setEventInfoString(std::string value);

protected:
    std::string serialNumber;
    std::string partNumber;
    std::string model;
    // 64 bits are needed because a 32-bit byte count would end just below 4 GiB.
    uint64_t capacityBytes = 0;
    std::string protocol;
    std::string mediaType;
    std::string revision;
    std::string OSDeviceName;
    std::string OSSCSILink;
    // A bare number with no ownership: the defaulted destructor closes nothing, and a copied drive
    // carries the same value. Whoever opens the handle must see that it is closed once, after the
    // last copy has stopped using it.
    int OSSGHandle = -1; // no handle opened
    int ATAMajorRevision = 0;
    std::string eventInfoString;
};

class zuvLogicalDiskOEMInfo : public virtual zuvInventoryBase {
public:
    Json::Value getVariableData() override;
    ~zuvLogicalDiskOEMInfo() override = default;

    virtual std::string getDeviceName() const;
    virtual void setDeviceName(std::string value);

protected:
    std::string deviceName;
};

class zuvLogicalDiskInfo : public virtual zuvInventoryBase,
                           public zuvStatusInfo,
                           public zuvLogicalDiskOEMInfo {
public:
    ~zuvLogicalDiskInfo() override = default;

    Json::Value getVariableData() override;

    virtual std::string getDurableName() const;
    virtual void setDurableName(std::string value);
    virtual std::string getRAIDLevel() const;
    virtual void setRAIDLevel(std::string value);
    virtual uint64_t getCapacityBytes();
    virtual void setCapacityBytes(uint64_t value);
    virtual std::vector<std::string> getPhysicalDiskVector();
    virtual std::string getPhysicalDisk(unsigned int index);
    virtual void setPhysicalDisk(unsigned int index, std::string& serial);
    // Takes a non-const reference, so a string literal cannot be passed directly; the text must
    // sit in a named std::string.
    virtual void addPhysicalDisk(std::string& serial);
    virtual void clearPhysicalDiskList();
    virtual unsigned int getPhysicalDiskListSize();
    virtual void deletePhysicalDisk(unsigned int index);
    virtual std::string getDescription() const;
    virtual void setDescription(std::string value);
    virtual std::string getLogicalDiskID() const;
    virtual void setLogicalDiskID(std::string value);
    virtual std::string getEventInfoString() const;
    virtual void setEventInfoString(std::string value);

protected:
    std::string durableName;
    std::string RAIDLevel;
    uint64_t capacityBytes = 0;
    // Links to drives are text, not pointers to zuvDiskInfo. The list therefore cannot dangle when
    // drive records are destroyed, but neither does it follow when a drive goes away or its serial
    // changes.
    std::vector<std::string> physicalDisks;
    std::string description;
    std::string logicalDiskID;
    std::string eventInfoString;
};
