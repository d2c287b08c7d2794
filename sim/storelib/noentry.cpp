// A library named like the vendor library that lacks its entry point, for the
// tests of a library whose "ProcessLibCommand" cannot be resolved.
extern "C" __attribute__((visibility("default"))) int StoreLibWithoutEntryPoint()
{
    return 0;
}
