/*
 * Holds one host's facts as plain data, with memory figures and addresses in two small nested
 * objects. Strings and address lists are moved in by the setters and copied out by the simple
 * getters, while the record's two nested getters hand out references into the record itself.
 * Copying a record copies the nested objects as well, so a copy can be read while the source is
 * refilled. There is no locking here: whoever shares a record has to guard it.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

// Total and free memory of the host, in whole GiB.
class zuvHostMemorySummary {
public:
    // The value is stored as given, without rounding or a range check; whole GiB figures are the
    // caller's duty.
    void setTotalSystemMemGiB(double total) { m_totalSystemMemGiB = total; }
    double getTotalSystemMemGiB() const { return m_totalSystemMemGiB; }
    void setTotalFreeSystemMemGiB(double free) { m_totalFreeSystemMemGiB = free; }
    double getTotalFreeSystemMemoryGiB() const { return m_totalFreeSystemMemGiB; }

private:
    // Both figures start at 0, the same value the manager reports for memory it could not find, so
    // 0 cannot tell "not set yet" from "not found".
    double m_totalSystemMemGiB = 0;
    double m_totalFreeSystemMemGiB = 0;
};

// The host's IPv4 addresses in dotted decimal, in interface order; may be empty.
class zuvHostIPv4Addresses {
public:
    void setIPv4Address(std::vector<std::string> addresses) { m_addresses = std::move(addresses); }
    std::vector<std::string> getIPv4Address() const { return m_addresses; }

private:
    std::vector<std::string> m_addresses;
};

// The host record the host manager fills on every rebuild. The crash-kernel, kdump,
// software and command-line fields are kept but never filled or reported.
class zuvHostOSInfo {
public:
    void setHostName(std::string v) { m_hostName = std::move(v); }
    std::string getHostName() const { return m_hostName; }
    void setOSName(std::string v) { m_osName = std::move(v); }
    std::string getOSName() const { return m_osName; }
    void setOSVersion(std::string v) { m_osVersion = std::move(v); }
    std::string getOSVersion() const { return m_osVersion; }
    void setOSDescription(std::string v) { m_osDescription = std::move(v); }
    std::string getOSDescription() const { return m_osDescription; }
    void setOSType(int v) { m_osType = v; }
    int getOSType() const { return m_osType; }

    void setCrashKernelMemBytes(long v) { m_crashKernelMemBytes = v; }
    long getCrashKernelMemBytes() const { return m_crashKernelMemBytes; }
    void setKernelCmdLine(std::string v) { m_kernelCmdLine = std::move(v); }
    std::string getKernelCmdLine() const { return m_kernelCmdLine; }
    void setCrashKernelCmd(std::string v) { m_crashKernelCmd = std::move(v); }
    std::string getCrashKernelCmd() const { return m_crashKernelCmd; }
    void setCrashkernelLoaded(std::string v) { m_crashkernelLoaded = std::move(v); }
    std::string getCrashkernelLoaded() const { return m_crashkernelLoaded; }
    void setKDumpSvcsEnabled(std::string v) { m_kDumpSvcsEnabled = std::move(v); }
    std::string getKDumpSvcsEnabled() const { return m_kDumpSvcsEnabled; }
    void setKDumpSvcsStatus(std::string v) { m_kDumpSvcsStatus = std::move(v); }
    std::string getKDumpSvcsStatus() const { return m_kDumpSvcsStatus; }
    void setListOfSoftwaresInstalled(std::string v) { m_softwaresInstalled = std::move(v); }
    std::string getListOfSoftwaresInstalled() const { return m_softwaresInstalled; }
    void setZuvSwVersion(std::string v) { m_zuvSwVersion = std::move(v); }
    std::string getZuvSwVersion() const { return m_zuvSwVersion; }

    // Total comes first, then free. Both are doubles, so swapped arguments would compile without
    // complaint.
    void setOSMemorySummary(double total, double free)
    {
        m_memorySummary.setTotalSystemMemGiB(total);
        m_memorySummary.setTotalFreeSystemMemGiB(free);
    }
    // Returns the member itself, not a copy: changes through the reference alter this record, and
    // it must not be used after the record is gone. Being non-const, it cannot be called on a
    // const record.
    zuvHostMemorySummary& getOSMemorySummary() { return m_memorySummary; }
    // Replaces the whole list rather than appending, so a refill leaves no old addresses behind.
    void setIPv4Addresses(std::vector<std::string> addresses)
    {
        m_addresses.setIPv4Address(std::move(addresses));
    }
    zuvHostIPv4Addresses& getIPv4Addresses() { return m_addresses; }

private:
    std::string m_hostName;
    std::string m_osName;
    std::string m_osVersion;
    std::string m_osDescription;
    int m_osType = 0;
    long m_crashKernelMemBytes = 0;
    std::string m_kernelCmdLine;
    std::string m_crashKernelCmd;
    std::string m_crashkernelLoaded;
    std::string m_kDumpSvcsEnabled;
    std::string m_kDumpSvcsStatus;
    std::string m_softwaresInstalled;
    std::string m_zuvSwVersion;
    zuvHostMemorySummary m_memorySummary;
    zuvHostIPv4Addresses m_addresses;
};
