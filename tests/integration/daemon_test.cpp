/*
 * Runs the daemon binary as a child process inside a private root and judges it from outside: by
 * its logs, the events that reach the simulated TQV, its exit status or ending signal, and what it
 * leaves behind. Each test builds its own DaemonHarness, or one per case, and sets configuration
 * and PATH before the start, because the daemon gets them as it launches. A typical run then waits
 * for readiness, provokes something, stops the daemon and reads the records. Event 434 marks a
 * start and 435 an orderly stop, so a missing 435 shows that the daemon ended some other way.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/daemonHarness.h"

namespace {

using zuvtest::DaemonHarness;

// The test process sends the signals, so its own id is what the daemon should log as the sender.
std::string pidText()
{
    return std::to_string(static_cast<long>(getpid()));
}

// Makes one single-quoted shell word. A quote inside closes the word, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Moves on by one character after a match, so overlapping matches count as well: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

TEST(Daemon, AnnouncesStartFirstAndStopLastAndStopsInOrder)
{
    DaemonHarness h;
    h.config()["DebugLogLocation"] = "/var/log/zuv/zuv.log"; // one file shows the order
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    EXPECT_EQ(0, h.daemon().exitStatus());

    auto records = h.tqv().records();
    // Has to stop the test on failure, since front() and back() below need a record to exist.
    ASSERT_GE(records.size(), 2u);
    std::vector<int> ids = h.eventIds();
    EXPECT_EQ(434, ids.front());
    EXPECT_EQ(1u, std::count(ids.begin(), ids.end(), 434));
    EXPECT_EQ(1u, std::count(ids.begin(), ids.end(), 435));
    // Event 434 is the run's first transfer and 435 its last.
    EXPECT_NE(std::string::npos, records.front()["payload"].asString().find("\"ID\":434"));
    EXPECT_EQ("MPEventGen", records.back()["command"].asString());
    EXPECT_NE(std::string::npos, records.back()["payload"].asString().find("\"ID\":435"));

    std::string log = h.mainLog();
    EXPECT_NE(std::string::npos, log.find("ZUV_EXEC: [" + std::to_string(h.daemon().pid()) +
                                          "] *** Started Zuvora (ZUV) - Version-2.0.0.0 ***"));
    // The first and third entries begin with the same words. The signal details in one and the
    // line feed in the other keep each from matching the other's line.
    const char* order[] = {
        "ZUV_EXEC: Sending order to various modules to terminate. (Signal: 15; Sender PID: ",
        "ZUV_EXEC: Received signal to stop ZUV",
        "ZUV_EXEC: Sending order to various modules to terminate.\n",
        "IPMI_DB: Stopping zuvIPMIDBService",
        "JSON_AGGR: Stopping zuvJsonAggr",
        "JOB_MGR: stopping all the RM",
        "ZUV_SERVER: Stopping ZUV Server.",
        "ZUV_EXEC: ZUVExecutive received shutdown notification. Stopping...",
    };
    size_t last = 0;
    for (const char* step : order) {
        SCOPED_TRACE(step);
        // Searching onward from the previous match is what checks the order: a step logged too
        // early is not found.
        size_t pos = log.find(step, last);
        ASSERT_NE(std::string::npos, pos) << log;
        last = pos;
    }
    EXPECT_NE(std::string::npos, log.find("(Signal: 15; Sender PID: " + pidText() + ")"));
}

// Before start-up is complete, SIGTERM ends the process by the signal itself. So the harness must
// report a terminating signal instead of exit status 0, and neither the 435 event nor any shutdown
// line may appear.
TEST(Daemon, StopSignalDuringStartUpEndsTheProcessAtOnce)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startSim());
    // Hold the start-up event's transfer, so the daemon is still starting.
    Json::Value control;
    // The delay is longer than the 2000 ms allowed for the stop below, so a daemon that waited for
    // the transfer to finish would miss that limit. The simulator must already be running to take
    // this setting, hence startSim first.
    control["delayMs"] = 3000;
    control["times"] = 1;
    h.tqv().setMisbehaviour(control);
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(DaemonHarness::waitForText(h.mainLogPath(), "*** Started Zuvora (ZUV) - ", 10000));
    ASSERT_TRUE(h.stopDaemon(SIGTERM, 2000));
    EXPECT_EQ(SIGTERM, h.daemon().termSignal());
    std::vector<int> ids = h.eventIds();
    EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 435));
    std::string log = h.mainLog() + h.debugLog();
    EXPECT_EQ(std::string::npos, log.find("ZUVExecutive received shutdown notification"));
    EXPECT_EQ(std::string::npos, log.find("Sending order to various modules to terminate"));
}

// A stand-in for a host tool that notes its process id and never returns, first on
// the daemon's PATH.
void layHungTool(DaemonHarness& h, const std::string& name)
{
    const std::string tool = "/simhost/hung/" + name;
    // exec puts sleep in the shell's place under the same process id, so the id written to
    // hung.pids is that of the process that hangs. ZUV_ROOT comes from the environment inherited
    // from the daemon.
    h.root().write(tool, "#!/bin/sh\necho $$ >> \"$ZUV_ROOT/simhost/hung.pids\"\n"
                         "exec sleep 100000\n");
    chmod(h.root().at(tool).c_str(), 0755);
    h.prependToPath(h.root().at("/simhost/hung"));
}

// Processes (zombies aside) whose environment names the daemon's root, but for the
// simulator: what the daemon started and left behind.
std::vector<std::string> processesOfTheRoot(DaemonHarness& h)
{
    // Children inherit the environment, so this mark also finds processes whose parent has died,
    // which a walk down from the daemon's id would lose.
    const std::string mark = "ZUV_ROOT=" + h.root().path();
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        // Entries of /proc with anything but digits in their name are not processes.
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(h.tqv().pid()))
            continue;
        std::string stat = zuvtest::readFile("/proc/" + pid + "/stat");
        // The state letter follows the command name, which stands in parentheses and may contain
        // some itself, so the last one counts. In "12 (a) b) Z 1" it is the one after b, and Z
        // lies two characters further on. A process that has vanished leaves no text to search and
        // is skipped.
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] == 'Z')
            continue;
        std::string environ = zuvtest::readFile("/proc/" + pid + "/environ");
        std::string cmdline = zuvtest::readFile("/proc/" + pid + "/cmdline");
        // Arguments are separated by NUL bytes; spaces make the line readable in a failure
        // message.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (("\0" + environ).find(std::string(1, '\0') + mark + '\0') != std::string::npos)
            found.push_back(pid + " " + cmdline);
    }
    return found;
}

// A tool that never returns must not delay the orderly stop: the daemon still sends 435 last,
// exits with 0 within 5 seconds and takes the tool down with it.
TEST(Daemon, HungToolNeitherHoldsTheStopNorOutlivesIt)
{
    DaemonHarness h;
    layHungTool(h, "esxtop"); // the host manager's rebuild waits on it
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    // Proves that the tool is really running before the stop; without this wait the test could
    // pass with nothing hung.
    ASSERT_TRUE(DaemonHarness::waitForText(h.root().at("/simhost/hung.pids"), "\n", 20000));
    ASSERT_TRUE(h.stopDaemon(SIGTERM, 5000)) << "still running 5 s after SIGTERM";
    EXPECT_EQ(0, h.daemon().exitStatus());
    EXPECT_EQ(435, h.eventIds().back());
    // Comparing with an empty list, rather than checking a size, prints the id and command line of
    // whatever was left.
    EXPECT_EQ(std::vector<std::string>{}, processesOfTheRoot(h));
}

// Here the tool blocks start-up itself, so there is no wait for readiness: it would not come. The
// daemon dies from the signal and sends no 435, yet the command it had started must be gone too.
TEST(Daemon, StopSignalDuringStartUpLeavesNoCommandRunning)
{
    DaemonHarness h;
    layHungTool(h, "localcli"); // the start-up event's document waits on it
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(DaemonHarness::waitForText(h.root().at("/simhost/hung.pids"), "\n", 20000));
    ASSERT_TRUE(h.stopDaemon(SIGTERM, 5000));
    EXPECT_EQ(SIGTERM, h.daemon().termSignal());
    std::vector<int> ids = h.eventIds();
    EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 435));
    EXPECT_EQ(std::vector<std::string>{}, processesOfTheRoot(h));
}

// SIGHUP, signal 1, must not begin a shutdown. The daemon logs it exactly once, keeps running, and
// afterwards still stops in order on SIGTERM.
TEST(Daemon, HangUpAfterStartUpOnlyGivesItsDebugLine)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    ASSERT_TRUE(h.daemon().signal(SIGHUP));
    std::string line = "ZUV_EXEC: Ignoring signal [1] received from PID [" + pidText() + "].";
    EXPECT_TRUE(DaemonHarness::waitForText(h.debugLogPath(), line, 2500));
    EXPECT_TRUE(h.daemon().running());
    EXPECT_EQ(1u, count(h.debugLog(), "Ignoring signal"));
    EXPECT_EQ(std::string::npos, h.debugLog().find("Received signal to stop ZUV"));

    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    EXPECT_EQ(0, h.daemon().exitStatus());
    EXPECT_EQ(435, h.eventIds().back());
}

// A SIGPIPE sent by another process counts as a request to stop, just like SIGTERM: exit status 0,
// 435 as the last event, and signal 13 with its sender in the log.
TEST(Daemon, PipeSignalFromOutsideStopsInOrder)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    ASSERT_TRUE(h.stopDaemon(SIGPIPE));
    EXPECT_EQ(0, h.daemon().exitStatus());
    EXPECT_EQ(435, h.eventIds().back());
    EXPECT_NE(std::string::npos,
              h.debugLog().find("Sending order to various modules to terminate. (Signal: 13; "
                                "Sender PID: " +
                                pidText() + ")"));
    EXPECT_NE(std::string::npos, h.mainLog().find("ZUVExecutive received shutdown notification"));
}

TEST(Daemon, MissingConfigurationWarnsAfterTheStartEvent)
{
    DaemonHarness h;
    // A null value here means that the harness writes no file at all.
    h.config() = Json::Value(); // no configuration file: defaults, syslog sinks
    ASSERT_TRUE(h.startDaemon(true));
    const std::string warning = "ZUV_EXEC: An error occurred in reading the configuration file "
                                "/etc/config/kvo/zuv/zuv.conf. Resorting to default settings.";
    ASSERT_TRUE(DaemonHarness::waitForText(h.syslogPath(), warning, 15000));
    // A short limit is enough, because the warning already seen must come after this event.
    ASSERT_TRUE(h.waitForEvent(434, 1000));

    std::string syslog = zuvtest::readFile(h.syslogPath());
    size_t banner = syslog.find("*** Started Zuvora (ZUV) - Version-2.0.0.0 ***");
    size_t warned = syslog.find(warning);
    ASSERT_NE(std::string::npos, banner);
    EXPECT_LT(banner, warned);
    // The warning line's time stamp is no earlier than the end of the 434 transfer.
    size_t lineStart = syslog.rfind('\n', warned);
    lineStart = (lineStart == std::string::npos) ? 0 : lineStart + 1;
    // Reads the number after the first space of the line: from "<4> 17.25 zuv" it takes 17.25, as
    // stod stops at the next space. The line start found above is 0 when the warning stands on the
    // very first line.
    double warnedAt = std::stod(syslog.substr(syslog.find(' ', lineStart) + 1));
    double eventAt = h.tqv().records("MPEventGen").front()["time"].asDouble();
    // The extra millisecond absorbs rounding in the logged time.
    EXPECT_LE(eventAt, warnedAt + 0.001);
    EXPECT_NE(std::string::npos, syslog.find("<4> ")); // sent as a warning
}

// Any argument makes the program print its usage and leave before it touches the host. The
// simulator runs only so that the empty record list at the end means something.
TEST(Daemon, ArgumentsStartNothing)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startSim());
    const std::string usage =
        "usage: zuv (takes no arguments; runs in the foreground and stops on SIGTERM)\n";
    // Help is accepted only as the sole argument: "-h" gives 0, while "-h x" gives 2 like any
    // unknown argument.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"--help"}, 0}, {{"-h"}, 0}, {{"x"}, 2}, {{"-h", "x"}, 2}};
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " (" + std::to_string(c.args.size()) + " arguments)");
        std::vector<std::string> argv{DaemonHarness::zuvBinary()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Every case gets its own pair of files. The counter moves on only in the second name, so
        // both carry the same number: args0.out and args0.err.
        const std::string out = h.root().at("/simhost/args" + std::to_string(run) + ".out");
        const std::string err = h.root().at("/simhost/args" + std::to_string(run++) + ".err");
        zuvtest::ChildProcess zuv;
        ASSERT_GT(zuv.start(argv, h.environment(), out, err), 0);
        ASSERT_TRUE(zuv.wait(10000));
        EXPECT_EQ(c.status, zuv.exitStatus());
        // The usage goes to standard error even when help was asked for, and standard output stays
        // empty.
        EXPECT_EQ(usage, zuvtest::readFile(err));
        EXPECT_EQ("", zuvtest::readFile(out));
    }
    // No log, no lock, nothing sent to the TQV.
    struct stat st;
    // lstat does not follow links, so even a dangling link at these paths would fail the check.
    EXPECT_NE(0, lstat(h.root().at("/var/log/zuv").c_str(), &st));
    EXPECT_NE(0, lstat(h.root().at("/var/run/kvozuv.lock").c_str(), &st));
    EXPECT_TRUE(h.tqv().records().empty());
}

// A file that cannot be used: the default-settings warning, then why, in the log and
// on standard error; the daemon goes on with the defaults (syslog sinks).
TEST(Daemon, UnusableConfigurationIsToldWithItsReason)
{
    using Place = DaemonHarness::ConfigPlace;
    const std::string applied = "An error occurred in reading the configuration file "
                                "/etc/config/kvo/zuv/zuv.conf. Resorting to default settings.";
    const std::string cannot =
        "The configuration file /etc/config/kvo/zuv/zuv.conf cannot be used: ";
    // The array has two elements, so it is refused for its type and not for its size. The
    // single-member object is valid JSON and fails on the member count alone.
    const struct {
        const char* what;
        Place place;
        const char* text;
        const char* reason;
    } cases[] = {
        {"not JSON", Place::Text, "LoggingLevel = Info\n",
         "Line 1, Column 1: Syntax error: value, object or array expected."},
        {"a top-level array", Place::Text, "[{\"LoggingLevel\": \"Info\"}, 2]\n",
         "not a JSON object."},
        {"one member", Place::Text, "{\"LoggingLevel\": \"Info\"}\n", "fewer than two members."},
        {"a folder", Place::Folder, "", "not a regular file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DaemonHarness h;
        h.placeAtConfig(c.place, c.text);
        ASSERT_TRUE(h.startDaemon(true));
        const std::string reason = cannot + c.reason;
        // Of the two lines the reason is logged last, so once it shows up the warning before it
        // can be read as well.
        ASSERT_TRUE(DaemonHarness::waitForText(h.syslogPath(), reason, 15000))
            << zuvtest::readFile(h.syslogPath());
        std::string syslog = zuvtest::readFile(h.syslogPath());
        size_t warned = syslog.find("ZUV_EXEC: " + applied + "\n");
        ASSERT_NE(std::string::npos, warned) << syslog;
        EXPECT_LT(warned, syslog.find("ZUV_EXEC: " + reason + "\n"));
        // An exact comparison: standard error holds these two lines in this order and nothing
        // more.
        EXPECT_EQ("zuv: " + applied + "\nzuv: " + reason + "\n",
                  zuvtest::readFile(h.root().at("/simhost/zuv.err")));
        EXPECT_TRUE(h.daemon().running());
        // SIGKILL ends the case without the orderly stop, which is not under test here.
        ASSERT_TRUE(h.stopDaemon(SIGKILL));
    }
}

// Values that take their defaults, a log folder where the file should be and a relative
// log path: each warned in the log and on standard error; both sinks go to syslog, no
// link is made and nothing is written where the daemon was started.
TEST(Daemon, InvalidValuesAndLogLocationsAreToldAndFallBack)
{
    DaemonHarness h;
    h.config()["LoggingLevel"] = "Debug";
    h.config()["ZUVLogLocation"] = "/var/log/zuv"; // a folder: the harness makes it
    h.config()["DebugLogLocation"] = "zuv-debug.log";
    ASSERT_TRUE(h.startDaemon(true));
    const std::string lines[] = {
        "Error opening ZUV log file [/var/log/zuv]: 21 - Is a directory",
        "Invalid value \"Debug\" for \"LoggingLevel\" in the configuration file; using the "
        "default \"Warning\".",
        "Invalid value \"zuv-debug.log\" for \"DebugLogLocation\" in the configuration file; "
        "using \"syslog\".",
    };
    // Waits for the last entry of the list, then reads both outputs once and expects all three
    // lines in them. Their order is not compared.
    ASSERT_TRUE(DaemonHarness::waitForText(h.syslogPath(), lines[2], 15000))
        << zuvtest::readFile(h.syslogPath());
    const std::string syslog = zuvtest::readFile(h.syslogPath());
    const std::string err = zuvtest::readFile(h.root().at("/simhost/zuv.err"));
    for (const std::string& line : lines) {
        EXPECT_NE(std::string::npos, syslog.find(line + "\n")) << line;
        EXPECT_NE(std::string::npos, err.find("zuv: " + line + "\n")) << err;
    }
    EXPECT_NE(std::string::npos, syslog.find("*** Started Zuvora (ZUV) - Version-2.0.0.0 ***"));
    // The file itself was read and parsed; only single values were refused, so the warning for an
    // unusable file must not appear.
    EXPECT_EQ(std::string::npos, syslog.find("An error occurred in reading"));
    struct stat st;
    EXPECT_NE(0, lstat(h.root().at("/opt/kvo/zuv/log/zuv").c_str(), &st));
    EXPECT_NE(0, lstat(h.root().at("/opt/kvo/zuv/log/zuv-debug.log").c_str(), &st));
    // A relative path on purpose: it is looked up in the test's own working directory, where a
    // daemon that took the value literally would have created the file.
    EXPECT_NE(0, lstat("zuv-debug.log", &st));
    EXPECT_TRUE(h.daemon().running());
    ASSERT_TRUE(h.stopDaemon(SIGKILL));
}

// The daemon raises the configured fault in itself. Its handler writes a report, and the process
// must then still end by that same signal, so that whoever started it sees a crash and not an
// ordinary exit.
TEST(Daemon, CrashHandlerReportsAndTheSignalEndsTheProcess)
{
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore); // the children inherit it: no core files
    const struct {
        const char* fault;
        int signal;
    } cases[] = {{"11", SIGSEGV}, {"6", SIGABRT}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("SimulateUnhandledException ") + c.fault);
        DaemonHarness h;
        h.config()["CaptureUnhandledExceptionStack"] = "true";
        h.config()["SimulateUnhandledException"] = c.fault;
        ASSERT_TRUE(h.startDaemon());
        // Only waits, because the daemon is expected to end without being told to.
        ASSERT_TRUE(h.daemon().wait(20000));
        EXPECT_EQ(c.signal, h.daemon().termSignal());

        std::string log = h.mainLog();
        size_t reported = log.find("ZUV_EXEC: Encountered unhandled exception.");
        ASSERT_NE(std::string::npos, reported) << log;
        std::string head = "ZUV_EXEC: *** [PID " + std::to_string(h.daemon().pid()) + "] Signal " +
                           std::to_string(c.signal) + " ";
        // Starts at the announcement, so the report is accepted only after it.
        size_t report = log.find(head, reported);
        ASSERT_NE(std::string::npos, report) << log;
        std::string first = log.substr(report, log.find('\n', report) - report);
        EXPECT_NE(std::string::npos, first.find(", address is 0x")) << first;
        EXPECT_NE(std::string::npos, first.find(" from 0x")) << first;
        // The closing " ***" is four characters long, so finding it at size minus 4 means that the
        // line ends with it.
        EXPECT_EQ(first.size() - 4, first.rfind(" ***")) << first;

        // Counted from the report onward. There must be at least one stack frame and no more than
        // 50, numbered from 0.
        size_t frames = count(log.substr(report), "    [bt]: (");
        EXPECT_GE(frames, 1u);
        EXPECT_LE(frames, 50u);
        EXPECT_NE(std::string::npos, log.find("    [bt]: (0) ", report));
        EXPECT_EQ(std::string::npos, log.find("\n\n")) << "an empty line in the log";
        std::vector<int> ids = h.eventIds();
        EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 435));
    }
}

// With both sinks on syslog, the crash report must reach the log socket directly. The test plays
// the system log by binding that socket before the daemon starts, and reads what has queued up
// once the daemon is dead.
TEST(Daemon, CrashReportUnderSyslogGoesStraightToTheLogSocket)
{
    struct rlimit noCore = {0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    DaemonHarness h;
    h.config()["ZUVLogLocation"] = "syslog";
    h.config()["DebugLogLocation"] = "syslog";
    h.config()["CaptureUnhandledExceptionStack"] = "true";
    h.config()["SimulateUnhandledException"] = "11";
    // The system log's socket, under the host root.
    h.root().mkdirs("/dev");
    std::string path = h.root().at("/dev/log");
    // Datagrams keep message boundaries, so messages can be counted. Non-blocking mode lets the
    // reading loop end when the queue is empty instead of waiting for ever.
    int logSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_LE(0, logSocket);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte from memset remains behind the copied path.
    ASSERT_LT(path.size(), sizeof(sa.sun_path));
    memcpy(sa.sun_path, path.c_str(), path.size());
    ASSERT_EQ(0, bind(logSocket, reinterpret_cast<struct sockaddr*>(&sa), sizeof(sa)));

    ASSERT_TRUE(h.startDaemon(true));
    ASSERT_TRUE(h.daemon().wait(20000));
    EXPECT_EQ(SIGSEGV, h.daemon().termSignal());
    std::vector<std::string> messages;
    static char buf[65536];
    // Each call takes one whole datagram. The daemon has already ended, so an empty queue means
    // that everything was read.
    for (ssize_t n; (n = recv(logSocket, buf, sizeof(buf), 0)) > 0;)
        messages.emplace_back(buf, static_cast<size_t>(n));
    close(logSocket);

    // One message for the announcement and one for the entire report, with its frames as further
    // lines of the same datagram.
    ASSERT_EQ(2u, messages.size());
    for (const std::string& m : messages) {
        // The priority is facility times 8 plus severity: 1 * 8 + 3 = 11.
        EXPECT_EQ(0u, m.find("<11>")) << m; // user facility, error priority
        EXPECT_NE(std::string::npos, m.find(" zuv: [ERROR]   ")) << m;
    }
    EXPECT_NE(std::string::npos, messages[0].find("ZUV_EXEC: Encountered unhandled exception.\n"));
    EXPECT_NE(std::string::npos,
              messages[1].find("ZUV_EXEC: *** [PID " + std::to_string(h.daemon().pid()) +
                               "] Signal 11 "));
    EXPECT_NE(std::string::npos, messages[1].find("\n    [bt]: (0) "));
    // The rest of the run goes through syslog(3), which allocates: the handler never calls it.
    std::string syslog = zuvtest::readFile(h.syslogPath());
    EXPECT_NE(std::string::npos, syslog.find("Simulating unhandled exception SIGSEGV"));
    EXPECT_EQ(std::string::npos, syslog.find("Encountered unhandled exception."));
}

// The lock file holds the owner's process id and a line feed. A second daemon reads the id for its
// refusal, exits with 1 and sends no event, and it must leave the first one's lock, pipe and
// process as they were.
TEST(Daemon, SecondInstanceRefusesAndLeavesTheFirstAlone)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    const std::string first = std::to_string(h.daemon().pid());
    EXPECT_EQ(first + "\n", zuvtest::readFile(h.root().at("/var/run/kvozuv.lock")));

    const std::string refusal =
        "Another zuv (process " + first + ") holds /var/run/kvozuv.lock. This one does not start.";
    zuvtest::ChildProcess second;
    ASSERT_GT(second.start({DaemonHarness::zuvBinary()}, h.environment(),
                           h.root().at("/simhost/second.out"), h.root().at("/simhost/second.err")),
              0);
    ASSERT_TRUE(second.wait(10000));
    EXPECT_EQ(1, second.exitStatus());
    EXPECT_EQ("zuv: " + refusal + "\n", zuvtest::readFile(h.root().at("/simhost/second.err")));
    // The refusal also goes to the main log, which both instances share through the same
    // configuration.
    EXPECT_NE(std::string::npos, h.mainLog().find("ZUV_EXEC: " + refusal));
    std::vector<int> ids = h.eventIds();
    EXPECT_EQ(1u, std::count(ids.begin(), ids.end(), 434));
    EXPECT_EQ(0u, std::count(ids.begin(), ids.end(), 435));
    struct stat st;
    EXPECT_EQ(0, lstat(h.root().at("/var/run/kvozuv").c_str(), &st));
    // The first daemon's named pipe must survive the refused start.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(h.daemon().running());

    // A daemon that ends without its orderly stop frees the lock all the same.
    ASSERT_TRUE(h.stopDaemon(SIGKILL));
    zuvtest::ChildProcess third;
    ASSERT_GT(third.start({DaemonHarness::zuvBinary()}, h.environment()), 0);
    // The process id has to be part of the text, because the first daemon's banner is already in
    // the same log.
    EXPECT_TRUE(DaemonHarness::waitForText(
        h.mainLogPath(), "[" + std::to_string(third.pid()) + "] *** Started Zuvora (ZUV) - ",
        10000));
    // Ready: the first daemon's line and its own.
    EXPECT_TRUE(zuvtest::waitFor(
        [&] { return count(h.debugLog(), "ZUV ready. Waiting for a SIGTERM or SIGINT") == 2; },
        20000));
    // The new owner's id must replace the old content completely, with nothing left of the first
    // id.
    EXPECT_EQ(std::to_string(third.pid()) + "\n",
              zuvtest::readFile(h.root().at("/var/run/kvozuv.lock")));
    // This process was started outside the harness's own daemon handling, so the test ends it
    // itself.
    third.signal(SIGKILL);
    EXPECT_TRUE(third.wait(5000));
}

// Installs the build into a staging folder and runs the daemon from there, which shows that the
// installed files work together without the build folder.
TEST(DaemonInstall, StagedDaemonFindsItsLibraryAndStarts)
{
    DaemonHarness h;
    // A prefix no loader searches: the installed daemon finds libzuv only through the
    // run path it was installed with.
    const std::string staging = h.root().at("/staging");
    const std::string manifest = zuvtest::buildDir() + "/install_manifest.txt";
    // Kept in memory because the install overwrites this file. An empty text is taken to mean that
    // there was no earlier record.
    const std::string previousManifest = zuvtest::readFile(manifest);
    int status = -1;
    // DESTDIR goes in front of the prefix, so the files land in <root>/staging/opt/zuvstage. Paths
    // are quoted because a shell runs the line, and 2>&1 puts error output into the text shown on
    // failure.
    std::string out = zuvtest::runCapture(
        "DESTDIR=" + quote(staging) + " " + quote(ZUV_CMAKE_COMMAND) + " --install " +
            quote(zuvtest::buildDir()) + " --prefix /opt/zuvstage 2>&1",
        &status);
    // The install records what it wrote in the build folder: the record of an earlier
    // install is put back.
    if (previousManifest.empty())
        std::remove(manifest.c_str());
    else
        std::ofstream(manifest, std::ios::trunc) << previousManifest;
    // Checked only after the manifest has been put back, so a failed install does not leave the
    // build folder changed.
    ASSERT_EQ(0, status) << out;
    const std::string prefix = staging + "/opt/zuvstage";
    EXPECT_EQ(0, access((prefix + "/lib/libzuv.so.1").c_str(), F_OK)) << "soname link";

    // Must come before startDaemon, which launches whichever binary is set at that moment.
    h.useBinary(prefix + "/sbin/zuv");
    ASSERT_TRUE(h.startDaemon());
    EXPECT_TRUE(DaemonHarness::waitForText(h.mainLogPath(),
                                           "[" + std::to_string(h.daemon().pid()) +
                                               "] *** Started Zuvora (ZUV) - Version-2.0.0.0 ***",
                                           10000))
        << zuvtest::readFile(h.root().at("/simhost/zuv.err"));
    ASSERT_TRUE(h.waitUntilReady());
    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    EXPECT_EQ(0, h.daemon().exitStatus());
}

// Follows an event from the command-line client through the running daemon to the simulator. The
// client is a separate program, so the test is skipped where it was not built.
TEST(Daemon, ClientTestEventReachesTheTqv)
{
    DaemonHarness h;
    ASSERT_TRUE(h.startDaemon());
    ASSERT_TRUE(h.waitUntilReady());
    if (access(DaemonHarness::cliBinary().c_str(), X_OK) != 0)
        GTEST_SKIP() << "zuvCli is not built";
    // Test events pass only once the first inventory push has been tried.
    ASSERT_TRUE(h.tqv().waitForRecords("WriteInventory", 1, 40000));
    int status = -1;
    std::string out = h.runCli({"-t", "708"}, &status);
    EXPECT_EQ(0, status) << out;
    // Exit status 0 from the client is not enough; the event itself must arrive.
    EXPECT_TRUE(h.waitForEvent(708, 10000)) << out;

    // One line per message through the whole run: no empty lines.
    ASSERT_TRUE(h.stopDaemon(SIGTERM));
    for (const std::string& path : {h.mainLogPath(), h.debugLogPath()}) {
        SCOPED_TRACE(path);
        std::vector<std::string> lines = zuvtest::readLines(path);
        // Guards the check below, which a missing or nearly empty log would pass without proving
        // anything.
        EXPECT_GT(lines.size(), 10u);
        EXPECT_EQ(0, std::count(lines.begin(), lines.end(), std::string()));
    }
}

} // namespace
