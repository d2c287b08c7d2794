/*
 * Gives a test a folder of its own as host root, through the environment variable ZUV_ROOT, along
 * with helpers to fill it, read files and wait for a condition. Each TestRoot remembers the value
 * it found and puts it back, so nested roots must be destroyed in reverse order of creation. The
 * environment belongs to the whole process, so roots should be made and destroyed while no other
 * thread reads it.
 */
#include "tests/support/testRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace zuvtest {

namespace {

// A death test in the "threadsafe" style runs the whole test again in a fresh process,
// which ends inside the test's statement without running destructors.
bool inDeathTestChild()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    // Arguments in cmdline are separated by NUL bytes, so getline splits on those.
    while (std::getline(in, arg, '\0')) {
        if (arg.rfind("--gtest_internal_run_death_test", 0) == 0)
            return true;
    }
    return false;
}

// Where a new root is made: the system's temporary folder; in a death-test child, the
// root of the parent, which removes it together with its own.
std::string rootParent()
{
    const char* current = std::getenv("ZUV_ROOT");
    std::error_code ec;
    if (current != nullptr && *current != '\0' && fs::is_directory(current, ec) &&
        inDeathTestChild())
        return current;
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? tmp : "/tmp";
}

} // namespace

TestRoot::TestRoot()
{
    std::string tmpl = rootParent() + "/zuvroot.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    // mkdtemp replaces the X's in place and needs a writable, NUL-terminated buffer.
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
    const char* prev = std::getenv("ZUV_ROOT");
    if (prev != nullptr) {
        // Tells a variable that was unset from one set to empty text, so the destructor can
        // restore either state.
        m_hadRoot = true;
        m_previousRoot = prev;
    }
    setenv("ZUV_ROOT", m_path.c_str(), 1);
}

TestRoot::~TestRoot()
{
    std::error_code ec;
    // The error_code form does not throw on a file system error, which matters in a destructor.
    fs::remove_all(m_path, ec);
    if (m_hadRoot)
        setenv("ZUV_ROOT", m_previousRoot.c_str(), 1);
    else
        unsetenv("ZUV_ROOT");
}

std::string TestRoot::at(const std::string& targetPath) const
{
    // Plain joining is deliberate in effect: "/etc/a" below "/tmp/r" gives "/tmp/r/etc/a", whereas
    // the path operator / would drop the root before an absolute path.
    return m_path + targetPath;
}

void TestRoot::mkdirs(const std::string& targetPath) const
{
    std::error_code ec;
    fs::create_directories(at(targetPath), ec);
}

void TestRoot::write(const std::string& targetPath, const std::string& content) const
{
    fs::path p(at(targetPath));
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // The stream closes on return, so the content can be read by other processes once write() is
    // done.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

void TestRoot::copyTree(const std::string& sourceRelative) const
{
    // Merges the folder's contents into the existing root and replaces files of the same name.
    // Links are copied as links, and a missing source throws, unlike the failures in mkdirs().
    fs::copy(sourceDir() + "/" + sourceRelative, m_path,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing |
                 fs::copy_options::copy_symlinks);
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

bool waitFor(const std::function<bool()>& pred, int timeoutMs)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // Tested before the clock, so a timeout of 0 still checks once, and a condition that came
        // true during the last sleep counts.
        if (pred())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string buildDir()
{
    return ZUV_BUILD_DIR;
}
std::string sourceDir()
{
    return ZUV_SOURCE_DIR;
}

} // namespace zuvtest
