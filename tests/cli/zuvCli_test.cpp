/*
 * Checks the command-line client from two sides. The program test runs the built executable
 * through a shell once per table row, with a root directory and configuration of its own, and
 * compares output, exit status and the packets a FakeServer received. The remaining tests call
 * validateSendJsonContent and zuvCliParse inside the test process, where return values, shortened
 * waits and the reply FIFO's name can be checked. document() builds event texts for both sides,
 * and replyPipesLeft() tells whether an exchange cleaned up after itself.
 */
#include "cli/zuvCli.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/zuvMsgInfra.h"
#include "foundation/zuvHostRoot.h"
#include "foundation/zuvTestHook.h"
#include "tests/cli/fakeServer.h"
#include "tests/support/childProcess.h"
#include "tests/support/logSink.h"
#include "tests/support/testRoot.h"

namespace {

// These texts are compared with the client's output character by character, so trailing blanks,
// full stops and newlines are part of the expectation.
const std::string kSent = "zuvCli: Test Event sent to TQV. Please check logs for details.\n";
const std::string kNotSent =
    "zuvCli: Test Event couldn't be sent to TQV. Please check logs for details.\n";
const std::string kMissing = "zuvCli: Test Event not sent to TQV due to missing json properties.\n";
const std::string kFailed = "ZUV CLI failed. Please check log for details.\n";
const std::string kInvalidFormat =
    "zuvCli: Unable to send TEST EVENT due to invalid format of json string.\n";
const std::string kIncomplete = "zuvCli: Unable to send TEST EVENT as json string is incomplete.\n";
const std::string kTestUsage = " [-t|--test-event eventid] [-h]\n";
const std::string kInjectUsage =
    " [-t|--test-event eventid] [-l|--physical-location physicallocation] [-p|--json-packet "
    "jsonpacket] [-f|--json-file jsonfilename] [-h]\n";
// Differs from kInjectUsage only in the two blanks before "physicallocation". The run without
// arguments expects the other text and -h expects this one, so the two constants cannot be merged.
const std::string kInjectHelp =
    " [-t|--test-event eventid] [-l|--physical-location  physicallocation] [-p|--json-packet "
    "jsonpacket] [-f|--json-file jsonfilename] [-h]\n";
// Exactly 16 characters, the length the client demands of a location; the table also tries the
// same text without its last character and expects a refusal.
const std::string kLocation = "0123456789ABCDEF";

// An event document with the seven members the client requires, padded with a member
// "Pad" to exactly length characters when length is given.
std::string document(const std::string& id, const std::string& extra = "", size_t length = 0)
{
    // The id is inserted without quotes, so a caller decides its JSON type: "708" gives a number,
    // "\"708\"" a string and "{\"a\":1}" an object. Text in extra must begin with a comma, because
    // it follows the last member directly.
    std::string head = "{\"EventTime\":\"2024-05-01 10:00:00\",\"HostName\":\"esx1\",\"ID\":" + id +
                       ",\"IPv4Addresses\":[],\"OSType\":\"ESXi\",\"OSVersion\":\"8.0\","
                       "\"Source\":\"ZUV\"" +
                       extra;
    if (length == 0)
        return head + "}";
    std::string pad = ",\"Pad\":\"";
    // The 2 counts the closing quote and brace. With id 708 and no extra, head has 129 characters
    // and pad 8, so fixed is 139 and a length of 200 gets 61 fill characters. A length below fixed
    // gets no fill, and the result is then longer than asked for.
    size_t fixed = head.size() + pad.size() + 2;
    return head + pad + std::string(length > fixed ? length - fixed : 0, 'x') + "\"}";
}

// One packet the server should have received. In the table, code 258 goes with a test event from
// -t, 256 with a document from -p and 257 with the contents of a file from -f.
struct Expected {
    int code;
    std::string payload;
};

// Nothing of the exchange is left in /var/run but the request FIFO.
std::vector<std::string> replyPipesLeft(const zuvtest::TestRoot& root)
{
    std::vector<std::string> left;
    // A directory that cannot be opened yields an empty list, the same result as one without reply
    // FIFOs, so callers create /var/run first.
    DIR* dir = opendir(root.at("/var/run").c_str());
    if (dir == nullptr)
        return left;
    while (dirent* e = readdir(dir)) {
        // Comparing nine characters leaves out the request FIFO, whose name "kvozuv" is only the
        // beginning of this prefix.
        if (strncmp(e->d_name, "kvozuvcli", 9) == 0)
            left.push_back(e->d_name);
    }
    closedir(dir);
    return left;
}

// Runs the real program once per row. A row gives the mode and arguments, then what must come out:
// text, exit status and packets in order of arrival. An empty packet list is a check too, since it
// demands that the refused input never reached the server.
TEST(ZuvCliProgram, OptionsModesRepliesAndPackets)
{
    const std::string doc708 = document("708");
    // The pair probes both sides of the size limit: a text of exactly ZUV_MAX_REQUEST_TEXT
    // characters must arrive whole, and one character more must be refused with exit status 1 and
    // no packet.
    const std::string longDoc = document("708", "", ZUV_MAX_REQUEST_TEXT);
    const std::string tooLongDoc = document("708", "", ZUV_MAX_REQUEST_TEXT + 1);
    // Guards the boundary rows: if the limit were smaller than the fixed part of the document, the
    // padding could not hit it and those rows would test some other length.
    ASSERT_EQ(ZUV_MAX_REQUEST_TEXT, longDoc.size());

    const struct {
        const char* what;
        const char* mode;
        std::vector<std::string> args; // "{root}" stands for the host root
        std::string output;            // "{argv0}" stands for the program path
        int exitStatus;
        // Order matters, because entry i is compared with the i-th packet received. A row that
        // combines -p or -f with -t lists the document's packet first.
        std::vector<Expected> packets;
        // Sent back by the server for every request of the row. The rows expect 0 to end the
        // program with status 0, while 1, 2 and 7 end it with 2, and 7 prints nothing.
        int32_t replyStatus;
        // When false no FakeServer is built, so the request FIFO does not exist and the client has
        // to fail by itself with exit status 1.
        bool serverUp;
        std::string file; // written to {root}/tmp/event.json when not empty
        // Text to look for in the debug log; the log is not read when this is empty.
        std::string logLine;
    } cases[] = {
        {"test: no arguments", "test", {}, "{argv0}" + kTestUsage, 0, {}, 0, true, "", ""},
        {"test: 708 sent", "test", {"-t", "708"}, kSent, 0, {{258, "708"}}, 0, true, "", ""},
        {"test: long form",
         "test",
         {"--test-event", "708"},
         kSent,
         0,
         {{258, "708"}},
         0,
         true,
         "",
         ""},
        {"test: other id refused at once",
         "test",
         {"-t", "356"},
         "Please provide valid EVENTID to zuvCli.\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: blanks and a sign before the id: the id itself is sent",
         "test",
         {"-t", " +708"},
         kSent,
         0,
         {{258, "708"}},
         0,
         true,
         "",
         ""},
        {"test: leading zero",
         "test",
         {"-t", "0708"},
         kSent,
         0,
         {{258, "708"}},
         0,
         true,
         "",
         ""},
        {"test: id text longer than 708 is not 708",
         "test",
         {"-t", "7080"},
         "Please provide valid EVENTID to zuvCli.\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: -p invalid",
         "test",
         {"-p", doc708},
         " option p is invalid: ignored\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: --json-packet invalid",
         "test",
         {"--json-packet", doc708},
         " option p is invalid: ignored\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: --json-file without argument invalid",
         "test",
         {"--json-file"},
         " option f is invalid: ignored\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: -l invalid",
         "test",
         {"-t", "708", "-l", kLocation},
         " option l is invalid: ignored\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: mode in capitals",
         "TEST",
         {"-t", "708"},
         kSent,
         0,
         {{258, "708"}},
         0,
         true,
         "",
         ""},
        {"test: help then send",
         "test",
         {"-h", "-t", "708"},
         "{argv0}" + kTestUsage + kSent,
         0,
         {{258, "708"}},
         0,
         true,
         "",
         ""},
        {"test: -t without argument",
         "test",
         {"-t"},
         " option t requires an argument\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: -v", "test", {"-v"}, " option v is invalid: ignored\n", 0, {}, 0, true, "", ""},
        {"test: unknown long option",
         "test",
         {"--verbose"},
         " option --verbose is invalid: ignored\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"test: words only", "test", {"status"}, "", 0, {}, 0, true, "", ""},
        {"test: daemon not running", "test", {"-t", "708"}, kFailed, 1, {}, 0, false, "", ""},
        {"inject: no arguments", "Inject", {}, "{argv0}" + kInjectUsage, 0, {}, 0, true, "", ""},
        {"inject: help", "inject", {"-h"}, "{argv0}" + kInjectHelp, 0, {}, 0, true, "", ""},
        {"inject: unknown id refused at the end",
         "inject",
         {"-t", "999"},
         "zuvCli: Please enter valid eventID.\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"inject: location appended",
         "inject",
         {"-t", "538", "-l", kLocation},
         kSent,
         0,
         {{258, "538 " + kLocation}},
         0,
         true,
         "",
         ""},
        {"inject: the parsed id is sent, not the text after it",
         "inject",
         {"-t", "708abc"},
         kSent,
         0,
         {{258, "708"}},
         0,
         true,
         "",
         ""},
        {"inject: repeated -l replaces the location",
         "inject",
         {"-t", "538", "-l", std::string(16, 'A'), "-l", std::string(16, 'B'), "-l", kLocation},
         kSent,
         0,
         {{258, "538 " + kLocation}},
         0,
         true,
         "",
         ""},
        {"inject: 15-character location",
         "inject",
         {"-t", "538", "-l", "0123456789ABCDE"},
         "zuvCli: invalid Physical Location. \nzuvCli: Physical Location should be 16 chars. \n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"inject: -l before -t",
         "inject",
         {"-l", kLocation, "-t", "538"},
         "zuvCli: option '-l' should follow option '-t'.\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"inject: -l without argument",
         "inject",
         {"-t", "538", "-l"},
         " option l requires an argument\n",
         0,
         {},
         0,
         true,
         "",
         ""},
        {"inject: document then test event",
         "inject",
         {"-p", doc708, "-t", "708"},
         kSent + kSent,
         0,
         {{256, doc708}, {258, "708"}},
         0,
         true,
         "",
         ""},
        {"inject: document refused ends the run",
         "inject",
         {"-p", "{\"ID\":708}", "-t", "708"},
         kInvalidFormat + "Error: \n",
         1,
         {},
         0,
         true,
         "",
         ""},
        {"inject: required member missing",
         "inject",
         {"-p", "{\"ID\":708,\"HostName\":\"h\"}"},
         kIncomplete,
         1,
         {},
         0,
         true,
         "",
         ""},
        {"inject: Ethernet id without location",
         "inject",
         {"-p", document("678")},
         "zuvCli: Unable to send TEST EVENT as json string is incomplete.PhysicalLocation is "
         "missing.\n",
         1,
         {},
         0,
         true,
         "",
         ""},
        {"inject: Ethernet id with location",
         "inject",
         {"-p", document("678", ",\"PhysicalLocation\":\"" + kLocation + "\"")},
         kSent,
         0,
         {{256, document("678", ",\"PhysicalLocation\":\"" + kLocation + "\"")}},
         0,
         true,
         "",
         ""},
        {"inject: id without handler still sent",
         "inject",
         {"-p", document("12345")},
         kSent,
         0,
         {{256, document("12345")}},
         0,
         true,
         "",
         "ZUV_CLI: Packet/file content is not validated for eventID."},
        {"inject: longest document",
         "inject",
         {"-p", longDoc},
         kSent,
         0,
         {{256, longDoc}},
         0,
         true,
         "",
         ""},
        {"inject: document too big",
         "inject",
         {"-p", tooLongDoc},
         "zuvCli: Json Packet is too big to process.\n" + kFailed,
         1,
         {},
         0,
         true,
         "",
         ""},
        {"inject: file",
         "inject",
         {"-f", "{root}/tmp/event.json"},
         kSent,
         0,
         {{257, longDoc}},
         0,
         true,
         longDoc,
         ""},
        {"inject: file too big",
         "inject",
         {"-f", "{root}/tmp/event.json"},
         "zuvCli: Json File is too big to process.\n" + kFailed,
         1,
         {},
         0,
         true,
         tooLongDoc,
         ""},
        {"inject: missing file",
         "inject",
         {"--json-file", "{root}/tmp/none.json"},
         "zuvCli: Open of JSON input File {root}/tmp/none.json failed.\n" + kFailed,
         1,
         {},
         0,
         true,
         "",
         ""},
        // A reply other than "sent" is printed and ends the run with status 2, after
        // the remaining sends.
        {"inject: reply status 1",
         "inject",
         {"-p", doc708},
         kNotSent,
         2,
         {{256, doc708}},
         1,
         true,
         "",
         ""},
        {"inject: reply status 2",
         "inject",
         {"-p", doc708},
         kMissing,
         2,
         {{256, doc708}},
         2,
         true,
         "",
         ""},
        {"inject: reply status 7",
         "inject",
         {"-p", doc708},
         "",
         2,
         {{256, doc708}},
         7,
         true,
         "",
         ""},
        {"test: test event not delivered",
         "test",
         {"-t", "708"},
         kNotSent,
         2,
         {{258, "708"}},
         1,
         true,
         "",
         ""},
        {"inject: file not delivered, then the test event",
         "inject",
         {"-f", "{root}/tmp/event.json", "-t", "708"},
         kNotSent + kNotSent,
         2,
         {{257, doc708}, {258, "708"}},
         1,
         true,
         doc708,
         ""},
    };

    const std::string program = zuvtest::buildDir() + "/cli/zuvCli";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each row keeps files, logs and FIFOs of one run from influencing the
        // next.
        zuvtest::TestRoot root;
        // The mode reaches the program through CliMode in this file and not through an argument,
        // so it must be written before the command runs. Debug logging is switched on for the rows
        // that look for a log line.
        root.write("/etc/config/kvo/zuv/zuv.conf",
                   std::string("{\"CliMode\": \"") + c.mode +
                       "\", \"EnableDebugLog\": \"true\","
                       " \"ZUVLogLocation\": \"/var/log/zuv/zuv.log\","
                       " \"DebugLogLocation\": \"/var/log/zuv/zuv-debug.log\"}");
        root.mkdirs("/var/run");
        root.mkdirs("/opt/kvo/zuv/log");
        if (!c.file.empty())
            root.write("/tmp/event.json", c.file);
        // Replaces every occurrence of key, searching from the start again after each replacement.
        // The value must therefore not contain the key itself, or the loop would not end.
        auto expand = [](std::string text, const char* key, const std::string& value) {
            for (size_t at; (at = text.find(key)) != std::string::npos;)
                text.replace(at, strlen(key), value);
            return text;
        };

        std::string command = zuvHostRoot::shellQuote(program);
        // Each argument is quoted separately, so JSON text, the leading blank in " +708" and an
        // expanded root path all reach the program as single, unchanged arguments.
        for (const auto& a : c.args)
            command += " " + zuvHostRoot::shellQuote(expand(a, "{root}", root.path()));
        // Error output is merged into the captured text, so an expected output covers both
        // streams.
        command += " 2>&1";

        std::unique_ptr<zuvclitest::FakeServer> server;
        // The constructor creates the request FIFO before it returns, so the server has to be
        // built before the command starts.
        if (c.serverUp)
            server = std::make_unique<zuvclitest::FakeServer>(root, c.replyStatus);
        // No row expects -1, so a status that was never filled in cannot pass for a real one.
        int status = -1;
        std::string output = zuvtest::runCapture(command, &status);
        std::vector<zuvclitest::ReceivedPacket> packets;
        // The server stores a packet before it answers, so once a client that got its reply has
        // exited, its packets are already in the list. They are copied here because the next step
        // destroys the server.
        if (server)
            packets = server->packets();
        // Joins the server thread and removes the request FIFO while the row's root still exists,
        // which the server refers to until its destructor ends.
        server.reset();

        EXPECT_EQ(expand(expand(c.output, "{argv0}", program), "{root}", root.path()), output);
        EXPECT_EQ(c.exitStatus, status);
        // Must be an ASSERT: the loop below indexes c.packets by the number of packets received,
        // and a longer list would read past its end. A mismatch ends the whole test, not just this
        // row.
        ASSERT_EQ(c.packets.size(), packets.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            EXPECT_EQ(c.packets[i].code, packets[i].messageCode);
            EXPECT_EQ(c.packets[i].payload, packets[i].payload);
            // The length field counts the text alone, without a terminating NUL: "708" gives 3,
            // and "538 " followed by the location gives 20.
            EXPECT_EQ(c.packets[i].payload.size(), packets[i].payloadLength);
            EXPECT_EQ(9, packets[i].headerLength);
            EXPECT_GT(packets[i].clientPID, 0);
            // Even a three-character event id travels in a packet of the full fixed size.
            EXPECT_EQ(ZUV_PACKET_SIZE, packets[i].raw.size());
            // Zero after the text: header reserved bytes and the rest of the payload.
            EXPECT_EQ(std::string(4, '\0'), packets[i].raw.substr(13, 4));
            // The text starts at offset 17, so for "708" everything from offset 20 to the end of
            // the packet has to be zero. Leftover bytes from the client's buffer would show up
            // here.
            EXPECT_EQ(std::string(ZUV_PACKET_SIZE - 17 - packets[i].payload.size(), '\0'),
                      packets[i].raw.substr(17 + packets[i].payload.size()));
        }
        EXPECT_TRUE(replyPipesLeft(root).empty());
        if (!c.logLine.empty()) {
            EXPECT_NE(std::string::npos,
                      zuvtest::readFile(root.at("/var/log/zuv/zuv-debug.log")).find(c.logLine));
        }
    }
}

// In-process: the exchange and the document checks, with the fixed waits shortened.
class ZuvCliExchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        zuvtest::ProcessLog::get(); // the logger, before this test's root takes ZUV_ROOT
        root = std::make_unique<zuvtest::TestRoot>();
        root->mkdirs("/var/run");
        // The divisor is state of the whole process, not of the root, which is why TearDown has to
        // set it back to 1 for later tests.
        zuvTestHook::setWaitDivisor(1000);
    }
    void TearDown() override
    {
        zuvTestHook::setWaitDivisor(1);
        root.reset();
    }
    // Held by pointer so that SetUp can create it after the logger and TearDown can destroy it at
    // a chosen moment.
    std::unique_ptr<zuvtest::TestRoot> root;
};

// Goes through three ways to fail: a server that stays silent, a FIFO nobody reads, and an unknown
// kind of request. The first two return -1 and the third -2, so a caller can tell a failed
// exchange from a wrong argument.
TEST_F(ZuvCliExchange, FailsWhenTheDaemonNeverAnswersOrIsGone)
{
    {
        // The server takes the request but never replies: the wait for it is bounded.
        zuvclitest::FakeServer silent(*root, 0, false);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(-1, validateSendJsonContent(ZUV_CLI_TEST_EVENT, "708"));
        // Only an upper bound is checked, since the exact wait depends on the divisor and on how
        // busy the machine is.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // Exactly one packet shows that the client did receive no answer to a delivered request,
        // and that it did not send the request again while waiting.
        EXPECT_EQ(1u, silent.packets().size());
        EXPECT_TRUE(replyPipesLeft(*root).empty());
    }
    // A request FIFO left behind with nobody reading it.
    ASSERT_EQ(0, mkfifo(root->at("/var/run/kvozuv").c_str(), 0666));
    // The silent server removed its FIFO when its block ended, which is what lets the mkfifo above
    // succeed. The call has to return with an error here instead of blocking on a pipe without a
    // reader.
    EXPECT_EQ(-1, validateSendJsonContent(ZUV_CLI_TEST_EVENT, "708"));
    EXPECT_TRUE(replyPipesLeft(*root).empty());

    // An unknown kind is refused before anything is sent.
    EXPECT_EQ(-2, validateSendJsonContent(3, "708"));
}

// Both calls run in one process and so use the same PID and the same reply path. The second can
// only succeed if the FIFO is usable again after the first exchange has finished with it.
TEST_F(ZuvCliExchange, SecondExchangeOfARunCreatesTheReplyFifoAgain)
{
    zuvclitest::FakeServer server(*root, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, validateSendJsonContent(ZUV_CLI_TEST_EVENT, "708"));
    EXPECT_EQ(0, validateSendJsonContent(ZUV_CLI_JSON_TEXT, document("708").c_str()));
    EXPECT_EQ(kSent + kSent, testing::internal::GetCapturedStdout());
    EXPECT_EQ(2u, server.packets().size());
    // The name is kept without the root directory in front; the server puts the root before the
    // same path when it opens the FIFO to answer.
    EXPECT_EQ(std::string("/var/run/kvozuvcli") + std::to_string(getpid()), zuvserverResPipe);
}

// Feeds the parser wrong root types, unusable numbers, broken text and deep nesting. Since it runs
// inside the test process, a parser exception that escaped or an exit would show up as a failure
// of the test itself.
TEST(ZuvCliParse, OddDocumentsAreRefusedWithoutEndingTheClient)
{
    const struct {
        const char* what;
        std::string text;
        bool accepted;
        // Only the beginning is compared, because a parser's own error text may follow it. The
        // "not JSON" row fixes a little more, up to the line number of the error.
        std::string outputStart;
    } cases[] = {
        {"array of two", "[1, 2]", false, kInvalidFormat},
        {"string root", "\"text\"", false, kInvalidFormat},
        {"huge number", "1e999999", false, kInvalidFormat},
        {"not JSON", "nonsense", false, kInvalidFormat + "Error: * Line 1"},
        {"nesting past the reader's limit", std::string(3000, '[') + std::string(3000, ']'), false,
         kInvalidFormat},
        {"ID as text", document("\"708\""), false, kInvalidFormat},
        {"negative ID", document("-5"), false, kInvalidFormat},
        {"ID an object", document("{\"a\":1}"), false, kInvalidFormat},
        {"ID beyond int", document("4294967004"), true, ""},
        {"ID as a whole double", document("708.0"), true, ""},
        {"ID beyond 64 bits", document("1e30"), false, kInvalidFormat},
        {"storage id", document("538"), true, ""},
    };
    // The ID rows mark the border between accepted and refused: 4294967004 is beyond a 32-bit int
    // but fits 64 bits and passes, 708.0 passes as a whole number, and 1e30 exceeds 64 bits and is
    // refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        bool accepted = zuvCliParse(c.text);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.accepted, accepted);
        EXPECT_EQ(c.outputStart, output.substr(0, c.outputStart.size()));
        // The prefix comparison ignores whatever follows the prefix, so an accepted document needs
        // this second check of the complete output.
        if (c.accepted) {
            EXPECT_EQ("", output);
        }
    }
}

} // namespace
