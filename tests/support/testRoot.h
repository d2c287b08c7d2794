#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zuvtest {

// A fresh host root in a temporary folder: ZUV_ROOT points at it while the object
// lives; the folder and everything in it goes with the object.
class TestRoot {
public:
    TestRoot();
    ~TestRoot();
    TestRoot(const TestRoot&) = delete;
    TestRoot& operator=(const TestRoot&) = delete;

    const std::string& path() const { return m_path; }
    // path() + target-shaped absolute path.
    std::string at(const std::string& targetPath) const;
    // Writes a file below the root, creating its folders.
    void write(const std::string& targetPath, const std::string& content) const;
    // Creates a folder below the root, with its parents.
    void mkdirs(const std::string& targetPath) const;
    // Copies a folder of the source tree (e.g. "sim/hosts/default") into the root.
    void copyTree(const std::string& sourceRelative) const;

private:
    std::string m_path;
    std::string m_previousRoot;
    bool m_hadRoot = false;
};

// Reads a whole file; empty text when it cannot be read.
std::string readFile(const std::string& path);
// Lines of a file, without their line feeds.
std::vector<std::string> readLines(const std::string& path);
// Polls pred every 20 ms until it holds or the timeout in ms runs out.
bool waitFor(const std::function<bool()>& pred, int timeoutMs);
// Folders of the build and the source tree.
std::string buildDir();
std::string sourceDir();

} // namespace zuvtest
