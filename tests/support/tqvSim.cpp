/*
 * Runs the simulator as a child process and exchanges files with it below the host root. Door-bell
 * texts and the misbehaviour setting are written for it; its JSON line files are read back and
 * parsed anew on each call, so results are never cached. queueDoorBell and setMisbehaviour make
 * the folders they need and so work before start() too.
 */
#include "tests/support/tqvSim.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/support/testRoot.h"

namespace zuvtest {

namespace {

bool isSocket(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

void writeAtomically(const std::string& file, const std::string& content)
{
    std::string temp = file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << content;
    }
    std::rename(temp.c_str(), file.c_str());
}

} // namespace

TqvSim::TqvSim(std::string root) : m_root(std::move(root)) {}

TqvSim::~TqvSim()
{
    stop();
}

std::string TqvSim::binary()
{
    return buildDir() + "/sim/tqv/zuvTqvSim";
}

bool TqvSim::start(int timeoutMs)
{
    std::string dir = m_root + "/simhost/tqv/doorbell";
    // Also makes simhost/tqv, the folder in which sim.err is placed.
    std::string cmd = "mkdir -p '" + dir + "'";
    runCapture(cmd);
    if (m_child.start({binary(), "--root", m_root}, {}, "", m_root + "/simhost/tqv/sim.err") < 0)
        return false;
    // The wait also ends when the child exits, so a failed start does not use up the timeout; the
    // second running() check then turns it into false.
    return waitFor([this] { return isSocket(socketPath()) || !m_child.running(); }, timeoutMs) &&
           m_child.running();
}

void TqvSim::stop()
{
    // Lets the destructor run when start() was never called.
    if (m_child.pid() > 0)
        m_child.stop();
}

bool TqvSim::running()
{
    return m_child.running();
}

std::vector<Json::Value> TqvSim::readJsonLines(const std::string& file) const
{
    std::vector<Json::Value> out;
    Json::CharReaderBuilder builder;
    for (const std::string& line : readLines(file)) {
        if (line.empty())
            continue;
        std::istringstream in(line);
        Json::Value v;
        std::string errs;
        // A line that does not parse is skipped, for example the last one while it is still being
        // written; a later call can pick it up.
        if (Json::parseFromStream(builder, in, &v, &errs))
            out.push_back(v);
    }
    return out;
}

std::vector<Json::Value> TqvSim::records() const
{
    return readJsonLines(recordPath());
}

std::vector<Json::Value> TqvSim::records(const std::string& command) const
{
    std::vector<Json::Value> out;
    for (const Json::Value& v : records()) {
        // A record without a command yields a null value, whose text is empty, so it matches no
        // named command.
        if (v["command"].asString() == command)
            out.push_back(v);
    }
    return out;
}

bool TqvSim::waitForRecords(const std::string& command, size_t count, int timeoutMs) const
{
    // Counts what the file holds in total, earlier transfers included. To wait for one more after
    // 3, pass 4.
    return waitFor([&] { return records(command).size() >= count; }, timeoutMs);
}

std::vector<Json::Value> TqvSim::rejected() const
{
    return readJsonLines(m_root + "/simhost/tqv/rejected.jsonl");
}

std::vector<Json::Value> TqvSim::doorBellReads() const
{
    return readJsonLines(m_root + "/simhost/tqv/doorbell.jsonl");
}

void TqvSim::queueDoorBell(const std::string& text)
{
    std::string dir = m_root + "/simhost/tqv/doorbell";
    runCapture("mkdir -p '" + dir + "'");
    char name[64];
    // Zero padding makes name order equal queue order: 000002 sorts before 000010, while plain 10
    // would sort before 2. The process id keeps the names of two test processes apart.
    snprintf(name, sizeof(name), "/%06d-%d.txt", ++m_queued, static_cast<int>(getpid()));
    // Written elsewhere and renamed in, so the simulator never reads half a text.
    std::string temp = m_root + "/simhost/tqv" + name;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::rename(temp.c_str(), (dir + name).c_str());
}

void TqvSim::setMisbehaviour(const Json::Value& control)
{
    Json::StreamWriterBuilder b;
    // Empty indentation puts the whole object on one line.
    b["indentation"] = "";
    runCapture("mkdir -p '" + m_root + "/simhost/tqv'");
    writeAtomically(m_root + "/simhost/tqv/control.json", Json::writeString(b, control) + "\n");
}

void TqvSim::clearMisbehaviour()
{
    // The result is ignored, so clearing when nothing was set does no harm.
    unlink((m_root + "/simhost/tqv/control.json").c_str());
}

} // namespace zuvtest
