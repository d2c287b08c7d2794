/*
 * Fakes a host's storage in two layers: a sysfs tree of SCSI hosts and disks below a test root,
 * and a table of disk queries answered from a script. GenericHost writes the files and links that
 * a scan walks through. ScriptedDisks swaps its functions into the controller's query table for
 * its lifetime; they remember which node each descriptor was opened on and look up the replies by
 * that path. The builders at the end produce raw identify and temperature data to use as such
 * replies.
 */
#include "tests/storage/genericHost.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "foundation/zuvUtils.h"
#include "storage/zuvStorageController.h"

namespace storagetest {

namespace {

// The query table holds plain functions without a context argument, so they reach the script
// through this pointer. It is set only while a ScriptedDisks exists, and there can be just one at
// a time.
ScriptedDisks* g_script = nullptr;

// The replies of the node behind fd; null for a descriptor the table did not open.
DriveReplies* repliesOf(const char* query, int fd)
{
    auto it = g_script->open.find(fd);
    if (it == g_script->open.end())
        return nullptr;
    // The query is noted before the replies are looked up, so asking a node that has no replies is
    // recorded too. An unknown descriptor leaves no entry.
    g_script->asked.push_back(std::string(query) + " " + it->second);
    auto found = g_script->replies.find(it->second);
    return found == g_script->replies.end() ? nullptr : &found->second;
}

// Returns a malloc copy that the caller owns, so the script's own bytes stay intact for the next
// query. Empty bytes stand for a failed query: null, with the length set to 0.
unsigned char* copyOf(const std::vector<unsigned char>& bytes, uint32_t* length)
{
    if (length != nullptr)
        *length = static_cast<uint32_t>(bytes.size());
    if (bytes.empty())
        return nullptr;
    auto* copy = static_cast<unsigned char*>(malloc(bytes.size()));
    memcpy(copy, bytes.data(), bytes.size());
    return copy;
}

int scriptedOpen(const char* path, int flags)
{
    if (g_script->openErrno != 0) {
        errno = g_script->openErrno;
        return -1;
    }
    // Opens the real file below the test root, so a missing node fails with the system's own
    // errno. Only successful opens enter the table.
    int fd = zuvDefaultDiskQueries.openDevice(path, flags);
    if (fd >= 0) {
        g_script->opened++;
        g_script->open[fd] = path;
    }
    return fd;
}

int scriptedClose(int fd)
{
    // Only a descriptor that is still in the table counts, so closing one twice does not make the
    // opened and closed totals match by accident.
    if (g_script->open.erase(fd) == 1)
        g_script->closed++;
    return zuvDefaultDiskQueries.closeDevice(fd);
}

// Makes one query function per integer field. The function's name becomes the query text in the
// asked list, and the last argument is the answer for a node without replies, which is 255 for the
// SATA wear and -2 otherwise.
#define SCRIPTED_INT(fn, field, failure)      \
    int fn(int fd)                            \
    {                                         \
        DriveReplies* r = repliesOf(#fn, fd); \
        return r ? r->field : (failure);      \
    }

SCRIPTED_INT(protocolOf, protocol, -2)
SCRIPTED_INT(rotationOf, rotation, -2)
SCRIPTED_INT(sasWearOf, sasWear, -2)
SCRIPTED_INT(unitTemperatureOf, unitTemperature, -2)
SCRIPTED_INT(sasHealthOf, sasHealth, -2)
SCRIPTED_INT(sataWearOf, sataWear, 255)
SCRIPTED_INT(sataHealthOf, sataHealth, -2)

unsigned char* sasTemperatureOf(int fd, uint32_t* length)
{
    DriveReplies* r = repliesOf("sasTemperature", fd);
    return r ? copyOf(r->sasTemperature, length) : nullptr;
}

unsigned char* sataTemperatureOf(int fd, uint32_t* received)
{
    DriveReplies* r = repliesOf("sataTemperature", fd);
    return r ? copyOf(r->sataTemperature, received) : nullptr;
}

int identifyOf(int fd, unsigned char* buffer, uint32_t* length)
{
    DriveReplies* r = repliesOf("identify", fd);
    memset(buffer, 0, *length);
    if (r == nullptr || r->identify.empty()) {
        *length = 0;
        return -2;
    }
    // Never writes past the caller's buffer. A reply of 100 bytes into a buffer of 512 gives
    // length 100, with the other 412 bytes zero from the memset.
    uint32_t count = std::min<uint32_t>(*length, static_cast<uint32_t>(r->identify.size()));
    memcpy(buffer, r->identify.data(), count);
    *length = count;
    return 0;
}

// Stores the low byte first, as ATA identify words are laid out. Word 76 takes the bytes 152 and
// 153, so the data must already be long enough.
void putWord(std::vector<unsigned char>& data, unsigned word, uint16_t value)
{
    data[2 * word] = static_cast<unsigned char>(value & 0xFF);
    data[2 * word + 1] = static_cast<unsigned char>(value >> 8);
}

void putText(std::vector<unsigned char>& data, unsigned first, unsigned count,
             const std::string& text)
{
    // Pads with blanks or cuts to two characters per word. ATA text has the first character in the
    // high byte, so "AB" ends up in memory as "BA".
    std::string padded = text;
    padded.resize(2 * count, ' ');
    for (unsigned i = 0; i < count; i++)
        putWord(data, first + i,
                static_cast<uint16_t>((static_cast<unsigned char>(padded[2 * i]) << 8) |
                                      static_cast<unsigned char>(padded[2 * i + 1])));
}

} // namespace

// ------------------------------------------------------------------ GenericHost

void GenericHost::link(const std::string& target, const std::string& at) const
{
    // The targets passed in are relative, so the links resolve inside the root wherever that lies.
    // The link itself need not have an existing target yet, but its parent directory must exist.
    std::string parent = at.substr(0, at.rfind('/'));
    m_root.mkdirs(parent);
    ASSERT_EQ(0, symlink(target.c_str(), m_root.at(at).c_str())) << at;
}

std::string GenericHost::hostPath(int number) const
{
    return "/sys/class/scsi_host/host" + std::to_string(number);
}

void GenericHost::addHost(int number, const std::string& pci, const std::string& port,
                          const std::string& state, const std::string& procName)
{
    const std::string host = "host" + std::to_string(number);
    // Host 2 on 0000:00:17.0 without a port lies in pci0000:00/0000:00:17.0/host2; a port adds one
    // level before the host.
    const std::string below = "pci0000:00/" + pci + "/" + (port.empty() ? "" : port + "/") + host;
    const std::string dir = "/sys/devices/" + below + "/scsi_host/" + host;
    m_root.mkdirs(dir);
    m_root.write(dir + "/proc_name", procName + "\n");
    if (!state.empty())
        m_root.write(dir + "/state", state + "\n");
    link("../../devices/" + below + "/scsi_host/" + host, hostPath(number));
}

std::string GenericHost::deviceDir(const Disk& disk) const
{
    // H:C:T:L lives below host H and target H:C:T.
    const std::string& n = disk.name;
    // For 2:0:1:0 the host is 2 and the target 2:0:1, which ends the path in
    // host2/target2:0:1/2:0:1:0.
    const std::string host = n.substr(0, n.find(':'));
    const std::string target = n.substr(0, n.rfind(':'));
    return "pci0000:00/" + disk.pci + "/" + (disk.port.empty() ? "" : disk.port + "/") + "host" +
           host + "/target" + target + "/" + n;
}

void GenericHost::addDisk(const Disk& disk)
{
    const std::string below = deviceDir(disk);
    const std::string dir = "/sys/devices/" + below;
    m_root.mkdirs(dir);
    m_root.write(dir + "/vendor", disk.vendor + "\n");
    m_root.write(dir + "/model", disk.model + "\n");
    m_root.write(dir + "/rev", disk.rev + "\n");
    m_root.write(dir + "/type", disk.type + "\n");
    // Empty fields leave their file out, so a test can show a disk that lacks a serial page, a
    // generic node or a block device.
    if (!disk.serial80.empty())
        m_root.write(dir + "/vpd_pg80", vpdPage80(disk.serial80));
    if (!disk.serialInq.empty())
        m_root.write(dir + "/inquiry", inquiryData(disk.serialInq));
    if (!disk.sg.empty()) {
        m_root.mkdirs(dir + "/scsi_generic/" + disk.sg);
        m_root.write("/dev/" + disk.sg, "");
    }
    if (!disk.blocks.empty())
        m_root.write(dir + "/block/sd" + (disk.sg.size() > 2 ? disk.sg.substr(2) : "x") + "/size",
                     disk.blocks + "\n");
    // Three levels up from the link's directory is the parent of the disk's directory, so the name
    // leads back to the disk itself.
    link("../../../" + disk.name, dir + "/scsi_device/" + disk.name + "/device");
    link("../../devices/" + below + "/scsi_device/" + disk.name,
         "/sys/class/scsi_device/" + disk.name);
}

void GenericHost::removeDisk(const std::string& name)
{
    // Takes away just the class link through which the disk is listed; its directory under devices
    // stays.
    ASSERT_EQ(0, unlink(m_root.at("/sys/class/scsi_device/" + name).c_str()));
}

void GenericHost::setDiskAttribute(const Disk& disk, const std::string& attribute,
                                   const std::string& content)
{
    m_root.write("/sys/devices/" + deviceDir(disk) + "/" + attribute, content);
}

void GenericHost::slotMap(const std::string& pci, const std::string& geoID)
{
    m_root.mkdirs("/opt/kvo/zuv/data");
    // Each call replaces the whole list with one device, so the map has to be read again
    // afterwards.
    m_root.write("/simhost/localcli/hardware-pci-list.txt",
                 pci + "\n   Address: " + pci + "\n   Slot Description: " + geoID + "\n");
    zuvUtils::initGeoIDMap();
}

std::string GenericHost::vpdPage80(const std::string& serial)
{
    // Built from single characters because a literal would end at the first zero byte. The last
    // header byte is the serial's length, so it must fit in one byte.
    std::string page = {0x00, static_cast<char>(0x80), 0x00, static_cast<char>(serial.size())};
    return page + serial;
}

std::string GenericHost::inquiryData(const std::string& serial)
{
    std::string data(96, '\0');
    // Counts the bytes after this one: 96 - 5 = 91. The serial takes the 20 bytes from offset 36,
    // padded or cut.
    data[4] = 91; // additional length
    std::string field = serial;
    field.resize(20, ' ');
    data.replace(36, 20, field);
    return data;
}

// ---------------------------------------------------------------- ScriptedDisks

ScriptedDisks::ScriptedDisks()
{
    g_script = this;
    zuvDiskQueries& q = zuvStorageController::diskQueries;
    q.openDevice = scriptedOpen;
    q.closeDevice = scriptedClose;
    q.getTransportProtocol = protocolOf;
    q.getAtaIdentifyDeviceInfo = identifyOf;
    q.getMediumRotationRate = rotationOf;
    q.getSasSsdWear = sasWearOf;
    q.getSasTemperaturePage = sasTemperatureOf;
    q.getUnitTemperature = unitTemperatureOf;
    q.getSasHealth = sasHealthOf;
    q.getSataSsdWear = sataWearOf;
    q.getSataTemperaturePage = sataTemperatureOf;
    q.getSataHealth = sataHealthOf;
}

ScriptedDisks::~ScriptedDisks()
{
    // Closes what the tested code left open without adding to the closed count. Going through
    // scriptedClose would erase entries from the map during this walk.
    for (const auto& entry : open)
        close(entry.first);
    // The table is restored before the pointer is cleared, so no scripted function can be called
    // without a script.
    zuvStorageController::diskQueries = zuvDefaultDiskQueries;
    g_script = nullptr;
}

std::vector<unsigned char> identifyData(const std::string& serial, const std::string& firmware,
                                        const std::string& model, uint16_t sataCapabilities,
                                        uint16_t majorVersion, uint16_t rotationRate)
{
    std::vector<unsigned char> data(512, 0);
    putWord(data, 0, 0x0040);
    // Counts are in words: 20 characters of serial, 8 of firmware and 40 of model.
    putText(data, 10, 10, serial);
    putText(data, 23, 4, firmware);
    putText(data, 27, 20, model);
    putWord(data, 76, sataCapabilities);
    putWord(data, 80, majorVersion);
    putWord(data, 217, rotationRate);
    return data;
}

std::vector<unsigned char> sasTemperaturePage(int current, int reference)
{
    // A header of four bytes, whose length 0x0C covers two entries of six bytes. The current value
    // is at byte 9 and the reference at byte 15.
    return {0x0D, 0x00,
            0x00, 0x0C,
            0x00, 0x00,
            0x03, 0x02,
            0x00, static_cast<unsigned char>(current),
            0x00, 0x01,
            0x03, 0x02,
            0x00, static_cast<unsigned char>(reference)};
}

std::vector<unsigned char> sataTemperaturePage(int current, int maximum)
{
    std::vector<unsigned char> page(512, 0);
    page[0] = 0x01;
    page[2] = 0x05;
    // Each value sits in the first byte of an eight-byte field whose last byte is 0xC0: bytes 8 to
    // 15 and 88 to 95.
    page[8] = static_cast<unsigned char>(current);
    page[15] = 0xC0;
    page[88] = static_cast<unsigned char>(maximum);
    page[95] = 0xC0;
    return page;
}

} // namespace storagetest
