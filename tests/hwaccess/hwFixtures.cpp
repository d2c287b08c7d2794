/*
 * Assembles device data byte by byte, computing lengths and checksums from the content given.
 * Multi-byte numbers are stored low byte first. For SMBIOS the record builders feed smbTable; the
 * size of the table and its chosen address then go into smbEntryPoint, and writeImage can place
 * both in one memory image.
 */
#include "tests/hwaccess/hwFixtures.h"

#include <stdio.h>

#include "tests/support/testRoot.h"

namespace hwfix {

namespace {

void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, (uint16_t)v);
    put16(b, at + 2, (uint16_t)(v >> 16));
}

// The length is a single byte, so a value may have at most 255 characters; the key needs at least
// two.
void putKeyword(Bytes& out, const std::string& key, const std::string& value)
{
    out.push_back((uint8_t)key[0]);
    out.push_back((uint8_t)key[1]);
    out.push_back((uint8_t)value.size());
    out.insert(out.end(), value.begin(), value.end());
}

void putResource(Bytes& out, uint8_t tag, const Bytes& body)
{
    out.push_back(tag);
    out.push_back((uint8_t)body.size());
    out.push_back((uint8_t)(body.size() >> 8));
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

Bytes pciConfig(uint16_t vendor, uint16_t device, uint8_t revision, uint32_t classCode,
                const std::vector<Cap>& caps, unsigned linkWidth)
{
    Bytes c(256, 0);
    put16(c, 0, vendor);
    put16(c, 2, device);
    c[8] = revision;
    c[9] = (uint8_t)classCode;
    c[10] = (uint8_t)(classCode >> 8);
    c[11] = (uint8_t)(classCode >> 16);
    // Bit 4 of the status register announces a capability list, and 34h points to its first entry.
    // Each entry names the offset of the next one, and 0 ends the chain.
    if (!caps.empty()) {
        c[6] |= 0x10;
        c[0x34] = caps[0].at;
    }
    for (size_t i = 0; i < caps.size(); i++) {
        uint8_t at = caps[i].at;
        c[at] = caps[i].id;
        c[at + 1] = i + 1 < caps.size() ? caps[i + 1].at : 0;
        // A capability placed near the end keeps only the fields that fit.
        if (caps[i].id == 0x10 && (size_t)at + 0x14 <= c.size()) {
            put16(c, at + 2, 0x0002);                                // version 2, endpoint
            put32(c, at + 0x0C, 0x3 | (16u << 4));                   // up to 8 GT/s x16
            put16(c, at + 0x12, (uint16_t)(0x3 | (linkWidth << 4))); // negotiated
        }
    }
    return c;
}

Bytes vpd(const std::string& name, const Keywords& ro, const Keywords& rw, bool withChecksum)
{
    Bytes out;
    putResource(out, 0x82, Bytes(name.begin(), name.end()));
    Bytes body;
    for (const auto& k : ro)
        putKeyword(body, k.first, k.second);
    // The keyword goes in with a zero byte first, because the resource length is part of the sum
    // and must already include it. It has to stay last: the result is written to the last byte of
    // the body.
    if (withChecksum) {
        // "RV": its first data byte makes every byte up to it sum to 0.
        putKeyword(body, "RV", std::string(1, '\0'));
        Bytes head = out;
        head.push_back(0x90);
        head.push_back((uint8_t)body.size());
        head.push_back((uint8_t)(body.size() >> 8));
        uint8_t sum = 0;
        for (uint8_t b : head)
            sum = (uint8_t)(sum + b);
        for (size_t i = 0; i + 1 < body.size(); i++)
            sum = (uint8_t)(sum + body[i]);
        // A sum of 0x30 gives 0xD0; a sum of 0 gives 0x100, which the cast turns into 0.
        body.back() = (uint8_t)(0x100 - sum);
    }
    putResource(out, 0x90, body);
    if (!rw.empty()) {
        Bytes w;
        for (const auto& k : rw)
            putKeyword(w, k.first, k.second);
        putResource(out, 0x91, w);
    }
    out.push_back(0x78);
    return out;
}

Bytes smbTable(const std::vector<SmbRecord>& records)
{
    Bytes out;
    std::vector<SmbRecord> all = records;
    all.push_back({127, 0xFFFE, {}, {}});
    for (const auto& r : all) {
        out.push_back(r.type);
        // The length counts the four header bytes but not the strings, so the formatted area may
        // have at most 251 bytes.
        out.push_back((uint8_t)(4 + r.formatted.size()));
        out.push_back((uint8_t)r.handle);
        out.push_back((uint8_t)(r.handle >> 8));
        out.insert(out.end(), r.formatted.begin(), r.formatted.end());
        for (const auto& s : r.strings) {
            out.insert(out.end(), s.begin(), s.end());
            out.push_back(0);
        }
        // A string set ends with an extra zero: "A" gives 41 00 00, and a record without strings
        // gives 00 00. An empty string in the list would end the set early.
        if (r.strings.empty())
            out.push_back(0);
        out.push_back(0);
    }
    return out;
}

SmbRecord smbSlot(uint16_t handle, const std::string& designation, uint16_t slotId, uint8_t bus)
{
    // Layout of 2.6: designation, PCI Express, x16, in use, long, id, characteristics,
    // segment 0, bus, device/function 0.
    Bytes f = {1, 0xA5, 0x0D, 0x04, 0x04, 0, 0, 0x0C, 0x01, 0, 0, bus, 0};
    // An index here is the record offset less 4, so the slot id lies at 09h and the bus at 0Fh.
    f[5] = (uint8_t)slotId;
    f[6] = (uint8_t)(slotId >> 8);
    return {9, handle, f, {designation}};
}

SmbRecord smbOnboard(uint16_t handle, const std::string& designation, uint8_t instance, uint8_t bus,
                     uint8_t device, uint8_t function)
{
    // The leading 1 is the number of the string that holds the designation. Device 28, function 2
    // gives 0xE2 in the last byte.
    Bytes f = {1, 0x85, instance, 0, 0, bus, (uint8_t)((device << 3) | (function & 7))};
    return {41, handle, f, {designation}};
}

SmbRecord smbOemDevice(uint16_t handle, uint16_t of, const std::string& name)
{
    Bytes f(0x1F - 4, 0);
    f[0] = (uint8_t)of;
    f[1] = (uint8_t)(of >> 8);
    f[0x1E - 4] = 1;
    return {203, handle, f, {name}};
}

SmbRecord smbOemFirmware(uint16_t handle, uint16_t of, const std::string& version)
{
    Bytes f(0x0B - 4, 0);
    f[0] = (uint8_t)of;
    f[1] = (uint8_t)(of >> 8);
    f[0x0A - 4] = 1;
    return {240, handle, f, {version}};
}

Bytes smbEntryPoint(uint8_t major, uint8_t minor, uint16_t tableLength, uint32_t tableAddress,
                    uint16_t records)
{
    Bytes e(31, 0);
    e[0] = '_';
    e[1] = 'S';
    e[2] = 'M';
    e[3] = '_';
    e[5] = 0x1F;
    e[6] = major;
    e[7] = minor;
    put16(e, 8, 0x100);
    const char* dmi = "_DMI_";
    for (int i = 0; i < 5; i++)
        e[0x10 + i] = (uint8_t)dmi[i];
    put16(e, 0x16, tableLength);
    put32(e, 0x18, tableAddress);
    put16(e, 0x1C, records);
    e[0x1E] = (uint8_t)((major << 4) | (minor & 0x0F));
    // The inner checksum, over 10h to 1Eh, comes first because its byte is part of the sum over
    // the whole entry point. Each checksum byte is still 0 while its own range is added up.
    uint8_t sum = 0;
    for (size_t i = 0x10; i < 0x1F; i++)
        sum = (uint8_t)(sum + e[i]);
    e[0x15] = (uint8_t)(0x100 - sum);
    sum = 0;
    for (uint8_t b : e)
        sum = (uint8_t)(sum + b);
    e[4] = (uint8_t)(0x100 - sum);
    return e;
}

void writeImage(const zuvtest::TestRoot& root, const std::string& targetPath, size_t size,
                const std::vector<std::pair<size_t, Bytes>>& blobs)
{
    std::string image(size, '\0');
    // Later blobs overwrite earlier ones. An offset beyond the size throws std::out_of_range, and
    // a blob that runs over the end makes the image longer than size.
    for (const auto& b : blobs)
        image.replace(b.first, b.second.size(), asText(b.second));
    root.write(targetPath, image);
}

std::string asText(const Bytes& b)
{
    return std::string(b.begin(), b.end());
}

} // namespace hwfix
