/*
 * Maps target paths onto the host root named by the environment and quotes text for the shell.
 * quoted() builds on both: it maps the path first and then quotes the result.
 */
#include "foundation/zuvHostRoot.h"

#include <cstdlib>

std::string zuvHostRoot::root()
{
    const char* r = std::getenv("ZUV_ROOT");
    return (r != nullptr) ? std::string(r) : std::string();
}

std::string zuvHostRoot::map(const std::string& path)
{
    std::string r = root();
    if (r.empty() || path.empty() || path[0] != '/')
        return path;
    // Trailing slashes go, as the path brings its own: root "/tmp/r/" with "/etc" gives
    // "/tmp/r/etc", and root "/" gives "/etc".
    while (!r.empty() && r.back() == '/')
        r.pop_back();
    return r + path;
}

std::string zuvHostRoot::shellQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    out += "'";
    return out;
}

std::string zuvHostRoot::quoted(const std::string& path)
{
    std::string mapped = map(path);
    bool plain = !mapped.empty();
    for (char c : mapped) {
        bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '.' || c == '_' || c == '-';
        if (!safe) {
            plain = false;
            break;
        }
    }
    if (plain && root().empty())
        return mapped;
    return shellQuote(mapped);
}
