#pragma once

#include <string>

// Path of this client's reply FIFO, "/var/run/kvozuvcli" and the process id, filled
// when an exchange starts.
extern char zuvserverResPipe[50];

// What validateSendJsonContent sends.
enum ZUV_CLI_CONTENT_KIND {
    ZUV_CLI_JSON_FILE = 0,  // the argument names a file holding an event document
    ZUV_CLI_JSON_TEXT = 1,  // the argument is an event document
    ZUV_CLI_TEST_EVENT = 2, // the argument is "<event id>[ <physical location>]"
};

// Checks an event document before it is sent; prints why when it is refused.
bool zuvCliParse(std::string text);

// One request-and-reply exchange with the daemon; the reply's message is printed.
// 0: the daemon delivered it to the TQV; 1: the daemon answered that it did not (any
// status but 0); -1: not sent or no reply; -2: the document was refused by
// zuvCliParse, or the kind is unknown.
int validateSendJsonContent(int kind, const char* argument);

// Removes the reply FIFO when this process created it and it is still there.
void zuvCliRemoveReplyPipe();
