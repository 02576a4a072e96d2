// The hive edited the way the program edits it (values set anew, values and keys
// added), on any text that parses: what is written reads back with the edits made,
// keeps every line it did not change byte for byte and in order, and is a fixed point.
// Input: one byte (the number of edits, and whether the text gets the format's first
// line), four bytes per edit (what, which key, which name, which data), then the text.
#include "fuzz/HiveShape.h"

#include "platform/system/registry/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<HiveKey*> Keys(HiveKey& root)
{
    std::vector<HiveKey*> keys;
    std::vector<HiveKey*> pending{&root};
    while (!pending.empty()) {
        HiveKey* key = pending.back();
        pending.pop_back();
        keys.push_back(key);
        for (auto& sub : key->subkeys)
            pending.push_back(sub.get());
    }
    return keys;
}

// Data of each type the program may set, chosen by one byte.
void SetData(HiveKey& key, const std::string& name, uint8_t pick)
{
    switch (pick % 4) {
    case 0: key.SetValue(name, REG_SZ, {'t', static_cast<BYTE>('a' + pick % 26), 0}); break;
    case 1: key.SetValue(name, REG_DWORD, {pick, 0, 0, 1}); break;
    case 2: key.SetValue(name, REG_BINARY, std::vector<BYTE>(pick % 60, pick)); break;
    default: key.SetValue(name, REG_MULTI_SZ, {'a', 0, 'b', 0, 0}); break;
    }
}

// The text's lines, each with its line end.
std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length < 1)
        return 0;
    size_t edits = data[0] % 16;
    if (length < 1 + 4 * edits)
        return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1 + 4 * edits, length - 1 - 4 * edits);
    if (data[0] & 0x10)
        text = "Windows Registry Editor Version 5.00\r\n\r\n" + text;
    if (text.compare(0, 2, "\xFF\xFE") == 0)
        return 0;  // UTF-16 texts are the parse target's; here lines are compared as bytes

    RegistryHive hive("HKEY_LOCAL_MACHINE");
    if (!hive.Parse(text))
        return 0;
    std::vector<HiveKey*> keys = Keys(hive.Root());
    for (size_t k = 0; k < edits; ++k) {
        const uint8_t* e = data + 1 + 4 * k;
        HiveKey& key = *keys[e[1] % keys.size()];
        switch (e[0] % 3) {
        case 0:
            if (!key.values.empty())
                SetData(key, key.values[e[2] % key.values.size()].name, e[3]);
            break;
        case 1: SetData(key, "new" + std::to_string(e[2]), e[3]); break;
        default: SetData(key.SubkeyOrNew("Key" + std::to_string(e[2])), "v", e[3]); break;
        }
    }
    std::string written = hive.Serialize();

    RegistryHive again("HKEY_LOCAL_MACHINE");
    if (!again.Parse(written))
        std::abort();  // what was written cannot be read back
    if (Shape(again.Root()) != Shape(hive.Root()))
        std::abort();  // the edits, or what was there, read back otherwise
    if (again.Serialize() != written)
        std::abort();  // writing is not a fixed point

    // The lines no edit touched, in order and byte for byte (the last without its line
    // end, which something written after it may add).
    // A byte order mark is the encoding's, not the first line's: it stays first.
    const std::string mark = "\xEF\xBB\xBF";
    if (text.compare(0, 3, mark) == 0) {
        if (written.compare(0, 3, mark) != 0)
            std::abort();
        text.erase(0, 3);
        written.erase(0, 3);
    }
    std::vector<bool> touched;
    std::vector<std::string> lines = LinesOf(text);
    touched.assign(lines.size(), false);
    for (HiveKey* key : keys)
        for (const HiveValue& v : key->values)
            if (v.changed && v.firstLine >= 0)
                for (int n = v.firstLine; n <= v.lastLine; ++n)
                    touched[static_cast<size_t>(n)] = true;
    size_t at = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        if (touched[n])
            continue;
        const std::string& line = lines[n];
        at = written.find(line, at);
        if (at == std::string::npos)
            std::abort();  // an untouched line was lost or changed
        at += line.size();
    }
    return 0;
}
