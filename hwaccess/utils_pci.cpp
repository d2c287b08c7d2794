/*
 * Builds a tree of PCI devices from sysfs and answers questions about vital product data, slots,
 * link width and names. A scan fills one node per device folder and enters its vendor, device,
 * subsystem and class in shared lists that hold each id once. scan_hw_ids then reads names from a
 * pci.ids file, but only for ids already in those lists, so it has to run after the scan. The
 * lookups by address walk pci_root, and the slot queries read the slots table; both must be set
 * before they can find anything. The lists are changed without a lock, so scans must not overlap.
 */
#include "hwaccess/utils_pci.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "foundation/zuvHostRoot.h"
#include "hwaccess/smbios.h"
#include "hwaccess/utils.h"

// Heads of the shared lists. Fills append at the tail, so a head stays put once set, and nodes
// keep plain pointers to entries they do not own.
pci_vendor* vendor_root = nullptr;
pci_device* device_root = nullptr;
pci_subsystem* subsystem_root = nullptr;
pci_class* class_root = nullptr;
pci_node* pci_root = nullptr;
// Tried in this order; the null entry ends the search.
const char* const pci_ids[] = {"/usr/share/hwdata/pci.ids", "/usr/share/pci.ids",
                               "/usr/share/misc/pci.ids", nullptr};
// Until a table is set, the null pointer and the negative count both make slot lookups find
// nothing.
pci_slot_rec* slots = nullptr;
int slotcount = -1;

namespace {

constexpr const char* kPciDevices = "/sys/bus/pci/devices/";
constexpr const char* kPciSlots = "/sys/bus/pci/slots/";
// The widths stop each field after 4, 2, 2 and 1 hex digits. The domain is required: "03:00.0"
// would put 03 into the domain and fail after the next field.
constexpr const char* kAddressFormat = "%4hx:%2hhx:%2hhx.%1hhx";
constexpr const char* kNotAvailable = "NotAvailable";

// PLACEHOLDER VALUES: the maker's three PCI vendor ids are supplied with the product.
// Until then these stand in for them; no real vendor uses them.
constexpr uint16_t kMakerVendorIds[3] = {0xFFF0, 0xFFF1, 0xFFF2};

constexpr uint8_t kCapPciExpress = 0x10;
// Places in the standard PCI configuration header. The link status offset counts from the start of
// the PCI Express capability, not from the header.
constexpr size_t kCapStatusOffset = 6;
constexpr uint8_t kCapStatusBit = 0x10;
constexpr size_t kCapPointerOffset = 0x34;
constexpr size_t kLinkStatusOffset = 0x12;
// A capability list has at most (256 - 64) / 4 entries; more hops mean a loop.
constexpr int kMaxCapHops = 48;
// Bridges nest a few levels deep; a deeper tree comes from a link loop.
constexpr int kMaxScanDepth = 32;
// Devices one scan fills at most: far more than a server holds, and a bound on a
// tree whose links lead back into it, which the depth bound alone would let grow
// with the number of such links to the power of the depth.
constexpr size_t kMaxScanNodes = 4096;

// Tag bytes of the vital product data resources; a 16-bit little-endian length follows each one.
constexpr uint8_t kVpdIdString = 0x82;
constexpr uint8_t kVpdReadOnly = 0x90;
constexpr uint8_t kVpdReadWrite = 0x91;

constexpr size_t kSlotLinkMax = 1024;
constexpr size_t kDeviceLinkMax = 253;
constexpr size_t kSlotAddressMax = 80;
constexpr size_t kIdsLineMax = 256;
constexpr size_t kClassNameMax = 79;

// Up to max bytes of the file into buf: the count read, 0 when it cannot be read.
size_t read_upto(const std::string& path, void* buf, size_t max)
{
    int fd = open(zuvHostRoot::map(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t got = 0;
    // Reads on after short reads until max bytes or the end. An error midway still returns the
    // bytes read so far, so a caller that needs a full copy must compare the count.
    while (got < max) {
        ssize_t n = read(fd, (char*)buf + got, max - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    return got;
}

// The link's text (at most max characters), or false when it cannot be read.
bool read_link(const std::string& path, size_t max, std::string* target)
{
    std::string buf(max, '\0');
    // readlink adds no NUL and cuts a longer target without an error; the string is then trimmed
    // to the count returned.
    ssize_t n = readlink(zuvHostRoot::map(path).c_str(), &buf[0], max);
    if (n < 0)
        return false;
    buf.resize((size_t)n);
    *target = buf;
    return true;
}

// Works byte by byte, so neither host byte order nor alignment matters: 0x34, 0x12 gives 0x1234.
uint16_t le16(const unsigned char* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

// Offset of the capability with that id in the configuration copy, or 0. The chain is
// followed a bounded number of hops and only while each entry lies inside the copy.
size_t find_cap(const uint8_t* config, uint8_t id, uint32_t* bits)
{
    // Without this status bit the device has no capability list and the pointer byte means
    // nothing.
    if (!(config[kCapStatusOffset] & kCapStatusBit))
        return 0;
    size_t ptr = config[kCapPointerOffset];
    for (int hop = 0; hop < kMaxCapHops && ptr != 0; hop++) {
        // An entry starts with its id and the offset of the next one, so both bytes must lie
        // inside the copy.
        if (ptr + 1 >= PCI_CONFIG_SIZE)
            break;
        uint8_t capId = config[ptr];
        // With bits given, the whole chain is walked and id n sets bit n - 1, so 0x10 sets bit 15.
        // Ids outside 1 to 32 have no bit and are skipped.
        if (bits && capId >= 1 && capId <= 32)
            *bits |= 1U << (capId - 1);
        // Without bits, the walk stops at the first match instead.
        if (!bits && capId == id)
            return ptr;
        ptr = config[ptr + 1];
    }
    return 0;
}

// Turns a lane count into its PCI_WIDTH code; a count not listed, 0 included, is unknown.
uint8_t width_code(unsigned width)
{
    switch (width) {
    case 1:
        return PCI_WIDTH_X1;
    case 2:
        return PCI_WIDTH_X2;
    case 4:
        return PCI_WIDTH_X4;
    case 8:
        return PCI_WIDTH_X8;
    case 12:
        return PCI_WIDTH_X12;
    case 16:
        return PCI_WIDTH_X16;
    case 32:
        return PCI_WIDTH_X32;
    default:
        return PCI_WIDTH_UNKNOWN;
    }
}

// Adds a copy of one keyword at the tail and keeps head and tail in step. If memory runs out, it
// returns null and leaves the list as it was.
vpd_node* vpd_append(vpd_node** head, vpd_node** tail, const unsigned char* key,
                     const unsigned char* data, size_t len)
{
    vpd_node* e = (vpd_node*)calloc(1, sizeof(vpd_node));
    if (!e)
        return nullptr;
    e->value = (char*)malloc(len + 1);
    if (!e->value) {
        free(e);
        return nullptr;
    }
    e->key[0] = (char)key[0];
    e->key[1] = (char)key[1];
    memcpy(e->value, data, len);
    // The value may hold NUL bytes of its own; this one only lets it be used as a string.
    e->value[len] = '\0';
    e->prev = *tail;
    if (*tail)
        (*tail)->next = e;
    else
        *head = e;
    *tail = e;
    return e;
}

// Keyword records {key[2], len, data[len]} of one resource of res_len bytes; false at
// the first record that does not fit.
bool vpd_keywords(const unsigned char* res, size_t res_len, vpd_node** head, vpd_node** tail)
{
    size_t off = 0;
    while (off < res_len) {
        // This check comes first so that the subtraction of 3 below cannot wrap around.
        if (res_len - off < 3)
            return false;
        size_t kwLen = res[off + 2];
        if (res_len - off - 3 < kwLen)
            return false;
        // An empty keyword gets no entry but is still stepped over. For "PN", 3, "ABC" the offset
        // moves from 0 to 6.
        if (kwLen > 0)
            vpd_append(head, tail, &res[off], &res[off + 3], kwLen);
        off += 3 + kwLen;
    }
    return true;
}

// Length of the identifier string when it lies whole in the data, else -1.
long vpd_id_length(const unsigned char* vpd, size_t length)
{
    // The tag and its length take 3 bytes before the text. A length of 0 is valid, which is why
    // failure is -1.
    if (!vpd || length < 3 || vpd[0] != kVpdIdString)
        return -1;
    size_t idLen = le16(vpd + 1);
    if (length - 3 < idLen)
        return -1;
    return (long)idLen;
}

// Replaces the old name, so a class entry can be named again without a leak.
void set_name(char** name, const char* text)
{
    free(*name);
    *name = strdup(text);
}

// A NUL is no hex digit, so the check stops at the end of a short string and does not run past it.
bool hex_run(const char* s, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (!isxdigit((unsigned char)s[i]))
            return false;
    return true;
}

// Needs digits already checked by hex_run, in either case: "1af4" gives 0x1AF4. More than 8 digits
// would overflow.
unsigned hex_value(const char* s, size_t n)
{
    unsigned v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        v = v * 16 + (unsigned)(isdigit((unsigned char)c) ? c - '0' : tolower(c) - 'a' + 10);
    }
    return v;
}

// "<prefix><n hex digits>  name": the digits at prefix and a name after two blanks.
bool ids_form(const char* line, size_t prefix, size_t n, unsigned* value)
{
    // The length test covers the digits and both blanks, so the reads that follow stay inside the
    // line. With prefix 1 and 4 digits, the name starts at 7.
    size_t len = strlen(line);
    if (len < prefix + n + 2 || !hex_run(line + prefix, n) || line[prefix + n] != ' ' ||
        line[prefix + n + 1] != ' ')
        return false;
    *value = hex_value(line + prefix, n);
    return true;
}

// Accepts lower-case digits only, which keeps the "C" of a class line and the "#" of a comment
// from passing as a vendor id.
bool starts_id(char c)
{
    return isdigit((unsigned char)c) || (c >= 'a' && c <= 'f');
}

// The last "/"-separated component of the link at path (or at path + "/device") that
// starts with a decimal digit. -1: neither link reads; 0: no such component.
int link_pci_component(const char* path, std::string* component)
{
    if (!path)
        return -1;
    std::string link;
    if (!read_link(path, kDeviceLinkMax, &link) &&
        !read_link(std::string(path) + "/device", kDeviceLinkMax, &link))
        return -1;
    size_t end = link.size();
    // Walks from the right: in "../0000:00:1c.0/0000:03:00.0/host0", "host0" is passed over and
    // "0000:03:00.0" is taken, the device nearest the end. Empty parts between slashes are
    // skipped.
    while (end > 0) {
        size_t slash = link.rfind('/', end - 1);
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        if (start < end && isdigit((unsigned char)link[start])) {
            *component = link.substr(start, end - start);
            return 1;
        }
        if (slash == std::string::npos)
            break;
        end = slash;
    }
    return 0;
}

// Fills the given node with the first entry and chains a new node for each later one, going down
// into an entry before its next sibling. The result counts this folder's entries, even those the
// budget left out. Only the first node of a level gets a parent pointer; its siblings are reached
// through next.
int scan_level(pci_node* node, const char* dir, int depth, size_t* budget)
{
    struct dirent** list = nullptr;
    int n = scandir(zuvHostRoot::map(dir).c_str(), &list, pci_dev_filter, alphasort);
    if (n < 0)
        return 0;
    pci_node* cur = node;
    for (int i = 0; i < n && cur && *budget > 0; i++) {
        // The budget is shared by the whole recursion, so a large subtree leaves less for the
        // siblings that follow.
        --*budget;
        const char* name = list[i]->d_name;
        snprintf(cur->address, sizeof(cur->address), "%.*s", PCI_ADDRESS_SIZE - 1, name);
        (void)sscanf(cur->address, kAddressFormat, &cur->domain, &cur->bus, &cur->device,
                     &cur->function);
        std::string sub = std::string(dir) + "/" + name;
        // fill_pci_node appends file names directly, so the folder needs its closing slash.
        fill_pci_node(cur, (sub + "/").c_str());
        if (depth < kMaxScanDepth) {
            struct dirent** inner = nullptr;
            // Looks ahead for devices in the folder, so that no blank child node is made for one
            // without any.
            int m = scandir(zuvHostRoot::map(sub).c_str(), &inner, pci_dev_filter, alphasort);
            for (int j = 0; j < m; j++)
                free(inner[j]);
            free(inner);
            if (m > 0 && *budget > 0) {
                pci_node* child = pci_node_create();
                if (child) {
                    cur->child = child;
                    child->parent = cur;
                    scan_level(child, sub.c_str(), depth + 1, budget);
                }
            }
        }
        // Checked again because the descent may have spent the budget; a node made now would stay
        // blank at the end of the list.
        if (i + 1 < n && *budget > 0) {
            pci_node* next = pci_node_create();
            if (next) {
                cur->next = next;
                next->prev = cur;
            }
            // When memory ran out this is null and ends the loop; the nodes filled so far remain.
            cur = next;
        }
    }
    for (int i = 0; i < n; i++)
        free(list[i]);
    free(list);
    return n;
}

} // namespace

// The zeroed memory matters: filling and destroying a node free its pointers without knowing
// whether they were ever set.
pci_node* pci_node_create(void)
{
    return (pci_node*)calloc(1, sizeof(pci_node));
}

// Frees one node with its own buffers, but not its children, its siblings or the shared list
// entries it points to. To free a whole tree, take the next and child pointers before the call.
void pci_node_destroy(pci_node* node)
{
    if (!node)
        return;
    if (node->prev)
        node->prev->next = node->next;
    if (node->next)
        node->next->prev = node->prev;
    if (node->child)
        node->child->parent = node->parent;
    if (node->parent)
        node->parent->child = node->child;
    free(node->config);
    free(node->raw_vpd);
    free(node->vpd_name);
    pci_free_vpdtags(node->vpd_tags);
    free(node);
}

// The first device lands in the node passed in, which stays untouched if the folder has none. The
// result counts the top folder's entries only, not the nodes of the tree.
int pci_node_scan(pci_node* node, const char* dir)
{
    if (!node || !dir)
        return 0;
    size_t budget = kMaxScanNodes;
    return scan_level(node, dir, 0, &budget);
}

// Needs a path ending in "/". An attribute that cannot be read leaves all ones in its field; a
// failed irq read of -1 becomes 0xFFFF.
void fill_pci_node(pci_node* node, const char* path)
{
    if (!node || !path)
        return;
    std::string base(path);
    node->vendor_id = get_sysfs_shex((base + "vendor").c_str());
    node->device_id = get_sysfs_shex((base + "device").c_str());
    node->subsystem_vendor = get_sysfs_shex((base + "subsystem_vendor").c_str());
    node->subsystem_device = get_sysfs_shex((base + "subsystem_device").c_str());
    node->irq = (uint16_t)get_sysfs_int((base + "irq").c_str());
    node->class_code = get_sysfs_ihex((base + "class").c_str());

    uint8_t config[PCI_CONFIG_SIZE];
    // A short copy is turned down, because the parsers below index the full PCI_CONFIG_SIZE bytes.
    // The node then keeps the fields it had, zero in a new one.
    if (read_upto(base + "config", config, sizeof(config)) == sizeof(config)) {
        free(node->config);
        node->config = (uint8_t*)malloc(PCI_CONFIG_SIZE);
        if (node->config) {
            memcpy(node->config, config, PCI_CONFIG_SIZE);
            node->caps = pci_get_caps(node->config);
            node->revision = pci_get_revision(node->config);
            node->lnkwidth = pci_get_lnkwidth(node->config);
        }
    }

    // This buffer serves only the parse; the name and the keyword list are copies, so it can be
    // freed at once.
    node->raw_vpd = (unsigned char*)malloc(PCI_VPD_MAX);
    if (node->raw_vpd) {
        size_t n = read_upto(base + "vpd", node->raw_vpd, PCI_VPD_MAX);
        if (n > 0) {
            node->vpd_name = pci_get_vpdname(node->raw_vpd, n);
            node->vpd_tags = pci_get_vpdtags(node->raw_vpd, n);
        }
        free(node->raw_vpd);
        node->raw_vpd = nullptr;
    }

    // The search adds a missing id at the tail. With an empty list there is no tail to link to, so
    // the new entry must become the head here or the list would never start.
    node->vendor = vendor_search(vendor_root, node->vendor_id);
    if (!vendor_root)
        vendor_root = node->vendor;
    node->dev = device_search(device_root, node->vendor_id, node->device_id);
    if (!device_root)
        device_root = node->dev;
    // Both ids 0 means the device names no subsystem, so no entry is made for it.
    if (node->subsystem_vendor != 0 || node->subsystem_device != 0) {
        node->subsystem = subsystem_search(subsystem_root, node->vendor_id, node->device_id,
                                           node->subsystem_vendor, node->subsystem_device);
        if (!subsystem_root)
            subsystem_root = node->subsystem;
    }
    // Classes are kept by the full code, so two devices that differ only in the programming
    // interface get separate entries.
    node->cls = class_search(class_root, node->class_code);
    if (!class_root)
        class_root = node->cls;
}

// Searches depth first, looking through a node's children before the node itself. The domain is
// not compared, so the first match in any domain is returned.
pci_node* pci_node_find(pci_node* node, uint8_t bus, uint8_t device, uint8_t function)
{
    for (pci_node* n = node; n; n = n->next) {
        if (n->child) {
            pci_node* found = pci_node_find(n->child, bus, device, function);
            if (found)
                return found;
        }
        if (n->bus == bus && n->device == device && n->function == function)
            return n;
    }
    return nullptr;
}

void scan_hw_ids(void)
{
    FILE* f = nullptr;
    // Stops at the first file that opens; the others are not merged in.
    for (size_t i = 0; pci_ids[i] && !f; i++)
        f = fopen(zuvHostRoot::map(pci_ids[i]).c_str(), "re");
    if (!f)
        return;
    char line[kIdsLineMax];
    bool classMode = false;
    uint32_t currentClass = 0;
    char className[kClassNameMax + 1] = "";
    pci_vendor* vendor = nullptr;
    pci_device* device = nullptr;
    while (fgets(line, sizeof(line), f)) {
        size_t len = strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[--len] = '\0';
        } else if (len == sizeof(line) - 1) {
            // The rest of an overlong line is no line of its own.
            int c;
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
        }
        // The tests below run in a fixed order. Class lines come first, and once a class line was
        // seen, tabbed lines with two digits belong to it; device lines have four digits and fail
        // that form.
        unsigned v = 0, w = 0;
        if (line[0] == 'C' && line[1] == ' ' && ids_form(line, 2, 2, &v)) {
            classMode = true;
            // "C 02  Name" gives 0x020000. The name is copied because the next line overwrites the
            // buffer, and it is stored only when a subclass matches.
            currentClass = v << 16;
            snprintf(className, sizeof(className), "%.*s", (int)kClassNameMax, line + 6);
        } else if (classMode && line[0] == '\t' && line[1] != '\t' && ids_form(line, 1, 2, &v)) {
            // Keeps the class byte and swaps in the subclass: after class 02, "80" gives 0x028000.
            currentClass = (currentClass & 0xFF0000) | (v << 8);
            // More than one entry can match, since the programming interface byte is left out of
            // the comparison.
            for (pci_class* c = class_root; c; c = c->next) {
                if ((c->class_code & 0xFFFF00) == currentClass) {
                    set_name(&c->class_name, className);
                    set_name(&c->subclass_name, line + 5);
                }
            }
        } else if (classMode && line[0] == '\t' && line[1] == '\t' && ids_form(line, 2, 2, &v)) {
            // Here the full code must match: 0x0C0300 with interface 30 names only 0x0C0330.
            for (pci_class* c = class_root; c; c = c->next)
                if (c->class_code == currentClass + v)
                    set_name(&c->progif_name, line + 6);
        } else if (starts_id(line[0]) && ids_form(line, 0, 4, &v)) {
            // A vendor that is not in the list becomes null, which skips its device lines.
            // Clearing the device keeps subsystem lines from being matched against the previous
            // vendor's device.
            vendor = vendor_find(vendor_root, (uint16_t)v);
            device = nullptr;
            if (vendor && !vendor->name)
                vendor->name = strdup(line + 6);
        } else if (vendor && line[0] == '\t' && starts_id(line[1]) && ids_form(line, 1, 4, &v)) {
            // Device ids are unique only within a vendor, so both ids are needed. An unknown
            // device gives null and its subsystem lines are skipped.
            device = device_find(device_root, vendor->vendor_id, (uint16_t)v);
            if (device && !device->name)
                device->name = strdup(line + 7);
        } else if (device && line[0] == '\t' && line[1] == '\t' && starts_id(line[2]) &&
                   strlen(line) > 7 && hex_run(line + 2, 4) && line[6] == ' ' &&
                   ids_form(line, 7, 4, &w)) {
            // The line is two tabs, the vendor id at 2, a blank at 6, the device id at 7 and the
            // name at 13. A name already present is kept, as for vendors and devices.
            v = hex_value(line + 2, 4);
            pci_subsystem* s = subsystem_find(subsystem_root, device->vendor_id, device->device_id,
                                              (uint16_t)v, (uint16_t)w);
            if (s && !s->name)
                s->name = strdup(line + 13);
        }
    }
    fclose(f);
}

// Walks the top level only; devices below a bridge need pci_node_find. The domain is not compared.
pci_node* PciGetnode(uint8_t bus, uint8_t device, uint8_t function)
{
    for (pci_node* n = pci_root; n; n = n->next)
        if (n->bus == bus && n->device == device && n->function == function)
            return n;
    return nullptr;
}

// Fields that do not convert stay 0, so the address must be given in full with its domain.
pci_node* PciGetnode_str(const char* address)
{
    if (!address)
        return nullptr;
    unsigned short domain = 0;
    unsigned char bus = 0, device = 0, function = 0;
    (void)sscanf(address, kAddressFormat, &domain, &bus, &device, &function);
    return PciGetnode(bus, device, function);
}

// Compares only as many characters as the key has, so a one-letter key returns the first keyword
// starting with it. The node owns the returned text.
const char* PciGetVPDtag(pci_node* node, const char* key)
{
    if (!node || !key)
        return nullptr;
    size_t n = strlen(key);
    for (vpd_node* e = node->vpd_tags; e; e = e->next)
        if (strncmp(e->key, key, n) == 0)
            return e->value;
    return nullptr;
}

const char* PciGetVPDProductName(pci_node* node)
{
    return node ? node->vpd_name : nullptr;
}

// Goes by the start of the value and ignores the keyword, so the first matching entry in list
// order wins.
const char* PciGetVPDataProductName(pci_node* node)
{
    if (!node)
        return nullptr;
    for (vpd_node* e = node->vpd_tags; e; e = e->next)
        if (e->value && strncmp(e->value, "QX", 2) == 0)
            return e->value;
    return nullptr;
}

// The address needs its domain to parse, though only bus, device and function go into the lookup.
unsigned int PciGetChassisPort_str(const char* address)
{
    if (!address)
        return 0;
    unsigned short domain = 0;
    unsigned char bus = 0, device = 0, function = 0;
    (void)sscanf(address, kAddressFormat, &domain, &bus, &device, &function);
    return SmbGetChassisPort(bus, device, function);
}

unsigned int PciGetslot_str(const char* address)
{
    // The address names one entry of the devices folder; a "/" would lead elsewhere.
    if (!address || strchr(address, '/'))
        return 0;
    std::string path = std::string(kPciDevices) + address;
    // A device address without a function gets function 0: "0000:03:00" becomes "0000:03:00.0".
    if (!strchr(address, '.'))
        path += ".0";
    std::string link;
    if (!read_link(path, kSlotLinkMax, &link))
        return 0;
    // Tries the path's addresses from the root towards the device, so a slot known for an upstream
    // bus wins over one nearer the device. For ".../0000:00:1c.0/0000:03:00.0", bus 0 is asked
    // before bus 3.
    for (size_t at = link.find('/'); at != std::string::npos; at = link.find('/', at + 1)) {
        unsigned short domain;
        unsigned char bus, device, function;
        if (sscanf(link.c_str() + at + 1, kAddressFormat, &domain, &bus, &device, &function) == 4) {
            unsigned int slot = SmbGetPCIslot_bus(bus);
            if (slot > 0)
                return slot;
        }
    }
    return 0;
}

// Null means no link could be read; a link without an address gives the "NotAvailable" text. In
// both non-null cases the caller frees the copy.
char* getPCISlotString(const char* path)
{
    std::string component;
    int rc = link_pci_component(path, &component);
    if (rc < 0)
        return nullptr;
    return strdup(rc > 0 ? component.c_str() : kNotAvailable);
}

unsigned int pcislot_scsi_host(const char* path)
{
    std::string component;
    if (link_pci_component(path, &component) <= 0)
        return PciGetslot_str("");
    // Drops the function, so PciGetslot_str looks up function 0 of the same device: "0000:03:00.1"
    // becomes "0000:03:00".
    size_t dot = component.rfind('.');
    if (dot != std::string::npos)
        component.resize(dot);
    return PciGetslot_str(component.c_str());
}

// Returns the 1-based place of the matching slot in the sorted folder, not the slot's name; 0
// means no match. If several match, the last one counts.
int get_pcislot(const char* address)
{
    if (!address)
        return 0;
    struct dirent** list = nullptr;
    int n = scandir(zuvHostRoot::map(kPciSlots).c_str(), &list, file_select, alphasort);
    if (n < 0)
        return 0;
    int position = 0;
    for (int i = 0; i < n; i++) {
        char text[kSlotAddressMax + 1];
        size_t got =
            read_upto(std::string(kPciSlots) + list[i]->d_name + "/address", text, kSlotAddressMax);
        text[got] = '\0';
        // The file's text without its line feed; an empty one names no address.
        size_t len = strnlen(text, got);
        // Compares without the final line feed: "0000:03:00\n" has length 11, and its first 10
        // characters match any function of that device.
        if (len > 1 && strncmp(address, text, len - 1) == 0)
            position = i + 1;
        free(list[i]);
    }
    free(list);
    return position;
}

// Returns a copy the caller frees; an identifier of length 0 gives an empty string, not null.
char* pci_get_vpdname(const unsigned char* vpd, size_t length)
{
    long idLen = vpd_id_length(vpd, length);
    if (idLen < 0)
        return nullptr;
    char* name = (char*)malloc((size_t)idLen + 1);
    if (!name)
        return nullptr;
    memcpy(name, vpd + 3, (size_t)idLen);
    name[idLen] = '\0';
    return name;
}

vpd_node* pci_get_vpdtags(const unsigned char* vpd, size_t length)
{
    long idLen = vpd_id_length(vpd, length);
    if (idLen < 0)
        return nullptr;
    vpd_node* head = nullptr;
    vpd_node* tail = nullptr;
    // vpd_id_length has checked that this offset is at most length, so the unsigned subtractions
    // below cannot wrap.
    size_t off = 3 + (size_t)idLen;
    const uint8_t tags[2] = {kVpdReadOnly, kVpdReadWrite};
    // The read-only resource must come first and the read-write one right after it; any other tag
    // ends the parse and keeps what was found.
    for (uint8_t tag : tags) {
        if (length - off < 3 || vpd[off] != tag)
            break;
        size_t resLen = le16(vpd + off + 1);
        off += 3;
        // A resource claiming more than was read gives the keywords that fit, and ends
        // the parse.
        bool whole = length - off >= resLen;
        // With 80 bytes left and a claimed length of 200, room is 80 and the loop ends after those
        // keywords.
        size_t room = whole ? resLen : length - off;
        if (!vpd_keywords(vpd + off, room, &head, &tail) || !whole)
            break;
        off += resLen;
    }
    return head;
}

// Frees from the given entry to the end, so it must get the head to free a whole list. Null is
// allowed.
void vpd_node_destroy(vpd_node* list)
{
    while (list) {
        // Taken before the entry is freed, as it cannot be read afterwards.
        vpd_node* next = list->next;
        free(list->value);
        free(list);
        list = next;
    }
}

void pci_free_vpdtags(vpd_node* list)
{
    vpd_node_destroy(list);
}

// Passing bits switches find_cap to collecting, where the id of 0 plays no part. The configuration
// copy must be PCI_CONFIG_SIZE bytes long.
uint32_t pci_get_caps(const uint8_t* config)
{
    uint32_t bits = 0;
    if (config)
        find_cap(config, 0, &bits);
    return bits;
}

uint8_t pci_get_revision(const uint8_t* config)
{
    return config ? config[8] : 0;
}

uint8_t pci_get_lnkwidth(const uint8_t* config)
{
    if (!config)
        return PCI_WIDTH_UNKNOWN;
    size_t cap = find_cap(config, kCapPciExpress, nullptr);
    // Offset 0 means there is no PCI Express capability, and both bytes of the status word must
    // lie inside the copy.
    if (cap == 0 || cap + kLinkStatusOffset + 1 >= PCI_CONFIG_SIZE)
        return PCI_WIDTH_UNKNOWN;
    uint16_t status = le16(config + cap + kLinkStatusOffset);
    // Bits 4 to 9 hold the negotiated lane count: a status of 0x1043 gives 4, so x4.
    return width_code((status >> 4) & 0x3F);
}

// The top byte of the 24-bit code is the base class: 0x020000 gives 0x02.
uint8_t get_pci_class(uint32_t class_code)
{
    return (uint8_t)((class_code >> 16) & 0xFF);
}

// Tests the bit find_cap set for the PCI Express id, so the node's caps must be filled first;
// without them, or for null, the answer is plain PCI.
int get_pci_type(const pci_node* node)
{
    return node && (node->caps & (1U << (kCapPciExpress - 1))) ? PCI_TYPE_PCIE : PCI_TYPE_PCI;
}

namespace {

const uint32_t* slot_record(const pci_node* node)
{
    if (!node || !slots)
        return nullptr;
    for (int i = 0; i < slotcount; i++) {
        const uint32_t* r = slots[i];
        // The function is not compared, so all functions of a device share one record.
        if (r[0] == node->domain && r[1] == node->bus && r[2] == node->device)
            return r;
    }
    return nullptr;
}

} // namespace

// The record's value is two above the code returned, so 10 gives 8.
int get_pci_width(const pci_node* node)
{
    const uint32_t* r = slot_record(node);
    return r ? (int)r[4] - 2 : PCI_WIDTH_UNKNOWN;
}

int get_pci_slot(const pci_node* node)
{
    const uint32_t* r = slot_record(node);
    return r ? (int)r[7] : 0;
}

// A stored value of 165 gives 2 and 164 gives 0, the same answer as for a device without a record.
int get_pci_extended_info(const pci_node* node)
{
    const uint32_t* r = slot_record(node);
    return r && r[3] > 164 ? 2 : 0;
}

pci_vendor* vendor_find(pci_vendor* head, uint16_t vendor_id)
{
    for (pci_vendor* e = head; e; e = e->next)
        if (e->vendor_id == vendor_id)
            return e;
    return nullptr;
}

pci_device* device_find(pci_device* head, uint16_t vendor_id, uint16_t device_id)
{
    for (pci_device* e = head; e; e = e->next)
        if (e->vendor_id == vendor_id && e->device_id == device_id)
            return e;
    return nullptr;
}

pci_subsystem* subsystem_find(pci_subsystem* head, uint16_t vendor_id, uint16_t device_id,
                              uint16_t subsystem_vendor, uint16_t subsystem_device)
{
    for (pci_subsystem* e = head; e; e = e->next)
        if (e->vendor_id == vendor_id && e->device_id == device_id &&
            e->subsystem_vendor == subsystem_vendor && e->subsystem_device == subsystem_device)
            return e;
    return nullptr;
}

namespace {

// The last entry of a list, or null for an empty one.
template <typename T> T* last_of(T* head)
{
    while (head && head->next)
        head = head->next;
    return head;
}

// Links a zeroed entry at the tail. With a null head the entry is linked to nothing, and the
// caller must keep it as the new head. calloc runs no constructor, so T must be plain data with a
// next pointer.
template <typename T> T* append_new(T* head)
{
    T* e = (T*)calloc(1, sizeof(T));
    if (e) {
        T* tail = last_of(head);
        if (tail)
            tail->next = e;
    }
    return e;
}

} // namespace

// Finds the entry or adds it; null only when memory runs out, and then the list is unchanged.
pci_vendor* vendor_search(pci_vendor* head, uint16_t vendor_id)
{
    pci_vendor* e = vendor_find(head, vendor_id);
    if (!e && (e = append_new(head)))
        e->vendor_id = vendor_id;
    return e;
}

pci_device* device_search(pci_device* head, uint16_t vendor_id, uint16_t device_id)
{
    pci_device* e = device_find(head, vendor_id, device_id);
    if (!e && (e = append_new(head))) {
        e->vendor_id = vendor_id;
        e->device_id = device_id;
    }
    return e;
}

pci_subsystem* subsystem_search(pci_subsystem* head, uint16_t vendor_id, uint16_t device_id,
                                uint16_t subsystem_vendor, uint16_t subsystem_device)
{
    pci_subsystem* e =
        subsystem_find(head, vendor_id, device_id, subsystem_vendor, subsystem_device);
    if (!e && (e = append_new(head))) {
        e->vendor_id = vendor_id;
        e->device_id = device_id;
        e->subsystem_vendor = subsystem_vendor;
        e->subsystem_device = subsystem_device;
    }
    return e;
}

// Compares the whole code, programming interface included, and adds an entry when none matches.
pci_class* class_search(pci_class* head, uint32_t class_code)
{
    for (pci_class* e = head; e; e = e->next)
        if (e->class_code == class_code)
            return e;
    pci_class* e = append_new(head);
    if (e)
        e->class_code = class_code;
    return e;
}

// Null both for a vendor not in the list and for one that scan_hw_ids has not named. The list owns
// the text.
const char* get_vname(uint16_t vendor_id)
{
    pci_vendor* e = vendor_find(vendor_root, vendor_id);
    return e ? e->name : nullptr;
}

bool is_QX(uint16_t vendor_id)
{
    for (uint16_t id : kMakerVendorIds)
        if (id == vendor_id)
            return true;
    return false;
}

int pci_dev_filter(const struct dirent* entry)
{
    const char* name = entry->d_name;
    // The length test comes before the indexing, which reaches position 10 as in "0000:03:00.0".
    // Port service entries such as "0000:00:1c.0:pcie001" have the same shape, so they are
    // excluded by name.
    return strstr(name, ":pcie") == nullptr && strlen(name) > 10 && name[4] == ':' &&
           name[7] == ':' && name[10] == '.';
}

void bufprep(char* buf, const char* text)
{
    // The buffer must hold 256 bytes. Clearing it first leaves a final NUL even when 255
    // characters are copied, and an empty string for null text.
    memset(buf, 0, 256);
    if (text)
        strncpy(buf, text, 255);
}
