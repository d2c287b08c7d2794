#pragma once

// The host's PCI functions as a tree of pci_node records filled from
// "/sys/bus/pci/devices", their names from pci.ids, their Vital Product Data, and the
// slot that holds a device (sysfs and SMBIOS). Global, unprotected state: one thread
// at a time.

#include <dirent.h>
#include <stddef.h>
#include <stdint.h>

#define PCI_CONFIG_SIZE 256
#define PCI_VPD_MAX 4096
#define PCI_ADDRESS_SIZE 16
#define PCI_SLOT_WORDS 8

// Link width codes.
#define PCI_WIDTH_UNKNOWN 2
#define PCI_WIDTH_X1 6
#define PCI_WIDTH_X2 7
#define PCI_WIDTH_X4 8
#define PCI_WIDTH_X8 9
#define PCI_WIDTH_X12 10
#define PCI_WIDTH_X16 11
#define PCI_WIDTH_X32 12

// Bus types of get_pci_type.
#define PCI_TYPE_PCI 2
#define PCI_TYPE_PCIE 6

// One VPD keyword: two-character key and the text of its data.
typedef struct vpd_node {
    char key[3];
    char* value;
    struct vpd_node* next;
    struct vpd_node* prev;
} vpd_node;

// Id list entries; names stay null until scan_hw_ids finds them.
typedef struct pci_vendor {
    uint16_t vendor_id;
    char* name;
    struct pci_vendor* next;
} pci_vendor;

typedef struct pci_device {
    uint16_t vendor_id;
    uint16_t device_id;
    char* name;
    struct pci_device* next;
} pci_device;

typedef struct pci_subsystem {
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t subsystem_vendor;
    uint16_t subsystem_device;
    char* name;
    struct pci_subsystem* next;
} pci_subsystem;

typedef struct pci_class {
    uint32_t class_code; // base class, subclass, programming interface
    char* progif_name;
    char* subclass_name;
    char* class_name;
    struct pci_class* next;
} pci_class;

// One PCI function.
typedef struct pci_node {
    char address[PCI_ADDRESS_SIZE]; // dddd:bb:dd.f
    uint16_t domain;
    uint8_t bus;
    uint8_t device;
    uint8_t function;
    uint16_t vendor_id;
    uint16_t device_id;
    uint16_t subsystem_vendor;
    uint16_t subsystem_device;
    uint32_t class_code; // low 24 bits
    uint32_t caps;       // bit (id - 1) per capability id 1 to 32
    uint8_t revision;
    uint8_t lnkwidth; // link width code
    uint8_t* config;  // first 256 bytes of "config", or null
    pci_vendor* vendor;
    pci_device* dev;
    pci_subsystem* subsystem;
    pci_class* cls;
    unsigned char* raw_vpd; // work buffer, null once filled
    char* vpd_name;
    vpd_node* vpd_tags;
    uint16_t irq;
    struct pci_node* next;
    struct pci_node* prev;
    struct pci_node* child;
    struct pci_node* parent;
} pci_node;

// Slot table record: words 0 domain, 1 bus, 2 device, 3 extended info, 4 width code
// plus 2, 7 slot number.
typedef uint32_t pci_slot_rec[PCI_SLOT_WORDS];

extern pci_vendor* vendor_root;
extern pci_device* device_root;
extern pci_subsystem* subsystem_root;
extern pci_class* class_root;
extern pci_node* pci_root;
// pci.ids locations, tried in order; null-terminated.
extern const char* const pci_ids[];
extern pci_slot_rec* slots;
extern int slotcount;

pci_node* pci_node_create(void);
// Unlinks the node and frees it with its configuration copy and VPD, not its children.
void pci_node_destroy(pci_node* node);
// Fills the chain from node with the functions listed in dir, recursively; the number
// of entries of dir.
int pci_node_scan(pci_node* node, const char* dir);
// path: the device's directory ending in "/".
void fill_pci_node(pci_node* node, const char* path);
pci_node* pci_node_find(pci_node* node, uint8_t bus, uint8_t device, uint8_t function);
// Names the id list entries from the first pci.ids that opens.
void scan_hw_ids(void);

pci_node* PciGetnode(uint8_t bus, uint8_t device, uint8_t function);
pci_node* PciGetnode_str(const char* address);
// Value of the node's first keyword whose key begins with key, or null; the text
// belongs to the node.
const char* PciGetVPDtag(pci_node* node, const char* key);
const char* PciGetVPDProductName(pci_node* node);
// First keyword value that begins with "QX", or null.
const char* PciGetVPDataProductName(pci_node* node);
unsigned int PciGetChassisPort_str(const char* address);
// SMBIOS slot id of the device at the address, 0 when none.
unsigned int PciGetslot_str(const char* address);
// PCI address of a sysfs device (the link at path, else at path + "/device"), from
// malloc: the last component that starts with a digit, or "NotAvailable"; null when
// neither link reads. The caller's text is not changed.
char* getPCISlotString(const char* path);
unsigned int pcislot_scsi_host(const char* path);
// 1-based position of the "/sys/bus/pci/slots" entry whose address matches, or 0.
int get_pcislot(const char* address);

// VPD of length bytes: the identifier string (from malloc) and the keyword list; null
// when the data does not start with an identifier string. A length that does not fit
// ends the parse with what was complete.
char* pci_get_vpdname(const unsigned char* vpd, size_t length);
vpd_node* pci_get_vpdtags(const unsigned char* vpd, size_t length);
void vpd_node_destroy(vpd_node* list);
void pci_free_vpdtags(vpd_node* list);

// From a 256-byte configuration copy.
uint32_t pci_get_caps(const uint8_t* config);
uint8_t pci_get_revision(const uint8_t* config);
uint8_t pci_get_lnkwidth(const uint8_t* config);

uint8_t get_pci_class(uint32_t class_code);
int get_pci_type(const pci_node* node);
int get_pci_width(const pci_node* node);
int get_pci_slot(const pci_node* node);
int get_pci_extended_info(const pci_node* node);

pci_vendor* vendor_find(pci_vendor* head, uint16_t vendor_id);
pci_device* device_find(pci_device* head, uint16_t vendor_id, uint16_t device_id);
pci_subsystem* subsystem_find(pci_subsystem* head, uint16_t vendor_id, uint16_t device_id,
                              uint16_t subsystem_vendor, uint16_t subsystem_device);
// The entry with these ids, or a new one appended to the list (head may be null); null
// when allocation fails.
pci_vendor* vendor_search(pci_vendor* head, uint16_t vendor_id);
pci_device* device_search(pci_device* head, uint16_t vendor_id, uint16_t device_id);
pci_subsystem* subsystem_search(pci_subsystem* head, uint16_t vendor_id, uint16_t device_id,
                                uint16_t subsystem_vendor, uint16_t subsystem_device);
pci_class* class_search(pci_class* head, uint32_t class_code);

const char* get_vname(uint16_t vendor_id);
bool is_QX(uint16_t vendor_id);
// Keeps PCI function directories (dddd:bb:dd.f).
int pci_dev_filter(const struct dirent* entry);
// Clears the 256-byte buffer and copies at most 255 characters of the text.
void bufprep(char* buf, const char* text);
