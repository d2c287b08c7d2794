/*
 * Checks the Logger from outside: a test writes a configuration below a root folder of its own,
 * builds a logger from it and reads back the log files, links and standard error. The
 * configuration is read while the logger is built, so files, folders and links have to be in place
 * before makeLogger runs. Paths in the configuration are host paths, and root.at turns them into
 * the real ones for checking. Only the last test uses the shared instance and the logging macros.
 */
#include "foundation/Logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/zuvConfig.h"
#include "tests/support/testRoot.h"

namespace {

constexpr const char* kConf = "/etc/config/kvo/zuv/zuv.conf";
constexpr const char* kMain = "/var/log/zuv/zuv.log";
constexpr const char* kDebug = "/var/log/zuv/zuv-debug.log";

// Joins the texts without escaping them, so no argument may hold a quote or a backslash. All four
// members are present every time, which keeps a test from depending on a default by accident.
std::string conf(const std::string& level, bool debug, const std::string& main,
                 const std::string& debugPath)
{
    return "{\"LoggingLevel\": \"" + level +
           "\", \"EnableDebugLog\": " + (debug ? "true" : "false") + ", \"ZUVLogLocation\": \"" +
           main + "\", \"DebugLogLocation\": \"" + debugPath + "\"}";
}

// The configuration object ends when this function returns while the logger lives on, so a Logger
// must not go back to it after construction.
std::unique_ptr<Logger> makeLogger()
{
    zuvConfig cfg;
    return std::make_unique<Logger>(cfg);
}

// The lines of a log file without their time stamps ("Mar 7 09:05:03 ").
std::vector<std::string> entries(const std::string& path)
{
    // The day has no leading zero or padding, so "Mar 7" matches and "Mar 07" does not. The only
    // group is the text after the stamp, which is what the tests compare.
    static const std::regex stamp(
        "^[A-Z][a-z]{2} [1-9][0-9]? [0-2][0-9]:[0-5][0-9]:[0-6][0-9] (.*)$");
    std::vector<std::string> out;
    for (const auto& line : zuvtest::readLines(path)) {
        std::smatch m;
        // An unstamped line is kept and marked instead of dropped, so a comparison shows it.
        // OneLineEndPerMessage relies on this for the second line of a message.
        if (std::regex_match(line, m, stamp))
            out.push_back(m[1]);
        else
            out.push_back("<no time stamp> " + line);
    }
    return out;
}

// Compares the text stored in the link, not the file it leads to. A regular file makes readlink
// fail and gives false.
bool isSymlinkTo(const std::string& link, const std::string& target)
{
    // readlink writes no terminator, so one byte is held back for it.
    char buf[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buf, sizeof(buf) - 1);
    if (n < 0)
        return false;
    buf[n] = '\0';
    return target == buf;
}

// lstat does not follow links, so a dangling link exists too. A check that a link is absent would
// otherwise pass when the link is there but its target is missing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

} // namespace

// Sends one message of each kind through loggers of different levels. Debug lines go to the debug
// file alone, and the main level decides only about error, warning and info.
TEST(Logger, LevelGatesAndLineFormatOnFileSinks)
{
    using Lines = std::vector<std::string>;
    // An always line is tagged [INFO] with a single space, while info lines are padded to the
    // width of [WARNING]. The spacing tells the two apart.
    const Lines always{"[INFO] 010 ZUV_UTILS: a"};
    const Lines error{"[ERROR]   011 ZUV_UTILS: e"};
    const Lines warning{"[WARNING] 012 ZUV_UTILS: w"};
    const Lines info{"[INFO]    013 ZUV_UTILS: i"};
    auto join = [](std::initializer_list<Lines> parts) {
        Lines all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // "Debug" is no level of the main log: that row expects 3, the same number as "Warning", and
    // so no info line. "ERROR" gives 4 like "Error". The debug number depends on the switch alone,
    // 1 when on and 7 when off.
    const struct {
        const char* level;
        bool debug;
        int levelNumber;
        int debugNumber;
        Lines main;
        Lines debugLines;
    } cases[] = {
        {"Info", false, 2, 7, join({always, error, warning, info}), {}},
        {"Warning", false, 3, 7, join({always, error, warning}), {}},
        {"Error", false, 4, 7, join({always, error}), {}},
        {"Debug", true, 3, 1, join({always, error, warning}), {"[DEBUG] 014 ZUV_UTILS: d"}},
        {"ERROR", true, 4, 1, join({always, error}), {"[DEBUG] 014 ZUV_UTILS: d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // A fresh root per case keeps lines of earlier cases out of the files. The logger is
        // declared after the root and is therefore destroyed before it.
        zuvtest::TestRoot root;
        root.mkdirs("/opt/kvo/zuv/log");
        root.write(kConf, conf(c.level, c.debug, kMain, kDebug));
        auto log = makeLogger();
        EXPECT_EQ(c.levelNumber, log->getLoglevel());
        EXPECT_EQ(c.debugNumber, log->getDebugLoglevel());
        log->always("a", "ZUV_UTILS", 10);
        log->error("e", "ZUV_UTILS", 11);
        log->warning("w", "ZUV_UTILS", 12);
        log->info("i", "ZUV_UTILS", 13);
        log->debug("d", "ZUV_UTILS", 14);
        EXPECT_EQ(c.main, entries(root.at(kMain)));
        EXPECT_EQ(c.debugLines, entries(root.at(kDebug)));
    }
}

TEST(Logger, LineNumberText)
{
    zuvtest::TestRoot root;
    root.write(kConf, conf("Info", false, kMain, "syslog"));
    auto log = makeLogger();
    // Numbers are filled with zeros to three digits and longer ones are not cut: 7 gives "007" and
    // 2582 stays "2582".
    const struct {
        int line;
        const char* text;
    } cases[] = {{0, "000"}, {7, "007"}, {99, "099"}, {100, "100"}, {2582, "2582"}};
    for (const auto& c : cases)
        log->error("m", "HOST_RM", c.line);
    auto lines = entries(root.at(kMain));
    // Stops the test on a wrong count, because the loop below uses one index for both lists.
    ASSERT_EQ(std::size(cases), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(std::string("[ERROR]   ") + cases[i].text + " HOST_RM: m", lines[i]);
}

TEST(Logger, DebugFileBesideSyslogMainSink)
{
    zuvtest::TestRoot root;
    root.mkdirs("/opt/kvo/zuv/log");
    // "SYSLOG" shows that the word counts in any case. The test makes no /tmp/x/y itself; the
    // logger has to.
    root.write(kConf, conf("Info", true, "SYSLOG", "/tmp/x/y/debug.log"));
    auto log = makeLogger();
    // Type 3 goes with syslog as the main sink, and there is no file descriptor to hand out then.
    EXPECT_EQ(3, log->mainSinkType());
    EXPECT_EQ(-1, log->mainSinkFd());
    log->debug("only here", "IPMI", 5);
    log->error("to syslog", "IPMI", 6);
    EXPECT_EQ(std::vector<std::string>{"[DEBUG] 005 IPMI: only here"},
              entries(root.at("/tmp/x/y/debug.log")));
    // The link takes the base name of the log file and stores its full path below the root.
    EXPECT_TRUE(isSymlinkTo(root.at("/opt/kvo/zuv/log/debug.log"), root.at("/tmp/x/y/debug.log")));
}

TEST(Logger, DebugFileWithDebugOffOnlyGetsItsFolders)
{
    zuvtest::TestRoot root;
    root.mkdirs("/opt/kvo/zuv/log");
    root.write(kConf, conf("Info", false, "syslog", "/tmp/x/y/debug.log"));
    auto log = makeLogger();
    log->debug("dropped", "IPMI", 5);
    // The folders are made even with debug logging off, but neither the file nor a link to it.
    EXPECT_TRUE(exists(root.at("/tmp/x/y")));
    EXPECT_FALSE(exists(root.at("/tmp/x/y/debug.log")));
    EXPECT_FALSE(exists(root.at("/opt/kvo/zuv/log/debug.log")));
}

TEST(Logger, LinksIntoTheLogFolder)
{
    {
        SCOPED_TRACE("main log and backup folder linked");
        zuvtest::TestRoot root;
        root.mkdirs("/opt/kvo/zuv/log");
        root.mkdirs("/scratch/log/kvo/zuv/backup_log");
        root.write(kConf, conf("Info", false, "/var/log/zuv/main.log", "syslog"));
        auto log = makeLogger();
        EXPECT_TRUE(
            isSymlinkTo(root.at("/opt/kvo/zuv/log/main.log"), root.at("/var/log/zuv/main.log")));
        EXPECT_TRUE(isSymlinkTo(root.at("/opt/kvo/zuv/log/backup_log"),
                                root.at("/scratch/log/kvo/zuv/backup_log")));
        EXPECT_GE(log->mainSinkFd(), 0);
    }
    {
        SCOPED_TRACE("a stale link is replaced");
        zuvtest::TestRoot root;
        root.mkdirs("/opt/kvo/zuv/log");
        // symlink() fails when the name is taken, so the logger has to remove the old link before
        // it can set its own.
        ASSERT_EQ(0, symlink("/nowhere", root.at("/opt/kvo/zuv/log/zuv.log").c_str()));
        root.write(kConf, conf("Info", false, kMain, "syslog"));
        auto log = makeLogger();
        EXPECT_TRUE(isSymlinkTo(root.at("/opt/kvo/zuv/log/zuv.log"), root.at(kMain)));
    }
    {
        SCOPED_TRACE("a log file inside the link folder is kept, not linked");
        zuvtest::TestRoot root;
        root.write("/opt/kvo/zuv/log/zuv.log", "earlier line\n");
        // Here the log file already has the name its link would get. Replacing it would lose the
        // log and leave a link pointing at itself.
        root.write(kConf, conf("Info", false, "/opt/kvo/zuv/log/zuv.log", "syslog"));
        auto log = makeLogger();
        log->error("next", "IPMI", 1);
        struct stat st;
        ASSERT_EQ(0, lstat(root.at("/opt/kvo/zuv/log/zuv.log").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        auto lines = zuvtest::readLines(root.at("/opt/kvo/zuv/log/zuv.log"));
        // Two lines mean that the file was opened for appending, not emptied.
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("earlier line", lines[0]);
    }
    {
        SCOPED_TRACE("without the link folder logging still works");
        zuvtest::TestRoot root;
        // No link folder is made here; a link that cannot be set must not cost the log its file.
        root.write(kConf, conf("Info", false, kMain, "syslog"));
        auto log = makeLogger();
        log->error("fine", "IPMI", 1);
        EXPECT_EQ(std::vector<std::string>{"[ERROR]   001 IPMI: fine"}, entries(root.at(kMain)));
    }
}

// Other texts for a file inside the link folder, and the other sink's file of the same
// base name there: the file is never replaced by a link and keeps its lines.
TEST(Logger, LinkNeverReplacesALogFileInTheLinkFolder)
{
    const struct {
        const char* what;
        const char* main;
        const char* debug;
    } cases[] = {
        {"dot folder", "/opt/kvo/zuv/log/./zuv.log", "syslog"},
        {"double slash", "/opt/kvo/zuv/log//zuv.log", "syslog"},
        {"through a folder link", "/opt/kvo/zuv/alias/zuv.log", "syslog"},
        {"debug log of the same name elsewhere", "/opt/kvo/zuv/log/zuv.log",
         "/var/log/zuv/zuv.log"},
        {"main log of the same name elsewhere", "/var/log/zuv/zuv.log", "/opt/kvo/zuv/log/zuv.log"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        zuvtest::TestRoot root;
        root.write("/opt/kvo/zuv/log/zuv.log", "earlier line\n");
        // The relative target resolves beside the link, so /opt/kvo/zuv/alias/zuv.log is the same
        // file as /opt/kvo/zuv/log/zuv.log. Comparing path texts cannot reveal that.
        ASSERT_EQ(0, symlink("log", root.at("/opt/kvo/zuv/alias").c_str()));
        // Debug logging is on so that both sinks are set up; in the last case it is the debug sink
        // that owns the file in the link folder.
        root.write(kConf, conf("Info", true, tc.main, tc.debug));
        auto log = makeLogger();
        log->error("next", "IPMI", 1);
        log->debug("next", "IPMI", 2);
        struct stat st;
        ASSERT_EQ(0, lstat(root.at("/opt/kvo/zuv/log/zuv.log").c_str(), &st));
        EXPECT_TRUE(S_ISREG(st.st_mode));
        auto lines = zuvtest::readLines(root.at("/opt/kvo/zuv/log/zuv.log"));
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ("earlier line", lines[0]);
        // Level and line number depend on which sink owns the file, "[ERROR]   001" or "[DEBUG]
        // 002", so only the common rest is looked for.
        EXPECT_NE(std::string::npos, lines[1].find(" IPMI: next"));
    }
}

// A folder where the file should be, and a path below a file: each sink goes to syslog,
// says why there and on standard error, and nothing links to the path.
TEST(Logger, UnopenableFileFallsBackToSyslogWithoutALink)
{
    zuvtest::TestRoot root;
    root.mkdirs("/opt/kvo/zuv/log");
    // A folder at the log path makes opening fail with 21. For the debug log the parent is a plain
    // file, which gives 20. That is still only an opening failure; one folder further down, as in
    // the death test, the process ends.
    root.mkdirs(kMain);
    root.write("/var/log/plain", "a file, not a folder");
    root.write(kConf, conf("Info", true, kMain, "/var/log/plain/debug.log"));
    // The messages are written while the logger is built, so capturing has to start before that.
    testing::internal::CaptureStderr();
    auto log = makeLogger();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(3, log->mainSinkType());
    EXPECT_EQ(-1, log->mainSinkFd());
    EXPECT_NE(
        std::string::npos,
        err.find(": Error opening ZUV log file [/var/log/zuv/zuv.log]: 21 - Is a directory\n"))
        << err;
    EXPECT_NE(std::string::npos, err.find(": Error opening the ZUV debug log "
                                          "file[/var/log/plain/debug.log]: 20 - Not a directory\n"))
        << err;
    log->error("to syslog", "IPMI", 1);
    log->debug("to syslog", "IPMI", 2);
    EXPECT_FALSE(exists(root.at("/opt/kvo/zuv/log/zuv.log")));
    EXPECT_FALSE(exists(root.at("/opt/kvo/zuv/log/debug.log")));
}

// Messages that bring their own final line feed ("fd in read= %d .\n") end the line
// with it; no empty line follows.
TEST(Logger, OneLineEndPerMessage)
{
    zuvtest::TestRoot root;
    root.write(kConf, conf("Info", true, kMain, kDebug));
    auto log = makeLogger();
    log->debug("fd in read= 5 .\n", "IPMI", 1);
    log->debug("IPMI: rs 4", "IPMI", 2);
    // Only the first line of a message is stamped, and the final line feed is not doubled. A
    // message of just "\n" leaves an entry with nothing after the colon and space.
    log->info("two\nlines\n", "IPMI", 3);
    log->always("\n", "IPMI", 4);
    EXPECT_EQ((std::vector<std::string>{"[DEBUG] 001 IPMI: fd in read= 5 .",
                                        "[DEBUG] 002 IPMI: IPMI: rs 4"}),
              entries(root.at(kDebug)));
    EXPECT_EQ((std::vector<std::string>{"[INFO]    003 IPMI: two", "<no time stamp> lines",
                                        "[INFO] 004 IPMI: "}),
              entries(root.at(kMain)));
}

TEST(LoggerDeathTest, FolderThatCannotBeMadeEndsTheProcess)
{
    // This style starts the test program anew for each death check and runs the test up to that
    // statement, so the child does the setup again itself.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zuvtest::TestRoot root;
    root.write("/var/log/plain", "a file, not a folder");
    // The main log's folder is the one that fails here, with code 246; the debug path is usable.
    root.write(kConf, conf("Info", true, "/var/log/plain/sub/zuv.log", kDebug));
    // The reason goes to standard error as well as to syslog.
    EXPECT_EXIT(makeLogger(), testing::ExitedWithCode(246),
                "Failed to create directory path for ZUV log file "
                "\\[/var/log/plain/sub/zuv.log\\]: 20 - Not a directory");
    // Now the main log is fine and the debug log's folder fails, which has a code of its own, 245.
    root.write(kConf, conf("Info", true, kMain, "/var/log/plain/sub/debug.log"));
    EXPECT_EXIT(makeLogger(), testing::ExitedWithCode(245),
                "Failed to create directory path for ZUV debug log file");
    // Debug logging off still makes the debug file's folders.
    root.write(kConf, conf("Info", false, kMain, "/var/log/plain/sub/debug.log"));
    EXPECT_EXIT(makeLogger(), testing::ExitedWithCode(245), "");
}

TEST(Logger, GetInstanceIsOneLogger)
{
    zuvtest::TestRoot root;
    root.write(kConf, conf("Error", false, kMain, "syslog"));
    // The other tests of this file build loggers of their own, so none of them has created the
    // shared one with another configuration. The second loggerInit must leave the first instance
    // in place.
    Logger::loggerInit();
    Logger* first = Logger::getInstance();
    Logger::loggerInit();
    EXPECT_EQ(first, Logger::getInstance());
    EXPECT_EQ(4, first->getLoglevel());
    // Level 4 lets errors through and holds warnings back, so exactly one line is expected.
    ZUV_LOG_WARNING("ZUV_UTILS", "gated %d", 1);
    ZUV_LOG_ERROR("ZUV_UTILS", "through %d", 2);
    auto lines = entries(root.at(kMain));
    ASSERT_EQ(1u, lines.size());
    // The macro supplies the line number, so the test looks for the parts around it and does not
    // break when the source moves.
    EXPECT_NE(std::string::npos, lines[0].find("ZUV_UTILS: through 2"));
    EXPECT_EQ(0u, lines[0].find("[ERROR]   "));
}
