#include "hwaccess/SysFs.h"

#include <string.h>

SysFsElement::SysFsElement() { memset(&stat, 0, sizeof(stat)); }
SysFsElement::SysFsElement(const std::string& name_, const std::string& path_) : name(name_), path(path_) { memset(&stat, 0, sizeof(stat)); }
SysFsElement::~SysFsElement() = default;
std::string SysFsElement::getName() const { return name; }
std::string SysFsElement::getPath() const { return path; }
std::string SysFsElement::getValueSeparator() const { return ""; }
std::string SysFsElement::getValue() const { return ""; }
struct stat64 SysFsElement::getStat() const { return stat; }
std::string SysFsElement::getPermissions() const { return "[----------]"; }
SysFsAttrib::SysFsAttrib() = default;
SysFsAttrib::SysFsAttrib(const std::string& n, const std::string& p) : SysFsElement(n, p) {}
std::string SysFsAttrib::getValueSeparator() const { return " = "; }
std::string SysFsAttrib::getValue() const { return value; }
SysFsLink::SysFsLink() = default;
SysFsLink::SysFsLink(const std::string& n, const std::string& p) : SysFsElement(n, p) {}
std::string SysFsLink::getValueSeparator() const { return " -> "; }
std::string SysFsLink::getValue() const { return target; }
SysFsDirectory::SysFsDirectory() = default;
SysFsDirectory::SysFsDirectory(const std::string& n, const std::string& p) : SysFsElement(n, p) {}
SysFsTreeElement::SysFsTreeElement() : element(nullptr) {}
SysFsTreeElement::SysFsTreeElement(SysFsElement* e) : element(e) {}
SysFsTreeElement::~SysFsTreeElement() { delete element; for (auto* c : children) delete c; }
void SysFsTreeElement::setElement(SysFsElement* e) { element = e; }
SysFsElement* SysFsTreeElement::getElement() const { return element; }
void SysFsTreeElement::addChildtoBack(SysFsTreeElement* c) { children.push_back(c); }
const std::list<SysFsTreeElement*>& SysFsTreeElement::getChildren() const { return children; }
SysFs::SysFs() : root(new SysFsTreeElement()), maxDepth(0) {}
SysFs::~SysFs() { delete root; }
void SysFs::synchronize(const std::string&) {}
void SysFs::deleteAll() { delete root; root = new SysFsTreeElement(); maxDepth = 0; }
bool SysFs::exists(const std::string&) { return false; }
bool SysFs::exists(const std::string&, const std::string&) { return false; }
bool SysFs::existsDeviceClass(unsigned int) { return false; }
std::list<std::string> SysFs::getPaths(const std::string&, const std::string&) { return {}; }
bool SysFs::existsPath(const std::string&) { return false; }
std::string SysFs::getValue(const std::string&) { return ""; }
int SysFs::dirList(const std::string&, std::vector<std::string>&) { return -1; }
void SysFs::toCout(bool, bool, int) {}
void SysFs::stats() {}
