#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/zuvCli.h"
#include "engine/zuvMsgInfra.h"
#include "foundation/zuvConfig.h"

namespace {

constexpr size_t kLocationLength = 16;

const char* const kTestUsage = " [-t|--test-event eventid] [-h]";
const char* const kInjectUsage =
    " [-t|--test-event eventid] [-l|--physical-location physicallocation] [-p|--json-packet "
    "jsonpacket] [-f|--json-file jsonfilename] [-h]";
const char* const kInjectHelp =
    " [-t|--test-event eventid] [-l|--physical-location  physicallocation] [-p|--json-packet "
    "jsonpacket] [-f|--json-file jsonfilename] [-h]";

const struct option kLongOptions[] = {
    {"test-event", required_argument, nullptr, 't'},
    {"physical-location", required_argument, nullptr, 'l'},
    {"json-packet", required_argument, nullptr, 'p'},
    {"json-file", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool acceptedInMode(int letter, bool inject)
{
    switch (letter) {
    case 't':
    case 'h':
        return true;
    case 'l':
    case 'p':
    case 'f':
        return inject;
    default:
        return false;
    }
}

// Exit status when the daemon answered that something did not reach the TQV.
constexpr int kNotDelivered = 2;
// Set when a reply said so; the run goes on with the remaining sends.
bool g_notDelivered = false;

[[noreturn]] void finish(int status)
{
    zuvCliRemoveReplyPipe();
    exit(status);
}

[[noreturn]] void failed()
{
    printf("ZUV CLI failed. Please check log for details.\n");
    finish(1);
}

// One exchange; -2 (refused by the document checks) has printed why. -p and -f
// send at once, -t after the options.
void send(int kind, const char* argument)
{
    int result = validateSendJsonContent(kind, argument);
    if (result == -1)
        failed();
    if (result == -2)
        finish(1);
    if (result == 1)
        g_notDelivered = true;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = zuvConfig::getInstance()->getTestEventSettings();
    const bool inject = strcasecmp(mode.c_str(), "inject") == 0;
    const char* program = argc > 0 ? argv[0] : "zuvCli";

    if (argc < 2) {
        printf("%s%s\n", program, inject ? kInjectUsage : kTestUsage);
        return 0;
    }

    bool testEventSeen = false;
    int eventId = 0;
    // The location of the last valid -l after the last -t.
    std::string location;

    opterr = 0;
    const char* shortOptions = inject ? ":hvt:p:f:l:" : ":hvt:";
    int letter;
    while ((letter = getopt_long(argc, argv, shortOptions, kLongOptions, nullptr)) != -1) {
        if (letter != ':' && letter != '?' && !acceptedInMode(letter, inject)) {
            // A long form of an option this mode does not have.
            printf(" option %c is invalid: ignored\n", letter);
            finish(0);
        }
        switch (letter) {
        case 't':
            eventId = zuvParseEventId(optarg);
            location.clear();
            testEventSeen = true;
            if (!inject && eventId != 708) {
                printf("Please provide valid EVENTID to zuvCli.\n");
                finish(0);
            }
            break;
        case 'l':
            if (!testEventSeen) {
                printf("zuvCli: option '-l' should follow option '-t'.\n");
                finish(0);
            }
            if (strlen(optarg) != kLocationLength) {
                printf("zuvCli: invalid Physical Location. \n");
                printf("zuvCli: Physical Location should be 16 chars. \n");
                finish(0);
            }
            location = optarg; // a repeated -l replaces the location
            break;
        case 'p':
            send(ZUV_CLI_JSON_TEXT, optarg);
            break;
        case 'f':
            send(ZUV_CLI_JSON_FILE, optarg);
            break;
        case 'h':
            printf("%s%s\n", program, inject ? kInjectHelp : kTestUsage);
            break;
        case ':':
            if (acceptedInMode(optopt, inject))
                printf(" option %c requires an argument\n", optopt);
            else
                printf(" option %c is invalid: ignored\n", optopt);
            finish(0);
        default: // '?', 'v'
            if (letter == '?' && optopt == 0)
                printf(" option %s is invalid: ignored\n", argv[optind - 1]);
            else
                printf(" option %c is invalid: ignored\n", letter == '?' ? optopt : letter);
            finish(0);
        }
    }

    if (testEventSeen) {
        int type = getEventType(eventId);
        if (type < 1 || type > 6) {
            printf("zuvCli: Please enter valid eventID.\n");
        } else {
            // The id that was checked, as plain decimal text: the daemon reads the same id.
            std::string request = std::to_string(eventId);
            if (!location.empty())
                request += " " + location;
            send(ZUV_CLI_TEST_EVENT, request.c_str());
        }
    }
    finish(g_notDelivered ? kNotDelivered : 0);
}
