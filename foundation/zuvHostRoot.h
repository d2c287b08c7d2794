#pragma once

#include <string>

// Maps the absolute paths the system touches onto a host root.
//
// With ZUV_ROOT unset or empty every path is exactly the target's. With it set,
// "/etc/config/kvo/zuv/zuv.conf" becomes "$ZUV_ROOT/etc/config/kvo/zuv/zuv.conf".
// Call map() only where the path reaches the system (open, stat, mkfifo, ...) and
// quoted() where it is written into a shell command line; paths that are stored,
// returned or logged stay target-shaped.
class zuvHostRoot {
public:
    // $ZUV_ROOT + path for an absolute path; the path itself otherwise.
    static std::string map(const std::string& path);
    // map(path) single-quoted for a shell command line. Without a root and for a
    // path of only safe characters the result is the path unchanged.
    static std::string quoted(const std::string& path);
    // The root itself, empty when none is set.
    static std::string root();
    // Single-quotes any text for a shell command line ('...' with ' as '\'').
    static std::string shellQuote(const std::string& text);
};
