// The daemon side of a TQV command transfer against the simulator: a 64 KiB
// document sent with "WriteInventory". The fixed pause after each delivered
// transfer is measured apart: once with it divided away (fragment throughput),
// once as the transfer really runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/zuvipmi.h"
#include "foundation/zuvTestHook.h"
#include "tests/support/testRoot.h"
#include "tests/support/tqvSim.h"

namespace {

constexpr size_t kDocumentBytes = 64 * 1024;

struct Setup {
    Setup()
    {
        root = std::make_unique<zuvtest::TestRoot>();
        root->write("/etc/config/kvo/zuv/zuv.conf",
                    R"({"LoggingLevel": "Error", "EnableDebugLog": "false",
                        "ZUVLogLocation": "/var/log/zuv/zuv.log",
                        "DebugLogLocation": "/var/log/zuv/zuv-debug.log"})");
        sim = std::make_unique<zuvtest::TqvSim>(root->path());
        if (!sim->start())
            abort();
    }
    std::unique_ptr<zuvtest::TestRoot> root;
    std::unique_ptr<zuvtest::TqvSim> sim;
};

Setup& setup()
{
    static Setup s;
    return s;
}

size_t fragmentsFor(size_t chars)
{
    return 1 + (chars + 1 - 33 + 56) / 57;
}

void transfer(benchmark::State& state, unsigned divisor)
{
    setup();
    zuvTestHook::setWaitDivisor(divisor);
    std::string document(kDocumentBytes, 'x');
    document.front() = '{';
    document.back() = '}';
    size_t fragments = 0;
    for (auto _ : state) {
        ipmi::IPMIUtils caller;
        if (caller.TQV_CLI_Cmd_Execution("WriteInventory", document) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        fragments += fragmentsFor(document.size());
    }
    state.counters["fragments_per_s"] =
        benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kIsRate);
    state.counters["fragments_per_transfer"] = static_cast<double>(fragmentsFor(kDocumentBytes));
    zuvTestHook::setWaitDivisor(1);
}

void BM_Transfer64KiB_WithoutPause(benchmark::State& state)
{
    transfer(state, 1000000);
}
void BM_Transfer64KiB_WithPause(benchmark::State& state)
{
    transfer(state, 1);
}

} // namespace

BENCHMARK(BM_Transfer64KiB_WithoutPause)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Transfer64KiB_WithPause)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
