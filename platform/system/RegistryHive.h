#pragma once
// A hive in memory, and its text: the registry editor's export format. Written as
// "Windows Registry Editor Version 5.00" in UTF-8; read also as REGEDIT4 and as
// UTF-16LE with a byte-order mark. Key and value names compare without regard to
// case and keep the case they were created with. Value data are kept as the
// single-byte (ANSI) functions see them, whose code page is UTF-8: a version 5
// file's text is those bytes; a string value that is not valid UTF-8 is written
// in its hex form.
#include "platform/system/WinTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

struct HiveValue {
    std::string name;  // empty for the key's default value ("@")
    DWORD type;
    std::vector<BYTE> data;
};

// Values and subkeys keep their order; lookups by name go through an index, so a
// key with many values is read and changed in time linear in its size.
struct HiveKey {
    std::string name;
    std::vector<HiveValue> values;
    std::vector<std::unique_ptr<HiveKey>> subkeys;

    HiveKey* FindSubkey(const std::string& name) const;
    HiveKey& SubkeyOrNew(const std::string& name, bool* created = nullptr);
    void RemoveSubkey(const std::string& name);
    const HiveValue* FindValue(const std::string& name) const;
    // False when the value was there already with this type and data.
    bool SetValue(const std::string& name, DWORD type, std::vector<BYTE> data);
    void RemoveValue(const std::string& name);

private:
    std::unordered_map<std::string, size_t> m_valueAt;   // by case-folded name
    std::unordered_map<std::string, size_t> m_subkeyAt;
};

// A key path split at backslashes; empty parts are dropped.
std::vector<std::string> SplitKeyPath(const std::string& path);

class RegistryHive {
public:
    explicit RegistryHive(std::string rootName) { m_root.name = std::move(rootName); }

    HiveKey& Root() { return m_root; }
    const HiveKey& Root() const { return m_root; }
    // The key at the path below the root, or null.
    HiveKey* Find(const std::vector<std::string>& path);

    // Replaces the content with the parsed text; on failure the reason, and the
    // hive is left as it was.
    std::optional<std::string> Parse(const std::string& fileBytes);
    std::string Serialize() const;

private:
    HiveKey m_root;
};
