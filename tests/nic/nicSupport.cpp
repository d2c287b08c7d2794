/*
 * Builds a simulated host below a temporary root and reads files and logs back from it. The
 * constructor fills the root, and the other members resolve host paths against it, reading from
 * disk on each call. nicListWithLink stands apart: it edits the list in the source tree in memory
 * and returns text that writeLocalcli can put in place.
 */
#include "tests/nic/nicSupport.h"

#include <sys/stat.h>

#include <sstream>
#include <vector>

#include "foundation/Logger.h"
#include "foundation/zuvUtils.h"
#include "tests/support/engineFakes.h"

namespace nictest {

NicRoot::NicRoot()
{
    // The simulated tools come first on PATH, also where the test runner's
    // environment did not reach the test.
    zuvtest::useSimulatedTools();
    m_root.copyTree("sim/hosts/default");
    m_root.mkdirs("/opt/kvo/zuv/data");
    // The tree is copied first because the logger and the slot map both work on its files.
    Logger::getInstance();
    zuvUtils::initGeoIDMap();
}

std::string NicRoot::localcli(const std::string& file) const
{
    return zuvtest::readFile(m_root.at("/simhost/localcli/" + file));
}

void NicRoot::writeLocalcli(const std::string& file, const std::string& content) const
{
    m_root.write("/simhost/localcli/" + file, content);
}

std::string NicRoot::mainLog() const
{
    return zuvtest::readFile(m_root.at("/var/log/zuv/zuv.log"));
}

std::string NicRoot::debugLog() const
{
    return zuvtest::readFile(m_root.at("/var/log/zuv/zuv-debug.log"));
}

int NicRoot::countLogLines(const std::string& text) const
{
    int count = 0;
    // A line written to both logs counts twice, while a line holding the text twice counts once.
    for (const std::string& log : {mainLog(), debugLog()}) {
        std::istringstream in(log);
        std::string line;
        while (std::getline(in, line))
            count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

bool NicRoot::exists(const std::string& targetPath) const
{
    struct stat st;
    return stat(m_root.at(targetPath).c_str(), &st) == 0;
}

std::string nicListWithLink(const std::string& name, const std::string& link,
                            const std::string& speed)
{
    std::istringstream in(zuvtest::readFile(
        zuvtest::sourceDir() + "/sim/hosts/default/simhost/localcli/network-nic-list.txt"));
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        std::string word;
        while (words >> word)
            w.push_back(word);
        // Rows with fewer than ten words, and a name that matches no row, leave the text
        // unchanged. A matching row is rejoined with two spaces between words, so its original
        // column alignment is lost.
        if (w.size() >= 10 && w[0] == name) {
            w[4] = link;
            w[5] = speed;
            line.clear();
            for (size_t i = 0; i < w.size(); ++i)
                line += (i ? "  " : "") + w[i];
        }
        out << line << "\n";
    }
    return out.str();
}

} // namespace nictest
