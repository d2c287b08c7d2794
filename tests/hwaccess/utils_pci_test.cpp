/*
 * Exercises PCI discovery from raw bytes up to a whole device tree. The first tests feed built
 * config and VPD buffers to the parsers; the fixture tests lay out a sysfs tree, scan it into
 * linked nodes, and then look up names and slots. Scanning registers vendor, device, subsystem and
 * class entries in global lists, so it must come before scan_hw_ids, which names them, just as
 * InitSMBIOS must come before the SMBIOS slot lookups. TearDown empties those globals between
 * tests. The last test compares the scanned data with what lspci prints for the same tree.
 */
#include "hwaccess/utils_pci.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hwaccess/smbios.h"
#include "tests/hwaccess/hwFixtures.h"
#include "tests/support/childProcess.h"
#include "tests/support/testRoot.h"

namespace fs = std::filesystem;
using hwfix::Bytes;
using hwfix::Cap;

namespace {

// Pairs of capability id and config offset. An id sets bit id - 1 in the caps mask, so ids 1, 5,
// 16 and 3 give 0x1 + 0x10 + 0x8000 + 0x4 = 0x8015, the value expected further down.
const std::vector<Cap> kPcieCaps = {{0x01, 0x40}, {0x05, 0x50}, {0x10, 0x60}, {0x03, 0xD0}};

// Siblings are walked in the loop and children by recursion, so the call depth equals the nesting
// of the tree. The next pointer is read before the node goes, and the links are cleared so that
// pci_node_destroy gets a node detached from its neighbours.
void free_tree(pci_node* n)
{
    while (n) {
        pci_node* next = n->next;
        free_tree(n->child);
        n->child = nullptr;
        n->next = nullptr;
        n->prev = nullptr;
        n->parent = nullptr;
        pci_node_destroy(n);
        n = next;
    }
}

// Takes the head by reference, so the global list pointer itself ends up null and the next test
// starts with an empty list. It fits entries that own a single name; class entries own three and
// need free_classes.
template <typename T> void free_list(T*& head)
{
    while (head) {
        T* next = head->next;
        free(head->name);
        free(head);
        head = next;
    }
}

void free_classes()
{
    while (class_root) {
        pci_class* next = class_root->next;
        free(class_root->class_name);
        free(class_root->subclass_name);
        free(class_root->progif_name);
        free(class_root);
        class_root = next;
    }
}

// A host root with a PCI sysfs tree; the module's globals are cleared afterwards.
class PciTree : public ::testing::Test {
protected:
    // Nodes go first because they point into the vendor, device, subsystem and class lists freed
    // after them. Only a tree stored in pci_root is freed here; a test that keeps its tree in a
    // local must destroy it itself.
    void TearDown() override
    {
        free_tree(pci_root);
        pci_root = nullptr;
        free_list(vendor_root);
        free_list(device_root);
        free_list(subsystem_root);
        free_classes();
        DeinitSMBIOS();
    }

    // A function directory under /sys/devices and its link in /sys/bus/pci/devices.
    std::string addDevice(const std::string& parent, const std::string& address,
                          const std::map<std::string, std::string>& attrs)
    {
        std::string dir = parent + "/" + address;
        root.mkdirs(dir);
        std::string resource;
        for (int i = 0; i < 13; i++)
            resource += "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
        root.write(dir + "/resource", resource);
        for (const auto& a : attrs)
            root.write(dir + "/" + a.first, a.second);
        root.mkdirs("/sys/bus/pci/devices");
        // Dropping the first four characters removes "/sys", and three steps up from
        // /sys/bus/pci/devices lead back to it: "../../../devices/pci0000:00/...". The link is
        // relative so that it resolves inside the test root; parent must therefore start with
        // /sys.
        std::string rel = "../../.." + dir.substr(4);
        fs::create_directory_symlink(rel, root.at("/sys/bus/pci/devices/" + address));
        return dir;
    }

    // An adapter at 0000:03:00.0 behind the bridge 0000:00:02.0.
    void layTwoDevices(const Bytes& vpd)
    {
        addDevice("/sys/devices/pci0000:00", "0000:00:02.0",
                  {{"vendor", "0x8086\n"},
                   {"device", "0x1234\n"},
                   {"subsystem_vendor", "0x0000\n"},
                   {"subsystem_device", "0x0000\n"},
                   {"class", "0x060400\n"},
                   {"irq", "0\n"},
                   {"config", hwfix::asText(hwfix::pciConfig(0x8086, 0x1234, 2, 0x060400,
                                                             {{0x10, 0x40}}, 8))}});
        // The folder lies inside the bridge's, so a scan meets this device twice: through its own
        // link and as a child of the bridge. The irq of 70000 is above 16 bits on purpose, and the
        // ids match those in the config bytes.
        addDevice("/sys/devices/pci0000:00/0000:00:02.0", "0000:03:00.0",
                  {{"vendor", "0x1077\n"},
                   {"device", "0x2031\n"},
                   {"subsystem_vendor", "0x1590\n"},
                   {"subsystem_device", "0x00f9\n"},
                   {"class", "0x0c0400\n"},
                   {"irq", "70000\n"},
                   {"config",
                    hwfix::asText(hwfix::pciConfig(0x1077, 0x2031, 3, 0x0c0400, kPcieCaps, 16))},
                   {"vpd", hwfix::asText(vpd)}});
    }

    zuvtest::TestRoot root;
};

Bytes adapterVpd()
{
    // The identifier is 15 bytes long, and PN, SN and EC take 9 + 9 + 4 = 22 bytes with their
    // three-byte headers. The parser tests compute offsets from these lengths, so changing a text
    // here shifts their cut points.
    return hwfix::vpd("FC Adapter 16Gb", {{"PN", "P12345"}, {"SN", "SN0042"}, {"EC", "B"}},
                      {{"V3", "QX-1020"}});
}

vpd_node* tags(const Bytes& b)
{
    return pci_get_vpdtags(b.data(), b.size());
}

std::vector<std::string> keys(const vpd_node* list)
{
    // Flattens the list to "KEY=value" strings in list order, so comparing the vectors checks
    // order and completeness too. A value is read up to its first zero byte.
    std::vector<std::string> out;
    for (; list; list = list->next)
        out.push_back(std::string(list->key) + "=" + list->value);
    return out;
}

std::string run(const std::string& cmd)
{
    return zuvtest::runCapture(cmd);
}

bool have_tool(const char* name)
{
    // "command -v" prints a path or name when the tool exists and nothing otherwise, so empty
    // output means it is absent.
    return run(std::string("command -v ") + name + " 2>/dev/null").size() > 0;
}

} // namespace

TEST(PciConfig, CapabilityChainIsBoundedToTheCopy)
{
    Bytes normal = hwfix::pciConfig(0x1077, 0x2031, 1, 0, kPcieCaps, 4);
    Bytes noStatus = normal;
    // Byte 6 is the low byte of the status register, which holds the capability list bit. With it
    // clear the chain must not be followed, although the entries are still in place.
    noStatus[6] = 0;
    Bytes loop = hwfix::pciConfig(0, 0, 0, 0, {{0x05, 0x40}});
    loop[0x41] = 0x40; // points at itself
    Bytes pastEnd = hwfix::pciConfig(0, 0, 0, 0, {{0x05, 0x40}});
    pastEnd[0x41] = 0xFF; // an entry whose next pointer would lie outside the copy
    // Only ids 1 to 32 have a bit in the mask. Id 0x20 sets bit 31, giving 0x80000000, while 0 and
    // 0x21 are passed over without ending the walk.
    Bytes oddIds = hwfix::pciConfig(0, 0, 0, 0, {{0x00, 0x40}, {0x21, 0x48}, {0x20, 0x50}});
    // Link status sits 0x12 bytes into the express capability, so from 0xF0 it would be at 0x102,
    // beyond the 256-byte config space. The capability still counts in the mask, but its width
    // stays unknown.
    Bytes lateExpress = hwfix::pciConfig(0, 0, 0, 0, {{0x10, 0xF0}}, 16);

    const struct {
        const char* what;
        const Bytes& config;
        uint32_t caps;
        uint8_t width;
    } cases[] = {
        {"power, MSI, express x4, VPD", normal, 0x8015, PCI_WIDTH_X4},
        {"status without the list bit", noStatus, 0, PCI_WIDTH_UNKNOWN},
        {"pointer loop", loop, 0x10, PCI_WIDTH_UNKNOWN},
        {"next pointer at the last byte", pastEnd, 0x10, PCI_WIDTH_UNKNOWN},
        {"ids 0 and 33 set no bit", oddIds, 0x80000000u, PCI_WIDTH_UNKNOWN},
        {"express status past the copy", lateExpress, 0x8000, PCI_WIDTH_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.caps, pci_get_caps(c.config.data()));
        EXPECT_EQ(c.width, pci_get_lnkwidth(c.config.data()));
    }

    // Maps the lane count in the link status to the stored width code, as plain numbers so that a
    // renumbered constant shows up. Counts that are no defined width, here 0, 3 and 63, give code
    // 2.
    const std::map<unsigned, uint8_t> widths = {{1, 6},   {2, 7},   {4, 8}, {8, 9}, {12, 10},
                                                {16, 11}, {32, 12}, {0, 2}, {3, 2}, {63, 2}};
    for (const auto& w : widths) {
        SCOPED_TRACE(w.first);
        EXPECT_EQ(w.second,
                  pci_get_lnkwidth(hwfix::pciConfig(0, 0, 0, 0, {{0x10, 0x40}}, w.first).data()));
    }
    EXPECT_EQ(0x21, pci_get_revision(hwfix::pciConfig(0, 0, 0x21, 0, {}).data()));
}

TEST(PciVpd, ParsesWhatWasReadAndStopsAtWhatDoesNotFit)
{
    Bytes full = adapterVpd();
    // 300 does not fit in one byte, so the identifier's length needs both bytes of its field:
    // 0x2C, then 0x01.
    const std::string kLong(300, 'n');
    Bytes longName = hwfix::vpd(kLong, {{"SN", "1"}}, {}, false);
    // The checksum byte of "RV" in the full VPD, as its value text.
    const uint8_t rv = full[3 + 15 + 3 + 22 + 3];
    // The index adds the identifier (3 + 15), the read-only header (3), the three keywords (22)
    // and the RV header (3), which is byte 46. A checksum of zero reads as empty text, hence the
    // second form.
    const std::string rvText = rv ? std::string("RV=") + (char)rv : std::string("RV=");
    Bytes zeroLength = hwfix::vpd("x", {{"PN", ""}, {"SN", "7"}}, {}, false);
    Bytes idPastEnd = full;
    // Ten bytes leave seven of the fifteen identifier characters. The parser must give no name
    // rather than a shortened one, and no keywords either, since it cannot reach the next
    // resource.
    idPastEnd.resize(10); // the identifier string is cut
    Bytes keywordCut = full;
    // The cut falls at byte 36, after three of the six SN characters. PN was complete and is kept,
    // SN is dropped whole.
    keywordCut.resize(3 + 15 + 3 + 9 + 3 + 3); // PN whole, SN cut inside its data
    Bytes resourceCut = hwfix::vpd("x", {{"PN", "ab"}}, {}, false);
    // Byte 5 is the low length byte of the read-only resource, now 64 although its PN entry takes
    // only 5 bytes. Parsing is limited by the data at hand, so PN is still found.
    resourceCut[5] = 0x40; // the read-only resource claims more than was read
    Bytes noId = full;
    noId[0] = 0x90;
    Bytes roMissing = hwfix::vpd("x", {}, {}, false);
    // Byte 4 is the tag after the one-character identifier. The name is still valid, but keywords
    // are read only when a read-only resource comes first, so the list is empty.
    roMissing[4] = 0x91; // a read-write resource where the read-only one belongs

    const struct {
        const char* what;
        const Bytes& bytes;
        const char* name; // null: none
        std::vector<std::string> keys;
    } cases[] = {
        {"read-only then read-write",
         full,
         "FC Adapter 16Gb",
         {"PN=P12345", "SN=SN0042", "EC=B", rvText, "V3=QX-1020"}},
        {"300-byte identifier", longName, kLong.c_str(), {"SN=1"}},
        {"zero-length keyword skipped", zeroLength, "x", {"SN=7"}},
        {"identifier runs past the data", idPastEnd, nullptr, {}},
        {"keyword runs past the data", keywordCut, "FC Adapter 16Gb", {"PN=P12345"}},
        {"resource runs past the data", resourceCut, "x", {"PN=ab"}},
        {"no identifier string", noId, nullptr, {}},
        {"read-only resource missing", roMissing, "x", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char* name = pci_get_vpdname(c.bytes.data(), c.bytes.size());
        if (c.name) {
            ASSERT_NE(nullptr, name);
            EXPECT_STREQ(c.name, name);
        } else {
            EXPECT_EQ(nullptr, name);
        }
        // The name belongs to the caller and is freed here. In the cases without keywords both the
        // name and the list are null, so pci_free_vpdtags is called with null as well.
        free(name);
        vpd_node* list = tags(c.bytes);
        EXPECT_EQ(c.keys, keys(list));
        pci_free_vpdtags(list);
    }
}

TEST(PciVpd, KeywordLookups)
{
    pci_node* node = pci_node_create();
    ASSERT_NE(nullptr, node);
    Bytes b = adapterVpd();
    node->vpd_tags = tags(b);
    node->vpd_name = pci_get_vpdname(b.data(), b.size());
    EXPECT_STREQ("SN0042", PciGetVPDtag(node, "SN"));
    EXPECT_STREQ("QX-1020", PciGetVPDtag(node, "V3"));
    // Only the characters asked for are compared, so "P" finds PN. A longer request such as "SNX"
    // does not match SN.
    EXPECT_STREQ("P12345", PciGetVPDtag(node, "P"));
    EXPECT_EQ(nullptr, PciGetVPDtag(node, "VA"));
    EXPECT_EQ(nullptr, PciGetVPDtag(node, "SNX"));
    // Two different product names: this one is the value of keyword V3, the next is the VPD
    // identifier string.
    EXPECT_STREQ("QX-1020", PciGetVPDataProductName(node));
    EXPECT_STREQ("FC Adapter 16Gb", PciGetVPDProductName(node));
    EXPECT_EQ(nullptr, PciGetVPDProductName(nullptr));
    pci_node_destroy(node);
}

TEST_F(PciTree, FillsNodesAndBuildsTheTree)
{
    layTwoDevices(adapterVpd());
    // A function directory that links to itself would nest without end.
    fs::create_directory_symlink(".", root.at("/sys/devices/pci0000:00/0000:00:02.0/"
                                              "0000:03:00.0/0000:03:00.1"));
    // This entry has a suffix after the function number. The scan must skip it, or the count below
    // would be 3.
    root.write("/sys/bus/pci/devices/0000:00:02.0:pcie001/x", "");

    pci_node* top = pci_node_create();
    ASSERT_NE(nullptr, top);
    // Set before the scan because PciGetnode_str takes no tree and searches from this global, and
    // because TearDown then frees the nodes even when an assertion ends the test early.
    pci_root = top;
    // The result counts the entries of the scanned folder only, not the children found below them.
    // The caller supplies the first node, which the scan fills before it links further ones behind
    // it.
    EXPECT_EQ(2, pci_node_scan(top, "/sys/bus/pci/devices"));

    EXPECT_STREQ("0000:00:02.0", top->address);
    ASSERT_NE(nullptr, top->next);
    pci_node* adapter = top->next;
    EXPECT_EQ(top, adapter->prev);
    EXPECT_EQ(nullptr, adapter->next);
    ASSERT_NE(nullptr, top->child);
    EXPECT_EQ(top, top->child->parent);
    EXPECT_STREQ("0000:03:00.0", top->child->address);

    EXPECT_EQ(3, adapter->bus);
    EXPECT_EQ(0x1077, adapter->vendor_id);
    EXPECT_EQ(0x2031, adapter->device_id);
    EXPECT_EQ(0x1590, adapter->subsystem_vendor);
    EXPECT_EQ(0x00f9, adapter->subsystem_device);
    EXPECT_EQ(0x0c0400u, adapter->class_code);
    // The stored irq is 16 bits wide, so 70000 wraps to 70000 - 65536 = 4464.
    EXPECT_EQ((uint16_t)70000, adapter->irq);
    EXPECT_EQ(3, adapter->revision);
    EXPECT_EQ(0x8015u, adapter->caps);
    EXPECT_EQ(PCI_WIDTH_X16, adapter->lnkwidth);
    EXPECT_EQ(PCI_TYPE_PCIE, get_pci_type(adapter));
    EXPECT_EQ(nullptr, adapter->raw_vpd);
    EXPECT_STREQ("FC Adapter 16Gb", adapter->vpd_name);
    EXPECT_STREQ("SN0042", PciGetVPDtag(adapter, "SN"));
    EXPECT_EQ(0x0c, get_pci_class(adapter->class_code));

    // The bridge's subsystem is 0:0 and gets no entry; the lists start at the first.
    EXPECT_EQ(top->vendor, vendor_root);
    EXPECT_EQ(nullptr, top->subsystem);
    EXPECT_EQ(adapter->subsystem, subsystem_root);
    // Entries are appended in scan order and shared: the adapter is met several times, yet its
    // vendor is the second entry, right behind the bridge's.
    EXPECT_EQ(adapter->vendor, vendor_root->next);

    // Depth first: the child under the bridge is found before the top-level twin.
    EXPECT_EQ(top->child, pci_node_find(top, 3, 0, 0));
    // The text lookup gives the top-level node, while pci_node_find above gives the child for the
    // same device. The two are separate nodes, so their pointers must not be mixed.
    EXPECT_EQ(adapter, PciGetnode_str("0000:03:00.0"));
    EXPECT_EQ(nullptr, PciGetnode_str("0000:09:00.0"));
    EXPECT_EQ(nullptr, PciGetnode_str(nullptr));

    // The self link stops at the depth bound instead of exhausting the stack.
    int depth = 0;
    // Follows first children only. More than two levels show that the link was entered, fewer than
    // 100 that the descent was cut off.
    for (pci_node* n = top->child; n; n = n->child)
        depth++;
    EXPECT_GT(depth, 2);
    EXPECT_LT(depth, 100);
}

// Frees a scanned tree, children before their parents.
static void destroyTree(pci_node* node)
{
    while (node) {
        pci_node* next = node->next;
        destroyTree(node->child);
        node->child = nullptr;
        node->next = nullptr;
        node->prev = nullptr;
        node->parent = nullptr;
        pci_node_destroy(node);
        node = next;
    }
}

TEST_F(PciTree, LinksBackIntoTheTreeAreBoundedInAll)
{
    // Two links to their own folder: without a bound on the whole scan the tree
    // would hold two to the power of the depth bound of nodes.
    layTwoDevices(adapterVpd());
    // The path points at the adapter's folder, 0000:03:00.0, despite the variable's name; both
    // links lead back to that folder.
    const std::string bridge = "/sys/devices/pci0000:00/0000:00:02.0/0000:03:00.0";
    fs::create_directory_symlink(".", root.at(bridge + "/0000:03:00.1"));
    fs::create_directory_symlink(".", root.at(bridge + "/0000:03:00.2"));

    // This tree stays out of pci_root, so TearDown does not free it and destroyTree must run at
    // the end.
    pci_node* top = pci_node_create();
    ASSERT_NE(nullptr, top);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(2, pci_node_scan(top, "/sys/bus/pci/devices"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // The lambda calls itself, which is why it is held in a std::function and captured by
    // reference. A null child counts as 0 and ends the recursion.
    std::function<size_t(pci_node*)> count = [&](pci_node* n) {
        size_t c = 0;
        for (; n; n = n->next)
            c += 1 + count(n->child);
        return c;
    };
    size_t nodes = count(top);
    // Two links double each level: eleven levels hold 2 + 4 + ... + 2048 = 4094 nodes and twelve
    // would hold 8190. The lower limit shows that the links were followed, the upper that the scan
    // as a whole was stopped.
    EXPECT_GT(nodes, 100u);
    EXPECT_LE(nodes, 4096u);
    // The devices before the loop are all there.
    EXPECT_STREQ("0000:00:02.0", top->address);
    EXPECT_STREQ("0000:03:00.0", top->child->address);
    destroyTree(top);
}

TEST_F(PciTree, UnreadableAttributesKeepTheReadersFailureValues)
{
    root.mkdirs("/sys/x/dev");
    // Two kinds of failure meet here: vendor and class exist but do not parse, while device and
    // irq have no file. Both must end in all ones, in the width of the field.
    root.write("/sys/x/dev/vendor", "not hex\n");
    root.write("/sys/x/dev/class", "zz\n");
    root.write("/sys/x/dev/config", std::string(100, '\x10')); // short: no copy
    pci_node* n = pci_node_create();
    ASSERT_NE(nullptr, n);
    // The path ends with a slash.
    fill_pci_node(n, "/sys/x/dev/");
    EXPECT_EQ(0xFFFF, n->vendor_id);
    EXPECT_EQ(0xFFFF, n->device_id);
    EXPECT_EQ(0xFFFFFFFFu, n->class_code);
    EXPECT_EQ(0xFFFF, n->irq);
    // Without a config copy nothing derived from it is computed: caps, revision and width stay 0.
    // That 0 differs from PCI_WIDTH_UNKNOWN, which a parsed config without a usable link width
    // gives.
    EXPECT_EQ(nullptr, n->config);
    EXPECT_EQ(0u, n->caps);
    EXPECT_EQ(0, n->revision);
    EXPECT_EQ(0, n->lnkwidth);
    EXPECT_EQ(nullptr, n->vpd_tags);
    EXPECT_EQ(PCI_TYPE_PCI, get_pci_type(n));
    // No slot table: the lookups give their defaults.
    EXPECT_EQ(-1, slotcount);
    EXPECT_EQ(PCI_WIDTH_UNKNOWN, get_pci_width(n));
    EXPECT_EQ(0, get_pci_slot(n));
    EXPECT_EQ(0, get_pci_extended_info(n));
    pci_node_destroy(n);
}

TEST_F(PciTree, NamesComeFromThePciIdsList)
{
    // A search adds an entry when the id is not in the list and returns the existing one
    // otherwise, as the repeated lookups below confirm. The null list makes the first entry, which
    // must be stored as the root before others are added behind it.
    vendor_root = vendor_search(nullptr, 0x1077);
    pci_vendor* unnamed = vendor_search(vendor_root, 0xabcd);
    pci_vendor* tail = vendor_search(vendor_root, 0x10de);
    device_root = device_search(nullptr, 0x1077, 0x2031);
    subsystem_root = subsystem_search(nullptr, 0x1077, 0x2031, 0x1590, 0x00f9);
    class_root = class_search(nullptr, 0x0c0400);
    pci_class* other = class_search(class_root, 0x0c0401);
    EXPECT_EQ(unnamed, vendor_search(vendor_root, 0xabcd));
    EXPECT_EQ(other, class_search(class_root, 0x0c0401));

    // The traps are in the nesting and in one long line. Device 2031 also occurs under vendor 1078
    // and must not rename ours. The abcd line has 6 + 249 = 255 characters before "10de", so a
    // reader that takes long lines in pieces could mistake the rest for a vendor line.
    root.write("/usr/share/misc/pci.ids",
               "# comment\n"
               "1077  Fibre Corp\n"
               "\t2031  FC HBA 16Gb\n"
               "\t\t1590 00f9  Rack FC 16Gb\n"
               "\t\t1590 00fa  Other board\n"
               "1078  Next Vendor\n"
               "\t2031  Not ours\n"
               "abc\n" // too short for a vendor line
               "abcd  " +
                   std::string(249, 'L') +
                   "10de  Tail\n" // its tail is no line
                   "C 0c  Serial bus controller\n"
                   "\t04  Fibre Channel\n"
                   "\t\t01  Variant\n"
                   "\t03  USB controller\n");
    scan_hw_ids();

    EXPECT_STREQ("Fibre Corp", get_vname(0x1077));
    EXPECT_STREQ("FC HBA 16Gb", device_root->name);
    EXPECT_STREQ("Rack FC 16Gb", subsystem_root->name);
    ASSERT_NE(nullptr, unnamed->name);
    EXPECT_EQ(std::string(249, 'L'), unnamed->name);
    // The entry for 10de is registered, so it would have received "Tail" had the rest of the long
    // line been parsed.
    EXPECT_EQ(nullptr, tail->name);
    EXPECT_STREQ("Serial bus controller", class_root->class_name);
    EXPECT_STREQ("Fibre Channel", class_root->subclass_name);
    // Class 0x0c0400 has interface 00, and the list names only 01, so class and subclass are
    // filled in while this stays null. The entry for 0x0c0401 gets all three levels.
    EXPECT_EQ(nullptr, class_root->progif_name);
    EXPECT_STREQ("Fibre Channel", other->subclass_name);
    EXPECT_STREQ("Variant", other->progif_name);
    EXPECT_EQ(nullptr, get_vname(0x9999));
}

TEST_F(PciTree, SlotOfADeviceFromItsLinkAndSmbios)
{
    layTwoDevices(adapterVpd());
    root.mkdirs("/sys/devices/pci0000:00/0000:00:02.0/0000:03:00.0/host2");
    root.mkdirs("/sys/class/scsi_host");
    fs::create_directory_symlink("../../devices/pci0000:00/0000:00:02.0/0000:03:00.0/host2",
                                 root.at("/sys/class/scsi_host/host2"));
    // The two host classes differ in shape: the scsi_host entry is itself a link, while the
    // fc_host entry is a real folder with a "device" link inside, one level deeper, hence the
    // extra "../".
    root.mkdirs("/sys/class/fc_host/host2");
    fs::create_directory_symlink("../../../devices/pci0000:00/0000:00:02.0/0000:03:00.0/host2",
                                 root.at("/sys/class/fc_host/host2/device"));
    root.mkdirs("/sys/class/other/x");
    fs::create_directory_symlink("../../virtual/net/lo", root.at("/sys/class/other/x/device"));

    // A link path is not changed by the retry with "/device".
    char path[] = "/sys/class/fc_host/host2";
    // The folder is not a link, so the function tries again with "/device" added. The target
    // passes through the bridge and the adapter, and the last address on the path is the one
    // returned.
    char* s = getPCISlotString(path);
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("0000:03:00.0", s);
    EXPECT_STREQ("/sys/class/fc_host/host2", path);
    free(s);
    s = getPCISlotString("/sys/class/scsi_host/host2");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("0000:03:00.0", s);
    free(s);
    s = getPCISlotString("/sys/class/other/x");
    ASSERT_NE(nullptr, s);
    // A link without a PCI address in its target gives this text, in memory the caller frees like
    // any other result. A path with no link at all gives null.
    EXPECT_STREQ("NotAvailable", s);
    free(s);
    EXPECT_EQ(nullptr, getPCISlotString("/sys/class/none"));
    EXPECT_EQ(nullptr, getPCISlotString(nullptr));

    // Bus 3 is slot 4 and the bridge's bus 0 has no slot.
    Bytes table = hwfix::smbTable({hwfix::smbSlot(0x0900, "Slot 4", 4, 3)});
    // The image holds the entry point at address 0 and the table at 0x1000. The systab line below
    // points to address 0, and the entry point leads on to the table, so the three must agree.
    hwfix::writeImage(
        root, "/dev/mem", 0x1000 + table.size(),
        {{0, hwfix::smbEntryPoint(2, 8, (uint16_t)table.size(), 0x1000, 2)}, {0x1000, table}});
    root.write("/sys/firmware/efi/systab", "ACPI20=0x7fe00000\nSMBIOS=0x0\n");
    ASSERT_EQ(1, InitSMBIOS());

    EXPECT_EQ(4u, PciGetslot_str("0000:03:00.0"));
    // The function number may be left out, since the slot is found through the bus.
    EXPECT_EQ(4u, PciGetslot_str("0000:03:00"));
    EXPECT_EQ(0u, PciGetslot_str("0000:00:02.0"));
    EXPECT_EQ(0u, PciGetslot_str("0000:07:00.0"));
    // Seen from /sys/bus/pci/devices this text leads to an existing link, but it is not a PCI
    // address, so it gives no slot.
    EXPECT_EQ(0u, PciGetslot_str("../../../class/fc_host/host2/device"));
    EXPECT_EQ(0u, PciGetslot_str(nullptr));
    // Joins both halves of this test: the host link gives the address 0000:03:00.0, and its bus 3
    // gives slot 4.
    EXPECT_EQ(4u, pcislot_scsi_host("/sys/class/scsi_host/host2"));
    EXPECT_EQ(0u, pcislot_scsi_host("/sys/class/none"));
}

TEST_F(PciTree, SlotDirectoryPositionAndFilters)
{
    // Slot addresses have no function number, so a device matches when its address begins with the
    // slot's. The blank address in slot 3 must not count as a match, and of slots 2 and 4, which
    // share an address, the later one wins.
    root.write("/sys/bus/pci/slots/1/address", "0000:03:00\n");
    root.write("/sys/bus/pci/slots/2/address", "0000:05:00\n");
    root.write("/sys/bus/pci/slots/3/address", "\n");
    root.write("/sys/bus/pci/slots/4/address", "0000:05:00\n");
    EXPECT_EQ(1, get_pcislot("0000:03:00.0"));
    EXPECT_EQ(4, get_pcislot("0000:05:00.1"));
    EXPECT_EQ(0, get_pcislot("0000:09:00.0"));
    EXPECT_EQ(0, get_pcislot(nullptr));

    // A name needs its colons in place and a dot before the function. Text after the function is
    // allowed when it follows another dot but not a colon, which drops the pcie001 entry.
    const struct {
        const char* name;
        int keep;
    } names[] = {{"0000:03:00.0", 1}, {"0000:00:1c.7", 1},      {"0000:00:02.0:pcie001", 0},
                 {"pci0000:00", 0},   {"0000:03:00", 0},        {".", 0},
                 {"0000-03:00.0", 0}, {"0000:03:00.0.extra", 1}};
    for (const auto& n : names) {
        SCOPED_TRACE(n.name);
        struct dirent e;
        // Clearing the whole entry first keeps d_name terminated, since strncpy adds no zero when
        // the text fills its limit.
        memset(&e, 0, sizeof(e));
        strncpy(e.d_name, n.name, sizeof(e.d_name) - 1);
        EXPECT_EQ(n.keep, pci_dev_filter(&e) ? 1 : 0);
    }

    char buf[256];
    memset(buf, 'x', sizeof(buf));
    // The call passes no size, so the buffer must have the 256 bytes that bufprep works with: 300
    // characters are cut to 255 plus the terminator.
    bufprep(buf, std::string(300, 'a').c_str());
    EXPECT_EQ(255u, strlen(buf));
    bufprep(buf, "ab");
    EXPECT_STREQ("ab", buf);
    EXPECT_EQ('\0', buf[255]);

    // The maker's vendor ids are still placeholders; unknown ids are not the maker's.
    EXPECT_TRUE(is_QX(0xFFF0));
    EXPECT_TRUE(is_QX(0xFFF2));
    EXPECT_FALSE(is_QX(0x8086));
}

// lspci reads the same fixture tree and pci.ids: names, VPD, capabilities and width.
TEST_F(PciTree, AgreesWithLspci)
{
    if (!have_tool("lspci"))
        GTEST_SKIP() << "lspci (Debian package pciutils) is not installed";
    layTwoDevices(adapterVpd());
    // Vendor 1590 is listed here because lspci prints the maker of the subsystem by name. The
    // module takes only the subsystem's own name from this file.
    root.write("/usr/share/misc/pci.ids", "1077  Fibre Corp\n"
                                          "\t2031  FC HBA 16Gb\n"
                                          "\t\t1590 00f9  Rack FC 16Gb\n"
                                          "1590  Rack Maker\n"
                                          "8086  Bridge Maker\n"
                                          "\t1234  Root Port\n"
                                          "C 0c  Serial bus controller\n"
                                          "\t04  Fibre Channel\n"
                                          "C 06  Bridge\n"
                                          "\t04  PCI bridge\n");

    pci_node* top = pci_node_create();
    ASSERT_NE(nullptr, top);
    pci_root = top;
    ASSERT_EQ(2, pci_node_scan(top, "/sys/bus/pci/devices"));
    // Names are filled in only now because the scan above created the entries that receive them.
    scan_hw_ids();
    pci_node* adapter = PciGetnode_str("0000:03:00.0");
    ASSERT_NE(nullptr, adapter);

    // The options point lspci at the fixture's sysfs folder and id list instead of the host's.
    // -vvv brings out capabilities and VPD, -nn prints the numeric ids beside the names, and
    // errors are merged into the text so that a failure shows them.
    std::string out = run("lspci -A linux-sysfs -O sysfs.path=" + root.at("/sys/bus/pci") + " -i " +
                          root.at("/usr/share/misc/pci.ids") + " -s 03:00.0 -vvv -nn 2>&1");
    SCOPED_TRACE(out);
    char head[512];
    // Builds the heading from the module's own fields: "Fibre Channel [0c04]: Fibre Corp FC HBA
    // 16Gb [1077:2031]". The subclass is the middle byte of the class code, 0x04 in 0x0c0400.
    snprintf(head, sizeof(head), "%s [%02x%02x]: %s %s [%04x:%04x]", adapter->cls->subclass_name,
             get_pci_class(adapter->class_code), (adapter->class_code >> 8) & 0xFF,
             get_vname(adapter->vendor_id), adapter->dev->name, adapter->vendor_id,
             adapter->device_id);
    EXPECT_NE(std::string::npos, out.find(head));
    EXPECT_NE(std::string::npos, out.find(std::string("Subsystem: Rack Maker ") +
                                          adapter->subsystem->name + " [1590:00f9]"));
    EXPECT_NE(std::string::npos, out.find(std::string("Product Name: ") + adapter->vpd_name));
    for (const vpd_node* k = adapter->vpd_tags; k; k = k->next) {
        SCOPED_TRACE(k->key);
        // lspci prints a verdict for the checksum instead of its byte, so the value cannot be
        // compared like the others. The verdict also confirms the fixture's checksum.
        if (strcmp(k->key, "RV") == 0) {
            EXPECT_NE(std::string::npos, out.find("[RV] Reserved: checksum good"));
            continue;
        }
        size_t at = out.find(std::string("[") + k->key + "] ");
        ASSERT_NE(std::string::npos, at);
        std::string line = out.substr(at, out.find('\n', at) - at);
        // The value must end the line. For "[SN] Serial number: SN0042" the line has 26 characters
        // and the value 6; the separator is found at 18, and 18 + 2 equals 26 - 6.
        EXPECT_EQ(line.size() - strlen(k->value), line.rfind(std::string(": ") + k->value) + 2)
            << line;
    }
    const std::map<int, std::string> capNames = {{0x01, "Power Management"},
                                                 {0x05, "MSI:"},
                                                 {0x10, "Express"},
                                                 {0x03, "Vital Product Data"}};
    // Turns each set bit back into its id, so 0x8015 yields 1, 3, 5 and 16. An id without an
    // expected text stops the test before the map lookup could throw.
    for (int id = 1; id <= 32; id++) {
        if (!(adapter->caps & (1u << (id - 1))))
            continue;
        ASSERT_TRUE(capNames.count(id)) << id;
        EXPECT_NE(std::string::npos, out.find(capNames.at(id))) << id;
    }
    const std::map<int, std::string> widthText = {{PCI_WIDTH_X1, "x1"},
                                                  {PCI_WIDTH_X4, "x4"},
                                                  {PCI_WIDTH_X8, "x8"},
                                                  {PCI_WIDTH_X16, "x16"},
                                                  {PCI_WIDTH_X32, "x32"}};
    ASSERT_TRUE(widthText.count(adapter->lnkwidth));
    // The line is cut out first because lspci also prints a width for the link capability, which
    // is what the device supports rather than what was negotiated.
    size_t sta = out.find("LnkSta:");
    ASSERT_NE(std::string::npos, sta);
    std::string staLine = out.substr(sta, out.find('\n', sta) - sta);
    EXPECT_NE(std::string::npos, staLine.find("Width " + widthText.at(adapter->lnkwidth)))
        << staLine;
}
