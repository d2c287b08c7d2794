// The daemon side of a TQV command transfer against the simulator: a 64 KiB
// document sent with "WriteInventory". The fixed pause after each delivered
// transfer is measured apart: once with it divided away (fragment throughput),
// once as the transfer really runs. Beside it, in the same run and against the
// same simulator, a minimal client that does nothing but the exchange (one send
// and one receive per fragment) gives the baseline; the ratio daemon / baseline
// per fragment, from transfers of the two taken in turn, is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/zuvipmi.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"
#include "tests/bench/benchSmoke.h"
#include "tests/support/testRoot.h"
#include "tests/support/tqvSim.h"

namespace {

using ipmi::uchar;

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
        document.assign(kDocumentBytes, 'x');
        document.front() = '{';
        document.back() = '}';
    }
    std::unique_ptr<zuvtest::TestRoot> root;
    std::unique_ptr<zuvtest::TqvSim> sim;
    std::string document;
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
    Setup& s = setup();
    zuvTestHook::setWaitDivisor(divisor);
    size_t fragments = 0;
    for (auto _ : state) {
        ipmi::IPMIUtils caller;
        if (caller.TQV_CLI_Cmd_Execution("WriteInventory", s.document) != 0) {
            state.SkipWithError("transfer failed");
            break;
        }
        fragments += fragmentsFor(s.document.size());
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

// The baseline: the same fragments over the same socket, one send and one
// receive each, no lock, no logging, no bound.
bool minimalTransfer(int fd, const std::string& payload)
{
    const size_t total = payload.size() + 1;
    const uchar* bytes = reinterpret_cast<const uchar*>(payload.c_str());
    uchar handle[2] = {0, 0};
    size_t offset = 0;
    while (offset < total) {
        uchar frame[4 + 60] = {0x3A, 0x80, 60, 0};
        uchar* f = frame + 4;
        size_t chunk;
        if (offset == 0) {
            f[2] = 20;
            memcpy(f + 3, "WriteInventory", 14);
            for (int i = 0; i < 4; ++i)
                f[23 + i] = static_cast<uchar>((total >> (8 * i)) & 0xFF);
            chunk = total < 33 ? total : 33;
            memcpy(f + 27, bytes, chunk);
        } else {
            f[0] = handle[0];
            f[1] = handle[1];
            chunk = total - offset < 57 ? total - offset : 57;
            memcpy(f + 3, bytes + offset, chunk);
        }
        offset += chunk;
        if (send(fd, frame, sizeof(frame), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(frame)))
            return false;
        uchar answer[2 + 16];
        ssize_t n = recv(fd, answer, sizeof(answer), 0);
        if (n < 2 + 5 || answer[2] != 0 || answer[3] > 2)
            return false;
        handle[0] = answer[4];
        handle[1] = answer[5];
    }
    return true;
}

bool minimalClient(const std::string& document)
{
    std::string path = zuvHostRoot::map("/dev/ipmi0");
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    memcpy(sa.sun_path, path.c_str(), path.size() < sizeof(sa.sun_path) ? path.size() : 0);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)) == 0 &&
              minimalTransfer(fd, document);
    if (fd >= 0)
        close(fd);
    return ok;
}

// The ratio daemon / minimal client per fragment, from transfers of the two taken
// in turn (so that both see the same load), each side's fastest and median.
void printRatio(int rounds)
{
    Setup& s = setup();
    zuvTestHook::setWaitDivisor(1000000);
    std::vector<double> daemon, baseline;
    const double fragments = static_cast<double>(fragmentsFor(s.document.size()));
    for (int i = 0; i < rounds; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = minimalClient(s.document);
        auto t1 = std::chrono::steady_clock::now();
        ipmi::IPMIUtils caller;
        ok = caller.TQV_CLI_Cmd_Execution("WriteInventory", s.document) == 0 && ok;
        auto t2 = std::chrono::steady_clock::now();
        if (!ok) {
            printf("a transfer failed: no ratio\n");
            return;
        }
        baseline.push_back(std::chrono::duration<double>(t1 - t0).count() / fragments);
        daemon.push_back(std::chrono::duration<double>(t2 - t1).count() / fragments);
    }
    zuvTestHook::setWaitDivisor(1);
    std::sort(daemon.begin(), daemon.end());
    std::sort(baseline.begin(), baseline.end());
    const size_t mid = daemon.size() / 2;
    printf("per fragment over %d transfers each, taken in turn (fastest / median):\n"
           "  daemon %.1f / %.1f us, minimal client %.1f / %.1f us, ratio %.3f / %.3f\n",
           rounds, daemon[0] * 1e6, daemon[mid] * 1e6, baseline[0] * 1e6, baseline[mid] * 1e6,
           daemon[0] / baseline[0], daemon[mid] / baseline[mid]);
}

void BM_MinimalClient64KiB(benchmark::State& state)
{
    Setup& s = setup();
    size_t fragments = 0;
    for (auto _ : state) {
        bool ok = minimalClient(s.document);
        if (!ok) {
            state.SkipWithError("transfer failed");
            break;
        }
        fragments += fragmentsFor(s.document.size());
    }
    state.counters["fragments_per_s"] =
        benchmark::Counter(static_cast<double>(fragments), benchmark::Counter::kIsRate);
}

} // namespace

// "--smoke" runs each benchmark once, as the test suite does to keep it building
// and running.
int main(int argc, char** argv)
{
    bool smoke = takeSmokeFlag(argc, argv);
    auto* b1 = benchmark::RegisterBenchmark("BM_MinimalClient64KiB", BM_MinimalClient64KiB);
    auto* b2 = benchmark::RegisterBenchmark("BM_Transfer64KiB_WithoutPause",
                                            BM_Transfer64KiB_WithoutPause);
    auto* b3 =
        benchmark::RegisterBenchmark("BM_Transfer64KiB_WithPause", BM_Transfer64KiB_WithPause);
    for (auto* b : {b1, b2, b3})
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    b3->Iterations(5);
    if (smoke) {
        for (auto* b : {b1, b2, b3})
            b->Iterations(1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio(smoke ? 1 : 30);
    return 0;
}
