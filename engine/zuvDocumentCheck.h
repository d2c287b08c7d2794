#pragma once

#include <string>

#include <json/json.h>

// The checks an event document from zuvCli passes before it goes to the TQV: the
// client applies them before it sends, and the request server again before it
// forwards, since anyone may write to the request FIFO.
enum class zuvDocumentVerdict {
    Accepted,             // the id has a handler type and the members that type needs
    AcceptedUnclassified, // the members are there; the id has no handler type
    InvalidFormat,        // not JSON, or not an object of more than one member
    Incomplete,           // one of the members every event carries is missing
    IdNotANumber,         // "ID" is not a non-negative number
    NoPhysicalLocation,   // an id of type 3 or 4 without "PhysicalLocation"
};

// Parses text with the JsonCpp reader's default settings. False when it does not
// parse, also when it is nested deeper than the reader allows (the reader throws
// there); root is then null and errors holds the reader's error text.
bool zuvParseDocument(const std::string& text, Json::Value& root, std::string& errors);

// Parses text as zuvParseDocument does and checks it. root receives
// the document (null when the text does not parse); errors the reader's error text,
// empty when the text parsed.
zuvDocumentVerdict zuvCheckEventDocument(const std::string& text, Json::Value& root,
                                         std::string& errors);

// True for the two verdicts that let a document through.
bool zuvDocumentAccepted(zuvDocumentVerdict verdict);

// A short English description of a verdict, for log lines.
const char* zuvDocumentVerdictText(zuvDocumentVerdict verdict);
