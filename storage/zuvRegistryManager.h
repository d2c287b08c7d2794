#pragma once

#include <algorithm>
#include <vector>

// Process-wide registry of storage controller factories. Entries are registered by
// static initialisers while the library loads and only read afterwards, so the list
// has no lock. It holds plain pointers and owns nothing.
template <typename Entry> class zuvRegistryManager {
public:
    // Registers the entry once: equal entries are removed, then it is appended.
    explicit zuvRegistryManager(Entry entry)
    {
        std::vector<Entry>& list = _registryList();
        list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        list.push_back(entry);
    }

    static std::vector<Entry>& _registryList()
    {
        static std::vector<Entry> registryList;
        return registryList;
    }
};
