// Writes the input as an attribute file under a private host root and reads it with
// every text and number reader.

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hwaccess/utils.h"
#include "tests/support/testRoot.h"

namespace {

// The host root lives as long as the process and goes with it.
zuvtest::TestRoot& root()
{
    static zuvtest::TestRoot r;
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    root().mkdirs("/sys");
    std::string file = root().at("/sys/attr");
    FILE* f = fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    const char* path = "/sys/attr";
    char* s = get_sysfs_str(path);
    if (s && strlen(s) > SYSFS_ATTR_MAX)
        __builtin_trap();
    free(s);
    uint32_t len = 0;
    free(get_sysfs_buf(path, &len));
    (void)get_sysfs_llhex(path);
    (void)get_sysfs_lhex(path);
    (void)get_sysfs_ihex(path);
    (void)get_sysfs_shex(path);
    (void)get_sysfs_chex(path);
    (void)get_sysfs_uint(path);
    (void)get_sysfs_ullong(path);
    (void)get_sysfs_int(path);
    (void)get_sysfs_llong(path);
    file_lines_t* lines = ReadFileLines(path);
    if (lines) {
        for (uint32_t i = 0; i < lines->count; i++)
            (void)strlen(lines->lines[i]);
        free(lines->file);
        free(lines);
    }
    return 0;
}
