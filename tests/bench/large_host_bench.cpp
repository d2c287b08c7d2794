// A large host on the simulated host: 4 RAID controllers with 240 drives and 32
// volumes, 16 Ethernet adapters. Timed apart, each in its own benchmark:
//   - the steady storage rebuild (the storage manager's cache build), with the
//     time spent inside the simulated vendor library measured and taken out;
//   - the Ethernet item build from the recorded tool output (the simulated
//     localcli's runs included: they are the tool's, not ours);
//   - the assembly of the inventory document and its compact writing.
// The end of the run prints storage rebuild plus document against the 5 ms goal.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <json/json.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvJsonAggregator.h"
#include "foundation/zuvUtils.h"
#include "host/HostResourceManager.h"
#include "megaraid/zuvMegaRAIDController.h"
#include "megaraid/zuvMegaRAIDControllerFactory.h"
#include "nic/NICResourceManager.h"
#include "storage/SASResourceManager.h"
#include "tests/bench/benchSmoke.h"
#include "tests/support/testRoot.h"

namespace {

// The numbers depend on each other. Volumes take two drives apiece, so twice kVolumesPerController
// must not exceed kDrivesPerController (16 of 60 here), and the controller buses from 0x31 must
// stay below the adapter buses from 0x61.
constexpr int kControllers = 4;
constexpr int kDrivesPerController = 60;
constexpr int kVolumesPerController = 8;
constexpr int kAdapters = 16;

using Clock = std::chrono::steady_clock;

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the pattern
    // cannot loop forever. That happens below when "vmnic2" is replaced by "vmnic2" itself. The
    // pattern must not be empty, as an empty one matches at every position.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The block of one device in the PCI list: from its address line to the next one.
std::string pciBlock(const std::string& list, const std::string& address)
{
    // The newline in the pattern picks the line that ends with the address, not a mention with
    // more text behind it. The address must be in the list: otherwise start is npos and substr
    // throws std::out_of_range.
    size_t start = list.find(address + "\n");
    // Starting one past the address keeps the search off this device's own line. The block keeps
    // its final newline, so blocks can be appended one after another, and the last device's block
    // runs to the end of the text.
    size_t end = list.find("\n0000:", start + 1);
    return list.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// Gives two lower-case digits for 0 to 255, padded with a zero: 10 becomes "0a" and 0x31 becomes
// "31".
std::string hexByte(int value)
{
    char text[8];
    snprintf(text, sizeof(text), "%02x", value);
    return text;
}

// Writes the simulated host's files first, then replaces the hooks, then runs the first builds, so
// those builds already see the enlarged host. The benchmarks share the one instance that host()
// returns.
struct LargeHost {
    LargeHost()
    {
        root = std::make_unique<zuvtest::TestRoot>();
        root->copyTree("sim/hosts/default");
        root->write("/etc/config/kvo/zuv/zuv.conf",
                    R"({"EnableResources": ["All"], "LoggingLevel": "Error",
                        "EnableDebugLog": "false", "CliMode": "test",
                        "ZUVLogLocation": "/var/log/zuv/zuv.log",
                        "DebugLogLocation": "/var/log/zuv/zuv-debug.log"})");
        const std::string localcli = "/simhost/localcli/";
        // New blocks are appended to this text, so the default host's devices stay in the list.
        // The template blocks are cut out before anything is added.
        std::string pciList = zuvtest::readFile(root->at(localcli + "hardware-pci-list.txt"));
        std::string raidBlock = pciBlock(pciList, "0000:03:00.0");
        std::string nicBlock = pciBlock(pciList, "0000:5e:00.0");
        std::string nicGet = zuvtest::readFile(root->at(localcli + "network-nic-get-vmnic2.txt"));

        // Controllers on buses 0x31.., adapters on 0x61.. (two functions each).
        Json::Value host = Json::objectValue;
        Json::Reader reader;
        Json::Value base;
        reader.parse(zuvtest::readFile(root->at("/simhost/storelib/host.json")), base);
        // Carries over the default simulation settings unchanged, while the controllers are built
        // anew below.
        host["simulation"] = base["simulation"];
        // The template for all controllers; its first drive and first volume are in turn the
        // templates for theirs, so the default host needs at least one of each.
        Json::Value controller0 = base["controllers"][0];
        // Runs on across controllers, so no two drives share an id: controller 0 gets 8 to 67,
        // controller 1 gets 68 to 127, and the last drive gets 247.
        uint32_t deviceId = 8;
        for (int c = 0; c < kControllers; ++c) {
            Json::Value ctrl = controller0;
            ctrl["id"] = c;
            ctrl["serial"] = "SKC04" + std::to_string(10000 + c);
            // Must agree with the bus in the address written to the PCI list further down, which
            // is computed from the same 0x31 + c.
            ctrl["pci"]["bus"] = 0x31 + c;
            // Drops the drives and volumes copied from the template, so that the loops start from
            // empty arrays.
            ctrl["drives"] = Json::arrayValue;
            ctrl["volumes"] = Json::arrayValue;
            std::vector<uint32_t> ids;
            for (int d = 0; d < kDrivesPerController; ++d) {
                Json::Value drive = controller0["drives"][0];
                drive["deviceId"] = deviceId;
                drive["slot"] = d;
                // Controller and drive number both go into the serial, which makes it unique:
                // controller 1, drive 10 gives "WFK10aZ10".
                drive["serial"] = "WFK" + std::to_string(c) + hexByte(d) + "Z" + std::to_string(d);
                ctrl["drives"].append(drive);
                ids.push_back(deviceId++);
            }
            for (int v = 0; v < kVolumesPerController; ++v) {
                Json::Value volume = controller0["volumes"][0];
                volume["targetId"] = v;
                char guid[40];
                // 28 fixed digits plus two bytes for controller and volume make 32 characters,
                // which fit the buffer with their terminator. Controller 2, volume 5 ends in
                // "0205".
                snprintf(guid, sizeof(guid), "600605b00a1b2c3d2f4e5a6b7c8d%02x%02x", c, v);
                volume["guid"] = guid;
                volume["drives"] = Json::arrayValue;
                // Volume v takes the drives at positions 2v and 2v + 1, so no drive is in two
                // volumes. On controller 1, volume 0 lists the device ids 68 and 69. Volume 7 ends
                // at position 15, which leaves 44 drives per controller outside any volume.
                volume["drives"].append(ids[2 * v]);
                volume["drives"].append(ids[2 * v + 1]);
                ctrl["volumes"].append(volume);
            }
            host["controllers"].append(ctrl);
            std::string address = "0000:" + hexByte(0x31 + c) + ":00.0";
            std::string block = replaceAll(raidBlock, "0000:03:00.0", address);
            // Replaces two digits by two digits, so the name keeps its width: the first controller
            // gets "s00000031.00".
            block = replaceAll(block, "s00000003.00", "s000000" + hexByte(0x31 + c) + ".00");
            block = replaceAll(block, "Physical Slot: 3", "Physical Slot: " + std::to_string(11 + c));
            // Uses the same 11 + c as the slot line above, so both texts name one slot, 11 to 14.
            block = replaceAll(block, "r001i05s03", "r001i05s" + std::to_string(11 + c));
            pciList += block;
        }
        Json::StreamWriterBuilder writer;
        root->write("/simhost/storelib/host.json", Json::writeString(writer, host));

        std::string nicList = "Name    PCI Device    Driver      Admin Status  Link Status  Speed  "
                              "Duplex  MAC Address         MTU  Description\n"
                              "------  ------------  ----------  ------------  -----------  -----  "
                              "------  -----------------  ----  ----------\n";
        for (int n = 0; n < kAdapters; ++n) {
            std::string name = "vmnic" + std::to_string(n);
            // Two neighbouring adapters share a bus and differ in the function number: adapter 5
            // becomes 0000:63:00.1. The 16 adapters fill buses 0x61 to 0x68.
            std::string address = "0000:" + hexByte(0x61 + n / 2) + ":00." + std::to_string(n % 2);
            nicList += name + "  " + address + "  nmlx5_core  Up            Up           25000  Full"
                       "    b8:59:9f:a0:10:" + hexByte(n) +
                       "  9000  Mellanox Technologies MT27710 Family [ConnectX-4 Lx]\n";
            // Works from the text read before the loop, so overwriting the vmnic2 file on the
            // third pass does not disturb the template.
            std::string get = replaceAll(nicGet, "vmnic2", name);
            get = replaceAll(get, "0000:5e:00.0", address);
            root->write(localcli + "network-nic-get-" + name + ".txt", get);
            std::string block = replaceAll(nicBlock, "0000:5e:00.0", address);
            pciList += block;
        }
        root->write(localcli + "network-nic-list.txt", nicList);
        // Written after both loops, because controllers and adapters add their blocks to the same
        // text.
        root->write(localcli + "hardware-pci-list.txt", pciList);

        zuvUtils::initGeoIDMap();
        // The three hooks become stubs before the first build: a push request does nothing, and
        // registering for events reports success without registering. They are still in place when
        // main shuts the factory down.
        SASResourceManager::requestInventoryPush = [] {};
        zuvMegaRAIDController::registerForAEN = [] { return true; };
        zuvMegaRAIDController::unregisterForAEN = [] {};
        // Cold builds: the library's snapshots, the GeoID map, the first lists.
        SASResourceManager::getInstance()->cacheBuild();
        // Storage is built a second time here, so the timed loop starts with the third build at
        // the earliest.
        SASResourceManager::getInstance()->cacheBuild();
        NICResourceManager::getInstance()->cacheBuild();
        HostResourceManager::getInstance()->cacheBuild();
        // The library the storage manager opened: the same handle, not a second copy.
        if (void* lib = dlopen("libstorelib.so", RTLD_NOW | RTLD_NOLOAD))
            libraryNanos = reinterpret_cast<uint64_t (*)()>(dlsym(lib, "zuvSimStoreLibNanos"));
    }
    // A running total in nanoseconds; callers take the difference of two readings. Without the
    // library's counter it stays 0, nothing is subtracted, and the rebuild figure then includes
    // the library's time.
    uint64_t insideLibrary() const { return libraryNanos ? libraryNanos() : 0; }

    std::unique_ptr<zuvtest::TestRoot> root;
    uint64_t (*libraryNanos)() = nullptr;
};

LargeHost& host()
{
    // Built on the first call. The benchmarks call host() ahead of their loops, which keeps this
    // long setup out of the measured time.
    static LargeHost h;
    return h;
}

// Carry the mean times per iteration and the document size to the summary in main. The benchmark
// library may call a function several times with growing iteration counts; each call overwrites
// the values, so the last one counts. A benchmark that is filtered out leaves its value at 0.
double g_storageSeconds = 0;
double g_documentSeconds = 0;
size_t g_documentBytes = 0;

void BM_StorageRebuild(benchmark::State& state)
{
    LargeHost& h = host();
    double total = 0;
    double library = 0;
    for (auto _ : state) {
        // The counter is read before the clock starts and again after it stops, so the readings
        // themselves are not timed. With 3 ms spent and 2 ms of it inside the library, 1 ms is
        // reported.
        uint64_t inside = h.insideLibrary();
        auto t0 = Clock::now();
        SASResourceManager::getInstance()->cacheBuild();
        std::chrono::duration<double> spent = Clock::now() - t0;
        double lib = static_cast<double>(h.insideLibrary() - inside) * 1e-9;
        state.SetIterationTime(spent.count() - lib);
        total += spent.count() - lib;
        library += lib;
    }
    std::vector<Json::Value> drives;
    SASResourceManager::getInstance()->getInventoryJsonObject2(2, drives);
    // A build that missed drives would look fast, so a count other than 240 marks the result as an
    // error. Fetching the drives happens after the loop and is not timed.
    if (drives.size() != kControllers * kDrivesPerController)
        state.SkipWithError("the storage build did not find every drive");
    g_storageSeconds = total / static_cast<double>(state.iterations());
    state.counters["library_ms"] = 1e3 * library / static_cast<double>(state.iterations());
    state.counters["drives"] = static_cast<double>(drives.size());
}

// Stores nothing for the summary: its time is not part of the sum held against the goal.
void BM_EthernetItemBuild(benchmark::State& state)
{
    host();
    for (auto _ : state)
        NICResourceManager::getInstance()->cacheBuild();
    std::vector<Json::Value> items;
    NICResourceManager::getInstance()->getInventoryJsonObject(items);
    if (items.size() != kAdapters)
        state.SkipWithError("the Ethernet build did not find every adapter");
    state.counters["adapters"] = static_cast<double>(items.size());
}

void BM_DocumentAssemblyAndWrite(benchmark::State& state)
{
    host();
    double total = 0;
    double writing = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Created inside the timed span but destroyed at the end of the iteration, after the time
        // was taken, so building the document counts and freeing it does not.
        Json::Value document;
        zuvJsonAggregator::getInstance()->assembleInventoryDocument(document);
        auto t1 = Clock::now();
        std::string text = zuvWriteCompactJson(document);
        std::chrono::duration<double> spent = Clock::now() - t0;
        state.SetIterationTime(spent.count());
        total += spent.count();
        writing += std::chrono::duration<double>(Clock::now() - t1).count();
        g_documentBytes = text.size();
        // Keeps the compiler from dropping the text as an unused result.
        benchmark::DoNotOptimize(text);
    }
    g_documentSeconds = total / static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(g_documentBytes);
    state.counters["write_ms"] = 1e3 * writing / static_cast<double>(state.iterations());
}

} // namespace

// "--smoke" runs each benchmark once, as the test suite does.
int main(int argc, char** argv)
{
    // Has to run before the library sees the arguments, since "--smoke" would otherwise be
    // reported as unrecognized and end the program with 1.
    bool smoke = takeSmokeFlag(argc, argv);
    auto* storage = benchmark::RegisterBenchmark("BM_StorageRebuild", BM_StorageRebuild);
    auto* ethernet = benchmark::RegisterBenchmark("BM_EthernetItemBuild", BM_EthernetItemBuild);
    auto* document =
        benchmark::RegisterBenchmark("BM_DocumentAssemblyAndWrite", BM_DocumentAssemblyAndWrite);
    // Makes the library use the values given to SetIterationTime; without it the subtraction of
    // the vendor library's time would not show in the reported figure.
    storage->UseManualTime()->Unit(benchmark::kMillisecond);
    document->UseManualTime()->Unit(benchmark::kMillisecond);
    // Wall time instead of the thread's CPU time, so waiting for the tool's output is counted.
    ethernet->UseRealTime()->Unit(benchmark::kMillisecond);
    if (smoke) {
        // Fixes the count at one, where the library would otherwise repeat until the timing is
        // steady enough.
        for (auto* b : {storage, ethernet, document})
            b->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    size_t failed = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    (void)failed;
    // The storage manager's stop: the factory gives up every controller.
    zuvMegaRAIDControllerFactory::getInstance()->shutdownFactory();
    // The stored means are in seconds; the factor turns them into milliseconds for the comparison
    // with the goal.
    double sum = (g_storageSeconds + g_documentSeconds) * 1e3;
    if (host().libraryNanos == nullptr)
        printf("the vendor library's own time could not be measured\n");
    printf("storage rebuild %.2f ms (library excluded) + document %.2f ms (%zu bytes) = %.2f ms "
           "(goal: under 5 ms)\n",
           g_storageSeconds * 1e3, g_documentSeconds * 1e3, g_documentBytes, sum);
    return 0;
}
