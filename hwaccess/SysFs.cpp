/*
 * Takes a snapshot of a directory tree in memory and answers queries about names, values and paths
 * from it. synchronize must run first: it drops the old tree, then lists directories recursively,
 * and each entry reads its own value or link target as it is created. Queries split paths into
 * components and walk the nodes by name. Value lookups also follow links met on the way, asking
 * the live file system whether an element is a link. Paths stay as the caller wrote them and are
 * mapped through zuvHostRoot just before a system call.
 */
#include "hwaccess/SysFs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>

#include "foundation/zuvHostRoot.h"

namespace {

// One read takes at most this many bytes; the rest of a longer attribute is dropped.
constexpr size_t kAttribMax = 4096;
constexpr size_t kLinkMax = 254;
// As many links as the kernel follows in one path lookup; more means a loop.
constexpr int kMaxLinkHops = 40;

// lstat describes a link itself rather than its target, which the link tests here depend on.
bool lstat_path(const std::string& path, struct stat64* st)
{
    return lstat64(zuvHostRoot::map(path).c_str(), st) == 0;
}

bool is_link(const std::string& path)
{
    struct stat64 st;
    return lstat_path(path, &st) && S_ISLNK(st.st_mode);
}

std::string read_link(const std::string& path)
{
    char buf[kLinkMax];
    ssize_t n = readlink(zuvHostRoot::map(path).c_str(), buf, sizeof(buf));
    // readlink adds no terminating zero, so the string is built from the returned length. Failure
    // gives an empty string.
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// Each blank or line feed goes; one blank stands in its place when a next character
// exists and is not a blank.
std::string clean_text(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        char c = raw[i];
        if (c != ' ' && c != '\n')
            out += c;
        else if (i + 1 < raw.size() && raw[i + 1] != ' ')
            out += ' ';
    }
    return out;
}

std::string read_attrib(const std::string& path)
{
    // Debug entries are refused before the open, so they read as empty without being touched.
    if (path.find("/kernel/debug") != std::string::npos)
        return "";
    // O_NONBLOCK keeps an attribute that has no data ready from stalling the whole scan where its
    // driver honours the flag.
    int fd = open(zuvHostRoot::map(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return "";
    char buf[kAttribMax];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof(buf));
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0)
        return "";
    // The text ends at the first zero byte, or at the bytes read if there is none.
    return clean_text(std::string(buf, strnlen(buf, (size_t)n)));
}

// Splits at slashes and drops empty parts, so "/sys//bus/" and "sys/bus" both give "sys", "bus".
std::vector<std::string> tokens(const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// Compares whole components, so "/sys/bus" is no prefix of "/sys/bus2". An empty prefix, as from
// the path "/", matches everything.
bool has_prefix(const std::vector<std::string>& parts, const std::vector<std::string>& prefix)
{
    if (parts.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (parts[i] != prefix[i])
            return false;
    return true;
}

// Joins the half-open range from..to without a leading slash; an empty range gives an empty
// string.
std::string join(const std::vector<std::string>& parts, size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; i++) {
        if (!out.empty())
            out += '/';
        out += parts[i];
    }
    return out;
}

const SysFsTreeElement* child_named(const SysFsTreeElement* node, const std::string& name)
{
    for (const SysFsTreeElement* c : node->getChildren())
        if (c->getElement() && c->getElement()->getName() == name)
            return c;
    return nullptr;
}

// Visits a node before its children, in list order; the start node has the level passed in.
void walk(const SysFsTreeElement* node, int level,
          const std::function<void(const SysFsTreeElement*, int)>& visit)
{
    visit(node, level);
    for (const SysFsTreeElement* c : node->getChildren())
        walk(c, level + 1, visit);
}

} // namespace

SysFsElement::SysFsElement()
{
    memset(&stat, 0, sizeof(stat));
}

SysFsElement::SysFsElement(const std::string& elementName, const std::string& elementPath)
    : name(elementName), path(elementPath)
{
    // A failed lstat leaves an all-zero stat, which getPermissions shows as "[----------]".
    if (!lstat_path(path, &stat))
        memset(&stat, 0, sizeof(stat));
}

SysFsElement::~SysFsElement() = default;

std::string SysFsElement::getName() const
{
    return name;
}

std::string SysFsElement::getPath() const
{
    return path;
}

std::string SysFsElement::getValueSeparator() const
{
    return "";
}

std::string SysFsElement::getValue() const
{
    return "";
}

struct stat64 SysFsElement::getStat() const
{
    return stat;
}

std::string SysFsElement::getPermissions() const
{
    mode_t m = stat.st_mode;
    std::string out = "[";
    out += S_ISDIR(m) ? 'd' : S_ISLNK(m) ? 'l' : '-';
    const mode_t bits[9] = {S_IRUSR, S_IWUSR, S_IXUSR, S_IRGRP, S_IWGRP,
                            S_IXGRP, S_IROTH, S_IWOTH, S_IXOTH};
    // Bits run in user, group, other order, so i % 3 picks the letter: mode 0755 on a directory
    // gives "[drwxr-xr-x]".
    for (int i = 0; i < 9; i++)
        out += (m & bits[i]) ? "rwx"[i % 3] : '-';
    return out + "]";
}

SysFsAttrib::SysFsAttrib() = default;

// The value is read once, here; later changes in the file show up after the next synchronize.
SysFsAttrib::SysFsAttrib(const std::string& elementName, const std::string& elementPath)
    : SysFsElement(elementName, elementPath), value(read_attrib(elementPath))
{
}

std::string SysFsAttrib::getValueSeparator() const
{
    return " = ";
}

std::string SysFsAttrib::getValue() const
{
    return value;
}

SysFsLink::SysFsLink() = default;

// Stores the target as written in the link, so it may be relative to the link's directory.
SysFsLink::SysFsLink(const std::string& elementName, const std::string& elementPath)
    : SysFsElement(elementName, elementPath), target(read_link(elementPath))
{
}

std::string SysFsLink::getValueSeparator() const
{
    return " -> ";
}

std::string SysFsLink::getValue() const
{
    return target;
}

SysFsDirectory::SysFsDirectory() = default;

SysFsDirectory::SysFsDirectory(const std::string& elementName, const std::string& elementPath)
    : SysFsElement(elementName, elementPath)
{
}

SysFsTreeElement::SysFsTreeElement() : element(nullptr) {}

SysFsTreeElement::SysFsTreeElement(SysFsElement* owned) : element(owned) {}

// A node owns its element and its children, so deleting the root frees the whole tree. An element
// or child must therefore not sit under two nodes.
SysFsTreeElement::~SysFsTreeElement()
{
    delete element;
    for (SysFsTreeElement* c : children)
        delete c;
}

// Takes ownership but does not delete an earlier element, so call it on a node that has none, as
// synchronize does with its fresh root.
void SysFsTreeElement::setElement(SysFsElement* owned)
{
    element = owned;
}

SysFsElement* SysFsTreeElement::getElement() const
{
    return element;
}

void SysFsTreeElement::addChildtoBack(SysFsTreeElement* child)
{
    children.push_back(child);
}

const std::list<SysFsTreeElement*>& SysFsTreeElement::getChildren() const
{
    return children;
}

SysFs::SysFs() : root(new SysFsTreeElement()), maxDepth(0) {}

SysFs::~SysFs()
{
    delete root;
}

// An empty root replaces the old one at once, so walks need no null check on root; its element
// stays null until synchronize, which is why queries test for that. Pointers into the old tree
// become invalid.
void SysFs::deleteAll()
{
    delete root;
    root = new SysFsTreeElement();
    maxDepth = 0;
}

void SysFs::synchronize(const std::string& path)
{
    deleteAll();
    root->setElement(new SysFsDirectory(path, path));
    _synchronize(path, root);
}

void SysFs::_traversDir(const std::string& path, std::vector<SysFsElement*>& list)
{
    // Links are recorded by their parent but not entered. Sysfs links can point back up the tree,
    // and following them would make the recursion endless.
    if (is_link(path) || path.find("/sys/kernel/debug") != std::string::npos)
        return;
    struct dirent** entries = nullptr;
    // alphasort fixes the order of children, and with it the order of paths from getPaths. On a
    // regular file scandir fails, which ends the recursion there.
    int n = scandir(zuvHostRoot::map(path).c_str(), &entries, nullptr, alphasort);
    if (n < 0)
        return;
    for (int i = 0; i < n; i++) {
        std::string entryName = entries[i]->d_name;
        free(entries[i]);
        if (entryName == "." || entryName == "..")
            continue;
        std::string full = path + "/" + entryName;
        struct stat64 st;
        // An entry that vanished between listing and lstat is skipped.
        if (!lstat_path(full, &st))
            continue;
        // Links must be tested first: their type bits are 0xA000, which also contain the 0x8000
        // tested next.
        if (S_ISLNK(st.st_mode))
            list.push_back(new SysFsLink(entryName, full));
        else if (st.st_mode & 0x8000)
            list.push_back(new SysFsAttrib(entryName, full));
        else if (st.st_mode & 0x4000)
            list.push_back(new SysFsDirectory(entryName, full));
    }
    free(entries);
}

void SysFs::_synchronize(const std::string& path, SysFsTreeElement* node)
{
    std::vector<SysFsElement*> list;
    _traversDir(path, list);
    for (SysFsElement* e : list) {
        // The new node takes over the element from the list, so the list must not free it.
        SysFsTreeElement* child = new SysFsTreeElement(e);
        node->addChildtoBack(child);
        _synchronize(e->getPath(), child);
    }
}

bool SysFs::exists(const std::string& entryName)
{
    return exists(entryName, "");
}

bool SysFs::exists(const std::string& entryName, const std::string& entryValue)
{
    // An empty name matches nothing, whereas an empty value below means any value.
    if (entryName.empty())
        return false;
    bool found = false;
    // walk cannot stop early; once found is set, the remaining visits just skip the comparison.
    walk(root, 0, [&](const SysFsTreeElement* n, int) {
        const SysFsElement* e = n->getElement();
        if (!found && e && e->getName() == entryName &&
            (entryValue.empty() || e->getValue() == entryValue))
            found = true;
    });
    return found;
}

bool SysFs::existsDeviceClass(unsigned int classCode)
{
    char text[32];
    // The last two digits are fixed at 00: class code 0x0106 looks for "0x010600" and does not
    // match "0x010601".
    snprintf(text, sizeof(text), "0x%04x00", classCode);
    return exists("class", text);
}

// The value "notset" matches any value; an empty one matches just elements whose value is empty.
std::list<std::string> SysFs::getPaths(const std::string& entryName, const std::string& entryValue)
{
    std::list<std::string> paths;
    std::function<void(const SysFsTreeElement*)> visit = [&](const SysFsTreeElement* n) {
        const SysFsElement* e = n->getElement();
        if (e && e->getName() == entryName &&
            (entryValue == "notset" || e->getValue() == entryValue)) {
            paths.push_back(e->getPath());
            // A match ends the search below that node, so nested elements of the same name are not
            // listed.
            return;
        }
        for (const SysFsTreeElement* c : n->getChildren())
            visit(c);
    };
    visit(root);
    return paths;
}

// Follows no links: a link node has no children, so a path through one is not found. The root's
// own path counts as existing.
bool SysFs::existsPath(const std::string& query)
{
    if (query.empty() || !root->getElement())
        return false;
    std::vector<std::string> parts = tokens(query);
    std::vector<std::string> rootParts = tokens(root->getElement()->getPath());
    if (!has_prefix(parts, rootParts))
        return false;
    const SysFsTreeElement* node = root;
    for (size_t i = rootParts.size(); i < parts.size(); i++) {
        node = child_named(node, parts[i]);
        if (!node)
            return false;
    }
    return true;
}

std::string SysFs::getValue(const std::string& query)
{
    return resolve(query, 0);
}

// Empty means not found, outside the snapshot's root, or an empty value. Results from a nested
// call are already absolute, so the caller's pass leaves them alone.
std::string SysFs::resolve(const std::string& query, int hops)
{
    if (!root->getElement())
        return "";
    std::vector<std::string> parts = tokens(query);
    std::vector<std::string> rootParts = tokens(root->getElement()->getPath());
    if (!has_prefix(parts, rootParts))
        return "";
    std::string result = _getValue(root, parts, rootParts.size(), hops);
    if (result != ".." && result.compare(0, 3, "../") != 0)
        return result;
    // A relative link target becomes absolute against the query's directory.
    std::vector<std::string> resultParts = tokens(result);
    size_t ups = 0;
    while (ups < resultParts.size() && resultParts[ups] == "..")
        ups++;
    // The last component and one more per ".." go. For "/sys/class/net/eth0" with target
    // "../../devices/x", ups is 2 and keep is 4 - 1 - 2 = 1, giving "/sys/devices/x". The size
    // test stops the unsigned subtraction from wrapping.
    size_t keep = parts.size() > 1 + ups ? parts.size() - 1 - ups : 0;
    std::string head = join(parts, 0, keep);
    std::string tail = join(resultParts, ups, resultParts.size());
    if (!head.empty() && !tail.empty())
        head += '/';
    return "/" + head + tail;
}

std::string SysFs::_getValue(const SysFsTreeElement* node, const std::vector<std::string>& parts,
                             size_t index, int hops)
{
    for (; index < parts.size(); index++) {
        const SysFsTreeElement* child = child_named(node, parts[index]);
        if (!child)
            return "";
        const SysFsElement* e = child->getElement();
        // A link is followed here only when components remain after it; a link in last place is
        // answered with its target below.
        if (index + 1 < parts.size() && is_link(e->getPath())) {
            if (hops >= kMaxLinkHops)
                return "";
            std::vector<std::string> dir = tokens(e->getPath());
            if (!dir.empty())
                dir.pop_back();
            std::string target = e->getValue();
            size_t up;
            // Each "../" removes one directory: link "/sys/class/net/eth0" to "../../devices/x"
            // turns a query for its "address" into "/sys/devices/x/address".
            while ((up = target.find("../")) != std::string::npos) {
                target = target.substr(up + 3);
                if (!dir.empty())
                    dir.pop_back();
            }
            std::string next = "/" + join(dir, 0, dir.size()) + "/" + target;
            for (size_t i = index + 1; i < parts.size(); i++)
                next += "/" + parts[i];
            // The new path starts again from the root, as the target may lie in another branch;
            // hops carries the loop limit along.
            return resolve(next, hops + 1);
        }
        node = child;
    }
    const SysFsElement* e = node->getElement();
    if (!e)
        return "";
    // A final link is read afresh from the file system, not from the stored target.
    if (is_link(e->getPath()))
        return read_link(e->getPath());
    return e->getValue();
}

int SysFs::dirList(const std::string& dirPath, std::vector<std::string>& names)
{
    std::string p = (!dirPath.empty() && dirPath[0] == '/') ? dirPath : "/" + dirPath;
    // A link gives 0 and leaves names untouched, as does the -1 for a failed listing.
    if (is_link(p))
        return 0;
    struct dirent** entries = nullptr;
    int n = scandir(zuvHostRoot::map(p).c_str(), &entries, nullptr, alphasort);
    if (n < 0)
        return -1;
    std::vector<std::string> listed;
    for (int i = 0; i < n; i++) {
        if (strcmp(entries[i]->d_name, ".") != 0 && strcmp(entries[i]->d_name, "..") != 0)
            listed.push_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    // New names go in front of what the vector already held.
    names.insert(names.begin(), listed.begin(), listed.end());
    // This count includes "." and "..", which are left out of names.
    return n;
}

void SysFs::toCout(bool, bool, int)
{
    // The root is level 0, so a root with nothing but files below it gives a depth of 1.
    walk(root, 0, [&](const SysFsTreeElement*, int level) {
        if (level > maxDepth)
            maxDepth = level;
    });
}

void SysFs::stats() {}
