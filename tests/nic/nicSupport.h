#pragma once

#include <string>

#include "tests/support/testRoot.h"

// Helpers of the Ethernet manager's tests. The engine calls it makes are the recording
// fakes of tests/support/engineFakes.h.
namespace nictest {

// A host root with the default simulated host (file log sinks with debug lines), the
// logger created on it and the PCI slot map read from it.
class NicRoot {
public:
    NicRoot();
    zuvtest::TestRoot& root() { return m_root; }
    std::string localcli(const std::string& file) const;
    // Writes a data file of the simulated localcli.
    void writeLocalcli(const std::string& file, const std::string& content) const;
    std::string mainLog() const;
    std::string debugLog() const;
    // Lines of both logs that contain text.
    int countLogLines(const std::string& text) const;
    bool exists(const std::string& targetPath) const;

private:
    zuvtest::TestRoot m_root;
};

// The NIC list of the default host with one row's link column (and speed) replaced.
std::string nicListWithLink(const std::string& name, const std::string& link,
                            const std::string& speed);

} // namespace nictest
