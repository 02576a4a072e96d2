#pragma once
// A hive's whole shape as text, for the fuzz targets to compare two hives: every key
// (its depth and name, parents before children) and every value's name, type and
// bytes, made in time linear in the hive's size however deep its keys go.
#include "platform/system/registry/RegistryHive.h"

#include <string>
#include <utility>
#include <vector>

inline std::string Shape(const HiveKey& root)
{
    std::string shape;
    std::vector<std::pair<const HiveKey*, size_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [key, depth] = pending.back();
        pending.pop_back();
        shape += std::to_string(depth) + "[" + key->name + "]\n";
        for (const HiveValue& v : key->values)
            shape += v.name + "\t" + std::to_string(v.type) + "\t" + std::string(v.data.begin(), v.data.end()) + "\n";
        for (auto it = key->subkeys.rbegin(); it != key->subkeys.rend(); ++it)
            pending.push_back({it->get(), depth + 1});
    }
    return shape;
}
