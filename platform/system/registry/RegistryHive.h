#pragma once
// A hive in memory together with the text it was read from, in the registry editor's
// export format ("Windows Registry Editor Version 5.00" in UTF-8; REGEDIT4 and UTF-16LE
// are read and kept too). Key and value names compare without regard to case and keep
// the case they were created with. Writing gives the text back with only the lines of
// what changed made anew: comments, blank lines, line ends, indentation, the order of
// sections and values and repeated sections stay as the operator left them. Parsing
// and writing take time linear in the text, and nothing recurses with the keys' depth.
#include "platform/system/Result.h"
#include "platform/system/registry/RegistryText.h"
#include "platform/system/WinTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// The deepest key a hive may hold below its root, as deep as any registry allows.
constexpr size_t MaxKeyDepth = 512;

struct HiveValue {
    std::string name;  // empty for the key's default value ("@")
    DWORD type;
    std::vector<BYTE> data;
    // The lines of its definition in effect in the text, first and last; -1 when it
    // was made since.
    int firstLine = -1;
    int lastLine = -1;
    // Where the blanks and comment after its data begin on its last line, kept when it is
    // written anew; -1 when there is no comment.
    int tailAt = -1;
    bool changed = false;  // set since the text was read: written anew
};

struct HiveKey {
    HiveKey() = default;
    HiveKey(const HiveKey&) = delete;
    HiveKey& operator=(const HiveKey&) = delete;
    // Its subkeys go one by one, never by recursion, however deep they are.
    ~HiveKey();

    std::string name;
    HiveKey* parent = nullptr;
    std::vector<HiveValue> values;
    std::vector<std::unique_ptr<HiveKey>> subkeys;
    // The last line of its last section in the text, after which a new value goes;
    // -1 when it has no section of its own.
    int sectionEnd = -1;
    bool created = false;  // made since the text was read

    HiveKey* FindSubkey(const std::string& name) const;
    // Made by the program: a new key is written at the end of the text.
    HiveKey& SubkeyOrNew(const std::string& name, bool* created = nullptr);
    const HiveValue* FindValue(const std::string& name) const;
    // Set by the program. False when the value was there already with this type and data.
    bool SetValue(const std::string& name, DWORD type, std::vector<BYTE> data);

    // What the text says: a key or value as read, and removals ("[-key]", "name"=-).
    HiveKey& DefinedSubkey(const std::string& name);
    void DefineValue(const std::string& name, DWORD type, std::vector<BYTE> data, int firstLine, int lastLine,
                     int tailAt);
    void RemoveSubkey(const std::string& name);
    void RemoveValue(const std::string& name);

    // The full path from the root, names joined with backslashes.
    std::string Path() const;

private:
    std::unordered_map<std::string, size_t> m_valueAt;   // by case-folded name
    std::unordered_map<std::string, size_t> m_subkeyAt;
};

// A key path split at backslashes; empty parts are dropped.
std::vector<std::string> SplitKeyPath(const std::string& path);

constexpr const char* Version5Header = "Windows Registry Editor Version 5.00";
constexpr const char* Version4Header = "REGEDIT4";

// The text a hive was read from, line by line, as the parser found it.
struct HiveText {
    struct Line {
        size_t begin;
        size_t length;     // without its line end
        size_t endLength;  // 2 for CR LF, 1 for LF, 0 for the last line without one
    };
    std::string text;  // in UTF-8
    std::vector<Line> lines;
    HiveEncoding encoding = HiveEncoding::Utf8;
    bool version4 = false;
    bool hasHeader = false;  // the text begins with the format's first line
    // Its last line is hex data that goes on after a backslash: what follows must first end it.
    bool endsInContinuation = false;
    std::string newline = "\n";  // the line end the text uses, for new lines
};

class RegistryHive {
public:
    explicit RegistryHive(std::string rootName);

    HiveKey& Root() { return *m_root; }
    const HiveKey& Root() const { return *m_root; }
    // The key at the path below the root, or null.
    HiveKey* Find(const std::vector<std::string>& path);

    // Replaces the content with the parsed text; on failure the hive is left as it was.
    Result<> Parse(const std::string& fileBytes);
    // The text read, with every change made since: the file's bytes, in its encoding.
    std::string Serialize() const;

private:
    std::unique_ptr<HiveKey> m_root;
    HiveText m_text;
};
