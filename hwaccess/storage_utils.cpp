/*
 * Matches controllers and drives against the fixed product tables and offers small number and text
 * helpers. The functions keep no state. Both lookups return the first matching row, so the order
 * of rows matters, and the path and trim helpers return pointers into the caller's own text.
 */
#include "hwaccess/storage_utils.h"

#include <ctype.h>
#include <string.h>

const char* getStorageControllerModel(uint32_t chipId, uint32_t boardId, uint8_t mask,
                                      uint8_t* type)
{
    if (type)
        *type = 0;
    for (int i = 0; i < MAX_STORAGE_HBA_LIST; i++) {
        const storage_hba_entry_t* row = &gStorageHbaList[i];
        // With mask 2, chip 0x28268086 finds nothing: its row has type 1 and is skipped.
        if (mask != 0 && (row->typeFlags & mask) == 0)
            continue;
        if (row->chipId != 0 && row->chipId != chipId)
            continue;
        if (row->boardId != 0 && row->boardId != boardId)
            continue;
        if (type)
            *type = (uint8_t)(row->typeFlags & 0xFF);
        return row->description;
    }
    return nullptr;
}

std::string getDiskPartNumber(const char* model, char* out)
{
    if (!model)
        return "";
    for (int i = 0; i < MAX_STORAGE_DRIVE_LIST; i++) {
        const storage_drive_entry_t* row = &gStorageDriveList[i];
        // The comparison includes the terminator, so a mere prefix such as "ZUV-SATA-SSD-24" does
        // not match "ZUV-SATA-SSD-240".
        if (strncmp(model, row->model, sizeof(row->model)) != 0)
            continue;
        // A model longer than the row's field is not equal to it.
        if (strlen(model) >= sizeof(row->model))
            continue;
        if (out) {
            memcpy(out, row->partNumber, sizeof(row->partNumber));
            out[sizeof(row->partNumber) - 1] = '\0';
        }
        return std::string(row->partNumber, strnlen(row->partNumber, sizeof(row->partNumber)));
    }
    return "";
}

long compute_gcd(long a, long b)
{
    // For 12 and 18 the pairs run (18, 12), (12, 6), (6, 0), giving 6; when b starts as 0, a is
    // returned unchanged.
    while (b != 0) {
        long r = a % b;
        a = b;
        b = r;
    }
    return a;
}

char* strstr_pcilocation(char* path)
{
    if (!path)
        return nullptr;
    for (char* p = strchr(path, '/'); p; p = strchr(p + 1, '/')) {
        // Guarantees that p[1] to p[5] exist; later slashes leave even less text, so the search
        // can stop.
        if (strlen(p) <= 5)
            break;
        if (isxdigit((unsigned char)p[1]) && isxdigit((unsigned char)p[2]) &&
            isxdigit((unsigned char)p[3]) && isxdigit((unsigned char)p[4]) && p[5] == ':')
            return p;
    }
    return nullptr;
}

char* trim_surrounding_whitespace(char* text)
{
    size_t len = strlen(text);
    // The end is cut first, so blank text becomes empty and the loop below stops at its NUL. The
    // result may lie past the start: free the original pointer, not this one.
    while (len > 0 && isspace((unsigned char)text[len - 1]))
        text[--len] = '\0';
    while (isspace((unsigned char)*text))
        text++;
    return text;
}

int get_ata_string(char* dest, const unsigned char* identify, uint32_t first, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++) {
        // Word n starts at byte 2n, so first 27 and count 20 read bytes 54 to 93 and fill 40
        // characters of dest.
        const unsigned char* word = identify + 2 * (size_t)(first + i);
        dest[2 * i] = (char)word[1];
        dest[2 * i + 1] = (char)word[0];
    }
    return 0;
}
