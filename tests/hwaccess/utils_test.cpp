/*
 * Runs the sysfs and procfs readers, the directory filters and the elapsed-time helpers against a
 * made-up host tree. Each test lays files under the fixture's root and then calls the readers with
 * plain host paths such as /sys/a/hex, so a file has to be written before the call that reads it.
 * Results cover ordinary values as well as missing, empty, oversized and malformed input. Buffers
 * and line indexes that the readers return belong to the caller, and the tests free them.
 */
#include "hwaccess/utils.h"

#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testRoot.h"

namespace {

class SysfsReaders : public ::testing::Test {
protected:
    // A fresh fixture, and so a new root object, is constructed for every test.
    zuvtest::TestRoot root;
};

struct dirent named(const char* name)
{
    struct dirent e;
    memset(&e, 0, sizeof(e));
    // Copying at most one byte less than the array keeps the final zero from memset, so a longer
    // name is cut but still terminated.
    strncpy(e.d_name, name, sizeof(e.d_name) - 1);
    return e;
}

} // namespace

TEST_F(SysfsReaders, TextIsCutAtTheFirstLineFeed)
{
    root.write("/sys/a/hex", "0x1f\n");
    root.write("/sys/a/ten", "0123456789");
    root.write("/sys/a/big", std::string(5000, 'x'));
    root.write("/sys/a/bigline", std::string(100, 'y') + "\n" + std::string(4900, 'z'));
    root.write("/sys/a/empty", "");
    // The explicit length 4 keeps the leading NUL; a plain literal would give an empty file and
    // repeat the case above.
    root.write("/sys/a/nul", std::string("\0abc", 4));

    const struct {
        const char* path;
        const char* text; // null: no text
    } cases[] = {
        {"/sys/a/hex", "0x1f"},    {"/sys/a/ten", "0123456789"}, {"/sys/a/bigline", nullptr},
        {"/sys/a/empty", nullptr}, {"/sys/a/nul", nullptr},      {"/sys/a/missing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        char* t = get_sysfs_str(c.path);
        // The null in the table does not mean "no text" for this path. The file is 5001 bytes
        // long, yet its first line feed sits at offset 100, so the result is the 100 leading
        // characters.
        if (std::string(c.path) == "/sys/a/bigline") {
            ASSERT_NE(nullptr, t);
            EXPECT_EQ(std::string(100, 'y'), t);
        } else if (c.text) {
            ASSERT_NE(nullptr, t);
            EXPECT_STREQ(c.text, t);
        } else {
            EXPECT_EQ(nullptr, t);
        }
        // Runs for the null results too, which free accepts.
        free(t);
    }
    char* t = get_sysfs_str("/sys/a/big");
    ASSERT_NE(nullptr, t);
    // A read stops at 4096 bytes: of the 5000 written, the last 904 are dropped without an error.
    EXPECT_EQ(4096u, strlen(t));
    free(t);
}

TEST_F(SysfsReaders, RawBufferHoldsExactlyTheBytesRead)
{
    root.write("/sys/a/raw", std::string("ab\0c\n", 5));
    root.write("/sys/a/big", std::string(5000, 'x'));
    uint32_t len = 0;
    char* b = get_sysfs_buf("/sys/a/raw", &len);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(5u, len);
    // memcmp rather than a string comparison, because the buffer has a NUL at offset 2 and keeps
    // its line feed.
    EXPECT_EQ(0, memcmp(b, "ab\0c\n", 5));
    free(b);
    b = get_sysfs_buf("/sys/a/big", &len);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(4096u, len);
    free(b);
    // An arbitrary mark: a failed read must leave the caller's length untouched.
    len = 77;
    EXPECT_EQ(nullptr, get_sysfs_buf("/sys/a/missing", &len));
    EXPECT_EQ(77u, len);
}

// Unreadable and unparsable values both give the reader's failure value.
TEST_F(SysfsReaders, TypedReadersGiveTheirFailureValue)
{
    root.write("/sys/n/hex", "0x1f\n");
    root.write("/sys/n/dec", "4096\n");
    root.write("/sys/n/neg", "-12\n");
    root.write("/sys/n/junk", "zz\n");
    root.write("/sys/n/blank", "\n");

    const char* files[] = {"/sys/n/junk", "/sys/n/blank", "/sys/n/missing"};
    for (const char* f : files) {
        SCOPED_TRACE(f);
        // Unsigned readers fail with all bits set in their width, the signed ones with -1. A file
        // that really holds that value cannot be told from a failure. The lhex value is 32 one
        // bits, even where unsigned long has 64.
        EXPECT_EQ(~0ULL, get_sysfs_llhex(f));
        EXPECT_EQ(0xFFFFFFFFUL, get_sysfs_lhex(f));
        EXPECT_EQ(0xFFFFFFFFu, get_sysfs_ihex(f));
        EXPECT_EQ(0xFFFF, get_sysfs_shex(f));
        EXPECT_EQ(0xFF, get_sysfs_chex(f));
        EXPECT_EQ(0xFFFFFFFFu, get_sysfs_uint(f));
        EXPECT_EQ(~0ULL, get_sysfs_ullong(f));
        EXPECT_EQ(-1, get_sysfs_int(f));
        EXPECT_EQ(-1LL, get_sysfs_llong(f));
    }
    EXPECT_EQ(0x1F, get_sysfs_shex("/sys/n/hex"));
    EXPECT_EQ(0x1F, get_sysfs_chex("/sys/n/hex"));
    EXPECT_EQ(0x1Fu, get_sysfs_ihex("/sys/n/hex"));
    EXPECT_EQ(0x1FULL, get_sysfs_llhex("/sys/n/hex"));
    EXPECT_EQ(4096u, get_sysfs_uint("/sys/n/dec"));
    EXPECT_EQ(4096ULL, get_sysfs_ullong("/sys/n/dec"));
    EXPECT_EQ(-12, get_sysfs_int("/sys/n/neg"));
    EXPECT_EQ(-12LL, get_sysfs_llong("/sys/n/neg"));

    // Here the return value is only the status, 0 or -1, and the number goes through the pointer,
    // so a stored -1 stays distinct from a failure.
    int v = 5;
    EXPECT_EQ(-1, _get_sysfs_numeric("/sys/n/missing", "%d", &v));
    EXPECT_EQ(0, _get_sysfs_numeric("/sys/n/dec", "%d", &v));
    EXPECT_EQ(4096, v);
}

TEST_F(SysfsReaders, WholeFileAndLineIndex)
{
    root.write("/proc/x", "a\nb\nc");
    root.write("/proc/big", std::string(5000, 'q'));
    file_data_t* f = ReadFile("/proc/big");
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(5000u, f->length);
    // The whole file is read, with no 4096-byte limit, and a terminator follows the data at index
    // length.
    EXPECT_EQ('\0', f->data[5000]);
    free(f);
    EXPECT_EQ(nullptr, ReadFile(nullptr));
    EXPECT_EQ(nullptr, ReadFile("/proc/missing"));

    file_lines_t* idx = ReadFileLines("/proc/x");
    ASSERT_NE(nullptr, idx);
    // Only text ended by a line feed counts as a line: "a\nb\nc" has two, and the trailing "c" is
    // left out.
    ASSERT_EQ(2u, idx->count);
    EXPECT_STREQ("a", idx->lines[0]);
    EXPECT_STREQ("b", idx->lines[1]);
    // The file goes first, since its pointer is read out of the index. The lines get no free of
    // their own.
    free(idx->file);
    free(idx);

    // A NUL inside a line does not shift the lines after it.
    root.write("/proc/nul", std::string("a\0x\nb\nc", 7));
    idx = ReadFileLines("/proc/nul");
    ASSERT_NE(nullptr, idx);
    ASSERT_EQ(2u, idx->count);
    EXPECT_STREQ("a", idx->lines[0]);
    EXPECT_STREQ("b", idx->lines[1]);
    free(idx->file);
    free(idx);

    root.write("/proc/nolf", "abc");
    idx = ReadFileLines("/proc/nolf");
    ASSERT_NE(nullptr, idx);
    // No line feed means zero lines, but the index and its file still exist and need freeing.
    EXPECT_EQ(0u, idx->count);
    free(idx->file);
    free(idx);
    EXPECT_EQ(nullptr, ReadFileLines("/proc/missing"));
}

TEST_F(SysfsReaders, ScanFilters)
{
    // Expected results are 1 for keep and 0 for drop. The filters may return any nonzero value to
    // keep an entry, hence the != 0 below. A PCI name needs its function digit, and a process id
    // may not start with 0.
    const struct {
        const char* name;
        int file, pci, proc;
    } cases[] = {
        {".", 0, 0, 0},     {"..", 0, 0, 0},           {"..a", 1, 0, 0},
        {".x", 1, 0, 0},    {"0000:03:00.0", 1, 1, 0}, {"0000:03:00", 1, 0, 0},
        {"host0", 1, 0, 0}, {"1234", 1, 0, 1},         {"0123", 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct dirent e = named(c.name);
        EXPECT_EQ(c.file, file_select(&e) != 0);
        EXPECT_EQ(c.pci, pci_select(&e) != 0);
        EXPECT_EQ(c.proc, proc_select(&e) != 0);
    }

    // The Ethernet filter looks up addr_len by entry name: a length of 6 is kept, 20 is dropped,
    // and so is an entry without the file, such as lo.
    root.write("/sys/class/net/vmnic0/addr_len", "6\n");
    root.write("/sys/class/net/ib0/addr_len", "20\n");
    struct dirent e = named("vmnic0");
    EXPECT_NE(0, enet_select(&e));
    e = named("ib0");
    EXPECT_EQ(0, enet_select(&e));
    e = named("lo");
    EXPECT_EQ(0, enet_select(&e));
    e = named("..");
    EXPECT_EQ(0, enet_select(&e));
}

TEST_F(SysfsReaders, NicPortFromTheDeviceLink)
{
    namespace fs = std::filesystem;
    // One device with one interface on function 1, one device with two interfaces.
    root.mkdirs("/sys/devices/pci0000:00/0000:03:00.1/net/vmnic1");
    root.mkdirs("/sys/devices/pci0000:00/0000:04:00.0/net/vmnic4");
    root.mkdirs("/sys/devices/pci0000:00/0000:04:00.0/net/vmnic5");
    root.mkdirs("/sys/class/net/vmnic1");
    root.mkdirs("/sys/class/net/vmnic4");
    root.mkdirs("/sys/class/net/vmnic5");
    // Relative to /sys/class/net/vmnic1, three steps up reach /sys, so the link stays inside the
    // root wherever that lies.
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:03:00.1",
                                 root.at("/sys/class/net/vmnic1/device"));
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:04:00.0",
                                 root.at("/sys/class/net/vmnic4/device"));
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:04:00.0",
                                 root.at("/sys/class/net/vmnic5/device"));

    // With a single interface the port is the PCI function plus one: function 1 gives 2. Where two
    // interfaces share function 0, their place among them decides: vmnic4 gives 1, vmnic5 gives 2.
    EXPECT_EQ(2, get_nic_port("vmnic1"));
    EXPECT_EQ(1, get_nic_port("vmnic4"));
    EXPECT_EQ(2, get_nic_port("vmnic5"));
    EXPECT_EQ(-1, get_nic_port("vmnic9"));
    EXPECT_EQ(-1, get_nic_port(nullptr));
}

TEST_F(SysfsReaders, UptimeAndElapsedTime)
{
    EXPECT_EQ(0u, uptime());
    root.write("/proc/uptime", "12345.67 9999.00\n");
    // Hundredths of a second from the first number only: 12345.67 becomes 1234567. Zero stands for
    // a missing or unparsable file.
    EXPECT_EQ(1234567u, uptime());
    root.write("/proc/uptime", "garbage\n");
    EXPECT_EQ(0u, uptime());

    etime_t et;
    init_etime(&et);
    usleep(20000);
    uint32_t ms = get_etime(&et);
    // The lower bound leaves 5 ms of slack under the 20 ms sleep; the upper one is wide so that a
    // loaded machine still passes.
    EXPECT_GE(ms, 15u);
    EXPECT_LT(ms, 5000u);
    // The mark moved to now.
    EXPECT_LT(get_uetime(&et), 5000000u);
}
