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

namespace {

std::string g_root;

void setup()
{
    if (!g_root.empty())
        return;
    char tmpl[] = "/tmp/zuvfuzz.XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_root = tmpl;
    setenv("ZUV_ROOT", g_root.c_str(), 1);
    std::string sys = g_root + "/sys";
    mkdir(sys.c_str(), 0700);
    atexit([] {
        unlink((g_root + "/sys/attr").c_str());
        rmdir((g_root + "/sys").c_str());
        rmdir(g_root.c_str());
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setup();
    std::string file = g_root + "/sys/attr";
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
