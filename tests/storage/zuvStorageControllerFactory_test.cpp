/*
 * Exercises a controller factory filled by hand with fake controllers, and the registry that
 * collects entries. Controllers are handed out by family mask, deleted by family or shut down
 * together, and the checks follow their reference counts and the order of the recorded calls. The
 * count of destroyed controllers is shared by the whole process, so a test notes it first and
 * checks the difference.
 */
#include "storage/zuvStorageControllerFactory.h"

#include <gtest/gtest.h>

#include "storage/zuvRegistryManager.h"
#include "tests/storage/storageFakes.h"
#include "tests/support/logSink.h"

namespace {

using storagetest::FakeController;
using storagetest::FakeFactory;

class StorageFactoryTest : public ::testing::Test {
protected:
    void SetUp() override { zuvtest::ProcessLog::get(); }
};

TEST_F(StorageFactoryTest, HandOutSelectsByFamilyWithOneReferenceEach)
{
    FakeFactory factory;
    FakeController* chipset = factory.add("chipset", kZuvFamilyChipsetSataRaid);
    FakeController* raid = factory.add("raid", kZuvFamilyMegaRAID);
    // The mask selects by bits: 1 takes the chipset controller, 2 the RAID one, 255 both in the
    // order they were added, and 4 matches neither.
    const struct {
        unsigned char mask;
        std::vector<IzuvStorageController*> expected;
    } cases[] = {
        {2, {raid}},
        {1, {chipset}},
        {255, {chipset, raid}},
        {4, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mask));
        std::vector<IzuvStorageController*> out{raid, raid}; // emptied first
        factory.getControllers(c.mask, out);
        EXPECT_EQ(c.expected, out);
        for (IzuvStorageController* controller : out) {
            // One reference belongs to the factory's list and one to the caller; releasing the
            // latter brings the count back to one for the next case.
            EXPECT_EQ(2, controller->getRefCount());
            controller->release();
        }
    }
    raid->markRemoved();
    std::vector<IzuvStorageController*> out;
    factory.getControllers(2, out);
    EXPECT_EQ(std::vector<IzuvStorageController*>{raid}, out); // removed ones too
    out[0]->release();
    factory.shutdownFactory();
}

TEST_F(StorageFactoryTest, ShutdownRemovesLiveControllersAndReleasesRemovedOnes)
{
    int before = storagetest::destroyedControllers;
    FakeFactory factory;
    factory.add("live");
    FakeController* removed = factory.add("removed");
    removed->markRemoved();
    FakeController* held = factory.add("held");
    held->acquire(); // a reference handed out earlier

    factory.shutdownFactory();
    EXPECT_EQ(0u, factory.listed());
    EXPECT_EQ(
        (std::vector<std::string>{"live:disable", "live:removal", "held:disable", "held:removal"}),
        factory.calls);
    // Only "live" and "removed" are destroyed here; "held" survives on the reference acquired
    // above until its own release.
    EXPECT_EQ(before + 2, storagetest::destroyedControllers);
    EXPECT_TRUE(held->isRemoved());
    held->release();
    EXPECT_EQ(before + 3, storagetest::destroyedControllers);
    EXPECT_NE(std::string::npos,
              zuvtest::ProcessLog::get().debugLog().find("Initiating shutdown sequence."));
}

TEST_F(StorageFactoryTest, DeleteReleasesTheSelectedFamily)
{
    int before = storagetest::destroyedControllers;
    FakeFactory factory;
    factory.add("a", kZuvFamilyChipsetSataRaid);
    FakeController* keep = factory.add("b", kZuvFamilyMegaRAID);
    FakeController* held = factory.add("c", kZuvFamilyChipsetSataRaid);
    held->acquire();
    factory.deleteControllers(1);
    EXPECT_EQ(1u, factory.listed());
    EXPECT_EQ(before + 1, storagetest::destroyedControllers);
    // The factory's reference is gone and the earlier holder's remains, so "c" is off the list but
    // still alive.
    EXPECT_EQ(1, held->getRefCount());
    EXPECT_TRUE(factory.calls.empty()); // no removal processing
    held->release();
    std::vector<IzuvStorageController*> out;
    factory.getControllers(255, out);
    EXPECT_EQ(std::vector<IzuvStorageController*>{keep}, out);
    out[0]->release();
    factory.shutdownFactory();
}

TEST(StorageRegistry, RegistersEachEntryOnceInOrder)
{
    int a = 0, b = 0;
    using Registry = zuvRegistryManager<int*>;
    Registry first(&a);
    Registry second(&b);
    Registry again(&a);
    // The second registration of a adds nothing, and the later entry b stands in front of a.
    EXPECT_EQ((std::vector<int*>{&b, &a}), Registry::_registryList());
}

} // namespace
