// Parses the input as the VPD bytes read from a device and walks what comes out.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "hwaccess/utils_pci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A private copy of exactly the bytes read, so that any read past them is caught.
    unsigned char* vpd = (unsigned char*)malloc(size ? size : 1);
    if (!vpd)
        return 0;
    memcpy(vpd, data, size);
    char* name = pci_get_vpdname(vpd, size);
    if (name && strlen(name) > size)
        __builtin_trap();
    free(name);
    pci_node node;
    memset(&node, 0, sizeof(node));
    node.vpd_tags = pci_get_vpdtags(vpd, size);
    for (vpd_node* k = node.vpd_tags; k; k = k->next) {
        if (strlen(k->key) > 2 || strlen(k->value) > 255)
            __builtin_trap();
    }
    (void)PciGetVPDtag(&node, "SN");
    (void)PciGetVPDataProductName(&node);
    pci_free_vpdtags(node.vpd_tags);
    if (size >= PCI_CONFIG_SIZE) {
        (void)pci_get_caps(vpd);
        (void)pci_get_lnkwidth(vpd);
    }
    free(vpd);
    return 0;
}
