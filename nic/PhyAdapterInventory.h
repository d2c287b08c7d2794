/*
 * Stores the values of one network adapter behind setters and getters that copy text in and out,
 * without checks or a lock. The Ethernet manager keeps these records in its current and previous
 * lists, copies them as a whole between the two and guards them with its own mutexes.
 */
#pragma once

#include <string>

// One Ethernet adapter port as the Ethernet manager keeps it: a plain value record
// filled from one row of the NIC list. Every value is text except the speed.
class PhyAdapterInventory {
public:
    // A new record has empty texts and speed 0 until its setters are called.
    struct PhysicalAdapterStruct {
        std::string NICModel;
        std::string SerialNumber;
        std::string PartNumber;
        std::string FirmVersion;
        // An empty name makes the manager build a null event payload for the record.
        std::string DeviceName;
        std::string MACAddress;
        int Speed = 0; // Mbps
        std::string PCIDescription;
        std::string PhyLocation;
        std::string State;
        // Compared as exact text between builds; the spelling "OK" is what triggers the manager's
        // event.
        std::string Health;
        // Compared as text with the fifth column of the NIC list, so it has to be stored in that
        // spelling, or each poll would report a change.
        std::string LinkStatus;
        std::string IntfName; // the key that matches records of two builds
    };

    void setNICModel(std::string value) { adapter.NICModel = value; }
    std::string getNICModel() const { return adapter.NICModel; }
    void setSerialNumber(std::string value) { adapter.SerialNumber = value; }
    std::string getSerialNumber() const { return adapter.SerialNumber; }
    void setPartNumber(std::string value) { adapter.PartNumber = value; }
    std::string getPartNumber() const { return adapter.PartNumber; }
    void setFirmVersion(std::string value) { adapter.FirmVersion = value; }
    std::string getFirmVersion() const { return adapter.FirmVersion; }
    void setDeviceName(std::string value) { adapter.DeviceName = value; }
    std::string getDeviceName() const { return adapter.DeviceName; }
    void setMACAddress(std::string value) { adapter.MACAddress = value; }
    std::string getMACAddress() const { return adapter.MACAddress; }
    void setSpeed(int value) { adapter.Speed = value; }
    int getSpeed() const { return adapter.Speed; }
    void setPCIDescription(std::string value) { adapter.PCIDescription = value; }
    std::string getPCIDescription() const { return adapter.PCIDescription; }
    void setPhyLocation(std::string value) { adapter.PhyLocation = value; }
    std::string getPhyLocation() const { return adapter.PhyLocation; }
    void setState(std::string value) { adapter.State = value; }
    std::string getState() const { return adapter.State; }
    void setHealth(std::string value) { adapter.Health = value; }
    std::string getHealth() const { return adapter.Health; }
    void setLinkStatus(std::string value) { adapter.LinkStatus = value; }
    std::string getLinkStatus() const { return adapter.LinkStatus; }
    void setIntfName(std::string value) { adapter.IntfName = value; }
    std::string getIntfName() const { return adapter.IntfName; }

private:
    PhysicalAdapterStruct adapter;
};
