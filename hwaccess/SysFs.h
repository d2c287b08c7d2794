#pragma once

// An in-memory snapshot of one sysfs directory tree and the questions asked of it.
// Paths are target paths; the file system is reached through the host root.

#include <sys/stat.h>

#include <list>
#include <string>
#include <vector>

// One entry of the tree: a directory, an attribute file or a symbolic link.
class SysFsElement {
public:
    SysFsElement();
    // lstat of the path (the link itself); all zero when that fails.
    SysFsElement(const std::string& name, const std::string& path);
    SysFsElement(const SysFsElement& other) = default;
    SysFsElement& operator=(const SysFsElement& other) = default;
    virtual ~SysFsElement();

    virtual std::string getName() const;
    virtual std::string getPath() const;
    // Text a listing puts between name and value.
    virtual std::string getValueSeparator() const;
    virtual std::string getValue() const;

    struct stat64 getStat() const;
    // "[" + type (d, l or -) + nine permission characters + "]".
    std::string getPermissions() const;

protected:
    std::string name;
    std::string path;
    struct stat64 stat;
};

// A file and its text, cleaned.
class SysFsAttrib : public SysFsElement {
public:
    SysFsAttrib();
    SysFsAttrib(const std::string& name, const std::string& path);
    SysFsAttrib(const SysFsAttrib& other) = default;

    std::string getValueSeparator() const override;
    std::string getValue() const override;

private:
    std::string value;
};

// A symbolic link and its target (at most 254 characters).
class SysFsLink : public SysFsElement {
public:
    SysFsLink();
    SysFsLink(const std::string& name, const std::string& path);
    SysFsLink(const SysFsLink& other) = default;

    std::string getValueSeparator() const override;
    std::string getValue() const override;

private:
    std::string target;
};

class SysFsDirectory : public SysFsElement {
public:
    SysFsDirectory();
    SysFsDirectory(const std::string& name, const std::string& path);
    SysFsDirectory(const SysFsDirectory& other) = default;
};

// A node of the tree: owns its element and its children.
class SysFsTreeElement {
public:
    SysFsTreeElement();
    explicit SysFsTreeElement(SysFsElement* element);
    ~SysFsTreeElement();
    SysFsTreeElement(const SysFsTreeElement&) = delete;
    SysFsTreeElement& operator=(const SysFsTreeElement&) = delete;

    void setElement(SysFsElement* element);
    SysFsElement* getElement() const;
    void addChildtoBack(SysFsTreeElement* child);
    const std::list<SysFsTreeElement*>& getChildren() const;

private:
    std::list<SysFsTreeElement*> children;
    SysFsElement* element;
};

class SysFs {
public:
    SysFs();
    ~SysFs();
    SysFs(const SysFs&) = delete;
    SysFs& operator=(const SysFs&) = delete;

    // Drops the tree and takes a snapshot of path; links are recorded, not followed.
    void synchronize(const std::string& path);
    void deleteAll();

    bool exists(const std::string& name);
    // An empty value matches any.
    bool exists(const std::string& name, const std::string& value);
    // A "class" attribute of "0x%04x00".
    bool existsDeviceClass(unsigned int classCode);
    // Paths of the entries named name with that value ("notset": any value), depth first.
    std::list<std::string> getPaths(const std::string& name, const std::string& value);
    bool existsPath(const std::string& path);
    // The value behind path, following the snapshot's links; "" when none.
    std::string getValue(const std::string& path);
    // Adds the names in the directory to the front of names, ascending; the listing's
    // count ("." and ".." included), 0 for a link, -1 when it cannot be listed.
    int dirList(const std::string& path, std::vector<std::string>& names);
    // Walks the tree and raises maxDepth to the deepest level (the root is 0).
    void toCout(bool withValues, bool withPermissions, int depth);
    void stats();

    const SysFsTreeElement* getRoot() const { return root; }
    int getMaxDepth() const { return maxDepth; }

private:
    // Appends the entries of the directory at path to node, recursively.
    void _synchronize(const std::string& path, SysFsTreeElement* node);
    // The entries of one directory in ascending order: none for a link, a debug file
    // system or a path that cannot be listed. The caller owns them.
    void _traversDir(const std::string& path, std::vector<SysFsElement*>& list);
    // Value behind tokens[index...] below node; hops counts the links followed.
    std::string _getValue(const SysFsTreeElement* node, const std::vector<std::string>& tokens,
                          size_t index, int hops);
    std::string resolve(const std::string& path, int hops);

    SysFsTreeElement* root;
    int maxDepth;
};
