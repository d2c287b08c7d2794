#include "hwaccess/utils_pci.h"

pci_vendor* vendor_root = nullptr;
pci_device* device_root = nullptr;
pci_subsystem* subsystem_root = nullptr;
pci_class* class_root = nullptr;
pci_node* pci_root = nullptr;
const char* const pci_ids[] = {"/usr/share/hwdata/pci.ids", "/usr/share/pci.ids",
                               "/usr/share/misc/pci.ids", nullptr};
pci_slot_rec* slots = nullptr;
int slotcount = -1;

pci_node* pci_node_create(void) { return nullptr; }
void pci_node_destroy(pci_node*) {}
int pci_node_scan(pci_node*, const char*) { return 0; }
void fill_pci_node(pci_node*, const char*) {}
pci_node* pci_node_find(pci_node*, uint8_t, uint8_t, uint8_t) { return nullptr; }
void scan_hw_ids(void) {}
pci_node* PciGetnode(uint8_t, uint8_t, uint8_t) { return nullptr; }
pci_node* PciGetnode_str(const char*) { return nullptr; }
const char* PciGetVPDtag(pci_node*, const char*) { return nullptr; }
const char* PciGetVPDProductName(pci_node*) { return nullptr; }
const char* PciGetVPDataProductName(pci_node*) { return nullptr; }
unsigned int PciGetChassisPort_str(const char*) { return 0; }
unsigned int PciGetslot_str(const char*) { return 0; }
char* getPCISlotString(const char*) { return nullptr; }
unsigned int pcislot_scsi_host(const char*) { return 0; }
int get_pcislot(const char*) { return 0; }
char* pci_get_vpdname(const unsigned char*, size_t) { return nullptr; }
vpd_node* pci_get_vpdtags(const unsigned char*, size_t) { return nullptr; }
void vpd_node_destroy(vpd_node*) {}
void pci_free_vpdtags(vpd_node*) {}
uint32_t pci_get_caps(const uint8_t*) { return 0; }
uint8_t pci_get_revision(const uint8_t*) { return 0; }
uint8_t pci_get_lnkwidth(const uint8_t*) { return PCI_WIDTH_UNKNOWN; }
uint8_t get_pci_class(uint32_t class_code) { return (uint8_t)(class_code >> 16); }
int get_pci_type(const pci_node*) { return PCI_TYPE_PCI; }
int get_pci_width(const pci_node*) { return PCI_WIDTH_UNKNOWN; }
int get_pci_slot(const pci_node*) { return 0; }
int get_pci_extended_info(const pci_node*) { return 0; }
pci_vendor* vendor_find(pci_vendor*, uint16_t) { return nullptr; }
pci_device* device_find(pci_device*, uint16_t, uint16_t) { return nullptr; }
pci_subsystem* subsystem_find(pci_subsystem*, uint16_t, uint16_t, uint16_t, uint16_t) { return nullptr; }
pci_vendor* vendor_search(pci_vendor*, uint16_t) { return nullptr; }
pci_device* device_search(pci_device*, uint16_t, uint16_t) { return nullptr; }
pci_subsystem* subsystem_search(pci_subsystem*, uint16_t, uint16_t, uint16_t, uint16_t) { return nullptr; }
pci_class* class_search(pci_class*, uint32_t) { return nullptr; }
const char* get_vname(uint16_t) { return nullptr; }
bool is_QX(uint16_t) { return false; }
int pci_dev_filter(const struct dirent*) { return 0; }
void bufprep(char*, const char*) {}
