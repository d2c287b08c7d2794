/*
 * Calls the storage lookups and text helpers directly with fixed inputs and checks hits, near
 * misses and null arguments. The lookups must return the table's own text or report a miss; the
 * text helpers work inside the caller's buffers, so their results are compared by address as well
 * as by content.
 */
#include "hwaccess/storage_utils.h"

#include <string.h>

#include <string>

#include <gtest/gtest.h>

TEST(StorageLookup, ControllerModel)
{
    const char* intel = "Intel C600/X79 series chipset SATA RAID Controller";
    const char* lsi = "9361-4i LSI00415 (SGL) LP MD2 4 1 x SFF-8643 PCIe 3.0 x8 LSI SAS3108 1GB "
                      "LSICVM02 Controller";
    const struct {
        const char* what;
        uint32_t chip, board;
        uint8_t mask;
        const char* model; // null: no row
        uint8_t type;
    } cases[] = {
        {"chipset, any board, mask 1", 0x28268086, 0x12345678, 1, intel, 1},
        {"chipset under mask 2", 0x28268086, 0, 2, nullptr, 0},
        {"MegaRAID under mask FFh", 0x005D1000, 0x93611000, 0xFF, lsi, 2},
        {"MegaRAID under mask 0", 0x005D1000, 0, 0, lsi, 2},
        {"unknown device", 0x00161000, 0, 0xFF, nullptr, 0},
        {"ids 0", 0, 0, 0xFF, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The preset 0x55 shows that a miss writes the type too: for the unknown device it must
        // come back as 0.
        uint8_t type = 0x55;
        const char* m = getStorageControllerModel(c.chip, c.board, c.mask, &type);
        if (c.model)
            EXPECT_STREQ(c.model, m);
        else
            EXPECT_EQ(nullptr, m);
        EXPECT_EQ(c.type, type);
        EXPECT_EQ(m, getStorageControllerModel(c.chip, c.board, c.mask, nullptr));
    }
}

TEST(StorageLookup, DrivePartNumber)
{
    // Every row is found by its own model, and only by the exact text.
    for (int i = 0; i < MAX_STORAGE_DRIVE_LIST; i++) {
        const storage_drive_entry_t& row = gStorageDriveList[i];
        SCOPED_TRACE(row.model);
        ASSERT_NE('\0', row.model[0]);
        char out[STORAGE_DRIVE_PART_NUMBER_SIZE] = {};
        EXPECT_EQ(row.partNumber, getDiskPartNumber(row.model, out));
        EXPECT_STREQ(row.partNumber, out);
    }
    std::string model = gStorageDriveList[0].model;
    // A miss is reported only by the empty return value. The buffer keeps its old text, so a
    // caller must not read it after a miss.
    char out[STORAGE_DRIVE_PART_NUMBER_SIZE] = "untouched";
    for (const std::string& other :
         {model + " ", model.substr(0, model.size() - 1), std::string(""), std::string(60, 'Z')}) {
        SCOPED_TRACE(other);
        EXPECT_EQ("", getDiskPartNumber(other.c_str(), out));
        EXPECT_STREQ("untouched", out);
    }
    EXPECT_EQ("", getDiskPartNumber(nullptr, nullptr));
    EXPECT_EQ(gStorageDriveList[1].partNumber,
              getDiskPartNumber(gStorageDriveList[1].model, nullptr));
}

TEST(StorageLookup, GreatestCommonDivisor)
{
    // Each row holds two operands and the expected divisor. With a zero operand the other one
    // comes back, so 7 and 0 give 7.
    const long cases[][3] = {{3600, 10, 10}, {25, 10, 5}, {7, 0, 7},
                             {0, 10, 10},    {12, 10, 2}, {11, 10, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0]);
        EXPECT_EQ(c[2], compute_gcd(c[0], c[1]));
    }
}

TEST(StorageText, PciLocationInAPath)
{
    char path[] = "/sys/devices/pci0000:00/0000:00:02.0/0000:03:00.0/host0";
    char* p = strstr_pcilocation(path);
    ASSERT_NE(nullptr, p);
    // A location is a slash, four characters and a colon. In "/pci0000:00" the colon comes later,
    // so the first hit is the bridge, not the adapter below it.
    EXPECT_EQ(0, strncmp(p, "/0000:00:02.0/", 14));

    char shortDomain[] = "/sys/x/abc:0";
    EXPECT_EQ(nullptr, strstr_pcilocation(shortDomain));
    // The colon may be the last character; offset 6 is the slash before "abcd". Without the colon
    // the search must stop at the terminator.
    char atEnd[] = "/sys/x/abcd:";
    EXPECT_EQ(atEnd + 6, strstr_pcilocation(atEnd));
    char cut[] = "/sys/x/abcd";
    EXPECT_EQ(nullptr, strstr_pcilocation(cut));
    char none[] = "/sys/class/scsi_host/host0";
    EXPECT_EQ(nullptr, strstr_pcilocation(none));
    EXPECT_EQ(nullptr, strstr_pcilocation(nullptr));
}

TEST(StorageText, TrimAndAtaString)
{
    char text[] = "  abc\t\n";
    char* t = trim_surrounding_whitespace(text);
    EXPECT_STREQ("abc", t);
    // Trimming works in place: the result points past the two leading spaces, and the tab at index
    // 5 becomes the terminator. The argument must therefore be writable.
    EXPECT_EQ(text + 2, t);
    EXPECT_EQ('\0', text[5]);
    char blank[] = " \t ";
    EXPECT_STREQ("", trim_surrounding_whitespace(blank));
    char empty[] = "";
    EXPECT_STREQ("", trim_surrounding_whitespace(empty));

    // Words 10 and 11 hold "TS" and " 1" as stored (low byte first).
    unsigned char identify[512] = {};
    identify[20] = 'T';
    identify[21] = 'S';
    identify[22] = ' ';
    identify[23] = '1';
    // Each word's bytes are swapped, so "TS" and " 1" become "ST" and "1 ". The trailing space
    // stays and the fifth '#' survives, since no terminator is written.
    char dest[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(0, get_ata_string(dest, identify, 10, 2));
    EXPECT_EQ(0, memcmp(dest, "ST1 #", 5));
}
