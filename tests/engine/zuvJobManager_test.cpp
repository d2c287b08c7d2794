#include "engine/zuvJobManager.h"

#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/zuvCommonTypes.h"
#include "engine/zuvFactory.h"
#include "foundation/Logger.h"
#include "tests/engine/coreFakes.h"

namespace {

class JobManager : public ::testing::Test {
protected:
    void registerFakes()
    {
        zuvFactory::registerManager(ZUV_MODULE_HOST, &m_host);
        zuvFactory::registerManager(ZUV_MODULE_STORAGE, &m_storage);
        zuvFactory::registerManager(ZUV_MODULE_ETHERNET, &m_nic);
    }

    coretest::FakeManager m_host{1};
    coretest::FakeManager m_storage{2};
    coretest::FakeManager m_nic{3};
};

} // namespace

TEST_F(JobManager, RunsAndStopsEveryEnabledManagerOnItsOwnThread)
{
    coretest::CoreRoot root(coretest::config("\"EnableResources\": [\"All\"]"));
    registerFakes();
    zuvJobManager* jobs = zuvJobManager::getInstance();
    ASSERT_TRUE(jobs->startResourceManagers());
    for (coretest::FakeManager* m : {&m_host, &m_storage, &m_nic}) {
        ASSERT_TRUE(m->waitForInit(5000));
        // The stop and ignored signals stay with the daemon's main thread.
        EXPECT_TRUE(m->stopSignalsBlockedInInit());
    }
    sigset_t mine;
    pthread_sigmask(SIG_SETMASK, nullptr, &mine);
    EXPECT_EQ(0, sigismember(&mine, SIGTERM)) << "the creator's mask is restored";

    jobs->stopResourceManagers();
    for (coretest::FakeManager* m : {&m_host, &m_storage, &m_nic}) {
        EXPECT_EQ(1, m->initCalls());
        EXPECT_EQ(1, m->stopCalls());
    }
    EXPECT_EQ(1, root.countLogLines("Creating thread for HostOSInfo"));
    EXPECT_EQ(1, root.countLogLines("stopping all the RM"));
    EXPECT_EQ(1, root.countLogLines("ZUV Exiting Gracefully!"));
}

TEST_F(JobManager, DisabledModulesGetAThreadThatEndsAtOnce)
{
    const struct {
        const char* what;
        const char* resources;
        bool host, storage, nic;
    } cases[] = {
        {"only storage", "[\"StorageControllers\"]", false, true, false},
        {"no module", "[\"GPUDevices\"]", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The configuration and the thread table are process-wide: each case runs in
        // a child process, on a root that this process removes. The child ends with
        // _exit: the process-lifetime singletons are not leaks.
        coretest::CoreRoot root(
            coretest::config(std::string("\"EnableResources\": ") + c.resources), false);
        EXPECT_EXIT(
            {
                Logger::loggerInit(); // first, before any thread, as the daemon does
                registerFakes();
                zuvJobManager* jobs = zuvJobManager::getInstance();
                bool ok = jobs->startResourceManagers();
                if (c.storage && !m_storage.waitForInit(5000))
                    _exit(10);
                jobs->stopResourceManagers();
                bool ran = m_host.initCalls() == int(c.host) && m_host.stopCalls() == int(c.host) &&
                           m_storage.initCalls() == int(c.storage) &&
                           m_storage.stopCalls() == int(c.storage) &&
                           m_nic.initCalls() == int(c.nic) && m_nic.stopCalls() == int(c.nic);
                _exit(ok && ran ? 0 : 11);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(1, root.countLogLines("Resource manager HostOSInfo [1] is disabled."));
        EXPECT_EQ(1, root.countLogLines("Resource manager EthernetDevices [3] is disabled."));
        EXPECT_EQ(c.storage ? 0 : 1,
                  root.countLogLines("Resource manager StorageControllers [2] is disabled."));
        EXPECT_EQ(1, root.countLogLines("ZUV Exiting Gracefully!"));
    }
}

TEST_F(JobManager, SimulatedFaultFiresRightAfterTheFirstThread)
{
    const struct {
        const char* value;
        int signal; // 0: nothing happens
        const char* warning;
    } cases[] = {
        {"11", SIGSEGV, "Simulating unhandled exception SIGSEGV. (11)"},
        {"6", SIGABRT, "Simulating unhandled exception SIGABRT. (6)"},
        {"5", 0, nullptr},
        {"-1", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        coretest::CoreRoot root(coretest::config(std::string("\"SimulateUnhandledException\": \"") +
                                                 c.value + "\", \"EnableResources\": [\"All\"]"),
                                false);
        // noexcept: as in the daemon, nothing catches the simulated exception on its
        // way out (gtest would catch it in the death-test statement).
        auto run = [&]() noexcept {
            // The signal's default action, not a sanitizer's report.
            signal(SIGSEGV, SIG_DFL);
            Logger::loggerInit();
            registerFakes();
            zuvJobManager* jobs = zuvJobManager::getInstance();
            jobs->startResourceManagers();
            // Only reached when nothing was simulated.
            jobs->stopResourceManagers();
            _exit(m_host.initCalls() == 1 && m_nic.initCalls() == 1 ? 0 : 12);
        };
        if (c.signal != 0) {
            EXPECT_EXIT(run(), ::testing::KilledBySignal(c.signal), "");
            EXPECT_EQ(1, root.countLogLines(c.warning));
            // It fired after the host thread, before the storage thread was created.
            EXPECT_EQ(0, root.countLogLines("Creating thread for EthernetDevices"));
        } else {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
            EXPECT_EQ(0, root.countLogLines("Simulating unhandled exception"));
        }
    }
}
