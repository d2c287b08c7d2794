/*
 * Decides whether an event document may go on to the TQV. zuvCheckEventDocument parses the text
 * through zuvParseDocument, then tests shape, required members and id in that order, so the first
 * failing test gives the verdict. The type that getEventType assigns to the id settles whether a
 * location is needed as well. Callers can reduce the verdict to yes or no, or to words for a log
 * line.
 */
#include "engine/zuvDocumentCheck.h"

#include <climits>
#include <exception>
#include <sstream>

#include "engine/zuvMsgInfra.h"

namespace {

// The document's "ID" as a non-negative integer; false when it is anything else.
bool readEventId(const Json::Value& id, unsigned long long& out)
{
    if (id.isUInt64()) {
        out = id.asLargestUInt();
        return true;
    }
    // A fractional id such as 356.7 gets here and is cut to 356. The upper bound is 2^64, since
    // casting a larger double is undefined; a negative value or NaN fails the comparison.
    if (id.isDouble()) {
        double d = id.asDouble();
        if (d >= 0.0 && d < 18446744073709551616.0) {
            out = static_cast<unsigned long long>(d);
            return true;
        }
    }
    return false;
}

} // namespace

bool zuvParseDocument(const std::string& text, Json::Value& root, std::string& errors)
{
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    root = Json::Value();
    errors.clear();
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, in, &root, &errors);
    } catch (const std::exception& e) {
        // The reader throws past its nesting limit instead of reporting an error.
        errors = e.what();
    }
    // A failed parse can leave part of the document in root; the caller gets null instead.
    if (!parsed)
        root = Json::Value();
    return parsed;
}

zuvDocumentVerdict zuvCheckEventDocument(const std::string& text, Json::Value& root,
                                         std::string& errors)
{
    if (!zuvParseDocument(text, root, errors))
        return zuvDocumentVerdict::InvalidFormat;
    errors.clear();
    // isMember below needs an object, so an array of two elements ends here.
    if (!root.isObject() || root.size() <= 1)
        return zuvDocumentVerdict::InvalidFormat;

    static const char* const kRequired[] = {"EventTime", "HostName",  "ID",    "IPv4Addresses",
                                            "OSType",    "OSVersion", "Source"};
    // Only presence counts: a member holding null passes this loop, though a null "ID" fails the
    // next test.
    for (const char* member : kRequired) {
        if (!root.isMember(member))
            return zuvDocumentVerdict::Incomplete;
    }

    unsigned long long id = 0;
    if (!readEventId(root["ID"], id))
        return zuvDocumentVerdict::IdNotANumber;
    // An id above INT_MAX would change its value in the cast to int. It gets -1 instead and falls
    // to the default case, so 2147483648 is accepted unclassified.
    int type =
        (id > static_cast<unsigned long long>(INT_MAX)) ? -1 : getEventType(static_cast<int>(id));
    switch (type) {
    case 1:
    case 2:
    case 5:
    case 6:
        return zuvDocumentVerdict::Accepted;
    case 3:
    case 4:
        return root.isMember("PhysicalLocation") ? zuvDocumentVerdict::Accepted
                                                 : zuvDocumentVerdict::NoPhysicalLocation;
    default:
        return zuvDocumentVerdict::AcceptedUnclassified;
    }
}

bool zuvDocumentAccepted(zuvDocumentVerdict verdict)
{
    return verdict == zuvDocumentVerdict::Accepted ||
           verdict == zuvDocumentVerdict::AcceptedUnclassified;
}

const char* zuvDocumentVerdictText(zuvDocumentVerdict verdict)
{
    switch (verdict) {
    case zuvDocumentVerdict::Accepted:
        return "accepted";
    case zuvDocumentVerdict::AcceptedUnclassified:
        return "accepted without a handler type for its id";
    case zuvDocumentVerdict::InvalidFormat:
        return "not a JSON object of more than one member";
    case zuvDocumentVerdict::Incomplete:
        return "a required member is missing";
    case zuvDocumentVerdict::IdNotANumber:
        return "\"ID\" is not a non-negative number";
    case zuvDocumentVerdict::NoPhysicalLocation:
        return "\"PhysicalLocation\" is missing";
    }
    // Reached only by a value outside the enumeration.
    return "unknown";
}
