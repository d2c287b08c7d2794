/*
 * Lays out a small sysfs tree with relative links and checks how attribute text is cleaned, how
 * synchronize records the tree, and how lookups answer from it. Name, path and value lookups use
 * the recorded snapshot, so synchronize has to come first and deleteAll leaves them with nothing
 * to find. dirList and the single elements work on a path directly and need no snapshot.
 */
#include "hwaccess/SysFs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/testRoot.h"

namespace fs = std::filesystem;

namespace {

// The ".." counts in the links below depend on how deep this path is, so a change here means
// changing them too.
constexpr const char* kAdapter = "/sys/devices/pci0000:00/0000:00:02.0/0000:03:00.0";

// A Fibre Channel host in class and device form, linked with relative links.
class SysFsTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string host = std::string(kAdapter) + "/host2/fc_host/host2";
        root.write(host + "/port_state", "Linkdown\n");
        root.write(host + "/port_name", "0x21000024ff7a0b12\n");
        // The two blanks are deliberate: a later lookup finds this value as "16 Gbit".
        root.write(host + "/speed", "16  Gbit\n");
        root.write(host + "/symbolic_name", "QLE2690 FW:v8.07.00\nDVR:v10.02\n");
        root.write(std::string(kAdapter) + "/class", "0x0c0400\n");
        root.write(std::string(kAdapter) + "/host3/fc_host/host3/port_name", "0x2200\n");
        root.mkdirs("/sys/class/fc_host");
        link("../../devices/pci0000:00/0000:00:02.0/0000:03:00.0/host2/fc_host/host2",
             "/sys/class/fc_host/host2");
        // Two steps up from host2 lead to the adapter's parent, and the name then leads back to
        // the adapter itself.
        link("../../0000:03:00.0", std::string(kAdapter) + "/host2/device");
        link("loop", std::string(kAdapter) + "/host2/loop");
        // Ten steps up from a folder six levels deep, so resolving it has to cope with running out
        // of parents.
        link("../../../../../../../../../../top", std::string(kAdapter) + "/host2/deep");
        root.write("/sys/kernel/debug/secret", "x\n");
    }

    void link(const std::string& target, const std::string& at)
    {
        // The target is stored as given and only the link's own place is moved under the test
        // root, so targets must be relative to stay inside the tree.
        fs::create_directory_symlink(target, root.at(at));
    }

    zuvtest::TestRoot root;
};

// Looks at direct children only and returns null when none has the name; the node itself must not
// be null.
const SysFsTreeElement* child(const SysFsTreeElement* node, const std::string& name)
{
    for (const SysFsTreeElement* c : node->getChildren())
        if (c->getElement()->getName() == name)
            return c;
    return nullptr;
}

} // namespace

// Double blanks shrink to one, while line feeds become blanks without being merged, so two in a
// row leave two blanks. At most one closing character goes, which is why a blank before the final
// line feed stays. Text ends at a zero byte and at 4096 bytes.
TEST_F(SysFsTree, AttributeTextIsCleaned)
{
    const struct {
        std::string raw;
        const char* value;
    } cases[] = {
        {"Linkdown\n", "Linkdown"},
        {"two  blanks", "two blanks"},
        {"line1\nline2\n", "line1 line2"},
        {"a\n\nb", "a  b"},
        {"  lead", " lead"},
        {"tail  ", "tail"},
        {"tail \n", "tail "}, // the blank stands before a line feed
        {"tab\there", "tab\there"},
        {"", ""},
        {std::string("cut\0hidden", 10), "cut"},
        {std::string(5000, 'x'), nullptr}, // the first 4096 bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw.substr(0, 20));
        root.write("/sys/t/a", c.raw);
        SysFsAttrib a("a", "/sys/t/a");
        // A null value in the table stands for 4096 letters x, what remains of the 5000 written.
        EXPECT_EQ(c.value ? std::string(c.value) : std::string(4096, 'x'), a.getValue());
        EXPECT_EQ(" = ", a.getValueSeparator());
    }
    root.write("/sys/kernel/debug/x", "secret");
    // The file exists and has text, but nothing below the debug folder is read.
    EXPECT_EQ("", SysFsAttrib("x", "/sys/kernel/debug/x").getValue());
    EXPECT_EQ("", SysFsAttrib("none", "/sys/t/none").getValue());

    chmod(root.at("/sys/t/a").c_str(), 0640);
    EXPECT_EQ("[-rw-r-----]", SysFsAttrib("a", "/sys/t/a").getPermissions());
    // Position 0 is the bracket, so the file type letter is at 1.
    EXPECT_EQ('d', SysFsDirectory("t", "/sys/t").getPermissions()[1]);
    SysFsElement missing("none", "/sys/t/none");
    // A path that does not exist leaves the mode at 0, which prints as dashes only.
    EXPECT_EQ(0u, missing.getStat().st_mode);
    EXPECT_EQ("[----------]", missing.getPermissions());
}

TEST_F(SysFsTree, SnapshotRecordsLinksWithoutFollowingThem)
{
    SysFs sysfs;
    sysfs.synchronize("/sys");
    const SysFsTreeElement* top = sysfs.getRoot();
    ASSERT_NE(nullptr, top->getElement());
    EXPECT_EQ("/sys", top->getElement()->getPath());

    std::vector<std::string> names;
    for (const SysFsTreeElement* c : top->getChildren())
        names.push_back(c->getElement()->getName());
    // Children are expected in name order, whatever order the folder was read in.
    EXPECT_EQ((std::vector<std::string>{"class", "devices", "kernel"}), names);

    const SysFsTreeElement* host = top;
    for (const char* n : {"devices", "pci0000:00", "0000:00:02.0", "0000:03:00.0", "host2"}) {
        host = child(host, n);
        ASSERT_NE(nullptr, host) << n;
    }
    const SysFsTreeElement* device = child(host, "device");
    ASSERT_NE(nullptr, device);
    ASSERT_NE(nullptr, dynamic_cast<const SysFsLink*>(device->getElement()));
    EXPECT_EQ("../../0000:03:00.0", device->getElement()->getValue());
    EXPECT_EQ(" -> ", device->getElement()->getValueSeparator());
    // The link keeps its target as text and gets no children, so links back to a parent cannot
    // make the snapshot endless.
    EXPECT_TRUE(device->getChildren().empty());
    EXPECT_EQ('l', device->getElement()->getPermissions()[1]);
    // Debug file systems are not read.
    const SysFsTreeElement* debug = child(child(top, "kernel"), "debug");
    ASSERT_NE(nullptr, debug);
    EXPECT_TRUE(debug->getChildren().empty());

    EXPECT_TRUE(sysfs.exists("port_state"));
    // An empty value means no filter for exists, unlike getPaths below, where it finds nothing and
    // "notset" is the wildcard.
    EXPECT_TRUE(sysfs.exists("port_state", ""));
    EXPECT_TRUE(sysfs.exists("port_state", "Linkdown"));
    EXPECT_FALSE(sysfs.exists("port_state", "Online"));
    EXPECT_FALSE(sysfs.exists(""));
    EXPECT_FALSE(sysfs.exists("secret"));
    EXPECT_TRUE(sysfs.exists("speed", "16 Gbit"));
    // The attribute holds 0x0c0400; the lowest byte is left out of the comparison, leaving 0x0c04.
    EXPECT_TRUE(sysfs.existsDeviceClass(0x0c04));
    EXPECT_FALSE(sysfs.existsDeviceClass(0x0c03));

    std::string adapter = std::string(kAdapter);
    // The port of host2 is listed once, under its device path, although the class link leads to it
    // as well.
    EXPECT_EQ((std::list<std::string>{adapter + "/host2/fc_host/host2/port_name",
                                      adapter + "/host3/fc_host/host3/port_name"}),
              sysfs.getPaths("port_name", "notset"));
    EXPECT_EQ((std::list<std::string>{adapter + "/host3/fc_host/host3/port_name"}),
              sysfs.getPaths("port_name", "0x2200"));
    EXPECT_TRUE(sysfs.getPaths("port_name", "").empty());

    EXPECT_TRUE(sysfs.existsPath("/sys"));
    // Doubled and trailing slashes do not matter.
    EXPECT_TRUE(sysfs.existsPath("//sys/class/fc_host/"));
    EXPECT_TRUE(sysfs.existsPath(adapter + "/host2/fc_host/host2/speed"));
    EXPECT_FALSE(sysfs.existsPath(adapter + "/host2/none"));
    EXPECT_FALSE(sysfs.existsPath("/proc/sys"));
    EXPECT_FALSE(sysfs.existsPath("/"));
    EXPECT_FALSE(sysfs.existsPath(""));

    sysfs.deleteAll();
    EXPECT_FALSE(sysfs.exists("port_state"));
    EXPECT_FALSE(sysfs.existsPath("/sys"));
    EXPECT_EQ("", sysfs.getValue("/sys/class"));
}

// A link met inside a path is resolved against the folder that holds it: from /sys/class/fc_host,
// "../../devices" becomes /sys/devices and the rest of the path follows. Folders, unknown names
// and paths outside the snapshot all give an empty text.
TEST_F(SysFsTree, ValuesFollowTheSnapshotsLinks)
{
    SysFs sysfs;
    sysfs.synchronize("/sys");
    std::string adapter = std::string(kAdapter);
    const struct {
        std::string path;
        std::string value;
    } cases[] = {
        {"/sys/class/fc_host/host2/port_state", "Linkdown"},
        {"/sys/class/fc_host/host2/symbolic_name", "QLE2690 FW:v8.07.00 DVR:v10.02"},
        {adapter + "/host2/device/class", "0x0c0400"},
        // A link at the end of the path: its target, made absolute.
        {"/sys/class/fc_host/host2", "/sys/devices/pci0000:00/0000:00:02.0/0000:03:00.0/"
                                     "host2/fc_host/host2"},
        {adapter + "/host2/device", adapter},
        // More ".." than the path is deep: clamped at the top.
        {adapter + "/host2/deep", "/top"},
        // The same link inside the path: the climb stops at the top, outside the snapshot.
        {adapter + "/host2/deep/x", ""},
        // A link to itself ends the lookup.
        {adapter + "/host2/loop/x", ""},
        {"/sys/class/fc_host/host9/port_state", ""},
        {"/etc/passwd", ""},
        {"/sys/class", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(c.value, sysfs.getValue(c.path));
    }
}

TEST_F(SysFsTree, DirectoryListAndDepth)
{
    SysFs sysfs;
    std::vector<std::string> names = {"old"};
    std::string host = std::string(kAdapter) + "/host2/fc_host/host2";
    // The path is passed without its leading slash and must still be found. Four files and the two
    // dot entries make 6, but only the files are added, in front of the existing name.
    EXPECT_EQ(6, sysfs.dirList(host.substr(1), names)); // "." and ".." counted
    EXPECT_EQ(
        (std::vector<std::string>{"port_name", "port_state", "speed", "symbolic_name", "old"}),
        names);
    EXPECT_EQ(0, sysfs.dirList("/sys/class/fc_host/host2", names)); // a link
    EXPECT_EQ(-1, sysfs.dirList("/sys/none", names));
    // Neither a link nor a missing folder changes the list: four files and "old" remain.
    EXPECT_EQ(5u, names.size());

    root.write("/d/one/file", "x");
    sysfs.synchronize("/d");
    sysfs.toCout(false, false, 0);
    // Depth counts from the synchronized folder as 0, so "one" is 1 and "file" is 2.
    EXPECT_EQ(2, sysfs.getMaxDepth());
    sysfs.deleteAll();
    EXPECT_EQ(0, sysfs.getMaxDepth());
}
