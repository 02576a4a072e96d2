/*
 * Turns the text of a registry export into a tree of keys and values, and back. Parse decodes the
 * bytes to UTF-8, joins continued lines and applies them one by one to a fresh tree, which
 * replaces the held one only on success; Serialize walks the tree and writes version 5 text for
 * Parse to read. Subkeys and values sit in vectors that keep their order, each with an index from
 * folded name to position, so adding or removing an item must keep the two in step. String values
 * are UTF-8 in memory and UTF-16LE in version 5 hex data.
 */
#include "platform/system/RegistryHive.h"

#include "platform/system/Registry.h"
#include "platform/system/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <strings.h>

namespace {

// Parse compares the whole line with these, and Serialize writes the first, so the two share one
// spelling.
constexpr const char* Version5Header = "Windows Registry Editor Version 5.00";
constexpr const char* Version4Header = "REGEDIT4";

// Names compare as the C locale's strcasecmp does: ASCII letters without case.
std::string Folded(const std::string& name)
{
    // The result is only a key for the indexes; the item itself keeps the spelling it was made
    // with. Bytes outside A to Z, those of multi-byte UTF-8 characters among them, pass unchanged.
    std::string folded = name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool SameName(const std::string& a, const std::string& b)
{
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// --- Text encodings -----------------------------------------------------------

void AppendUtf8(std::string& out, unsigned codePoint)
{
    // The ranges give one to four bytes: six bits go in each continuation byte and the rest in the
    // lead byte. U+00E9 takes the second branch and becomes C3 A9.
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// A UTF-16LE file (after its byte-order mark) as UTF-8.
std::string Utf16LeToUtf8(const std::string& bytes, size_t from)
{
    std::string out;
    // Steps by whole 16-bit units, so an odd byte at the end of the file is ignored.
    for (size_t k = from; k + 1 < bytes.size(); k += 2) {
        unsigned unit = static_cast<BYTE>(bytes[k]) | (static_cast<BYTE>(bytes[k + 1]) << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && k + 3 < bytes.size()) {
            unsigned low = static_cast<BYTE>(bytes[k + 2]) | (static_cast<BYTE>(bytes[k + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                // A high and a low surrogate make one character: D83D DE00 gives 0x10000 + 0xF400
                // + 0x200 = U+1F600. The extra step skips the low half, which would otherwise be
                // written a second time.
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                k += 2;
                continue;
            }
        }
        AppendUtf8(out, unit);
    }
    return out;
}

// String types are stored in a version 5 file as UTF-16LE.
bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The program's bytes (UTF-8) as UTF-16LE. A byte that is not part of valid UTF-8
// becomes the lone surrogate U+DC80 + (byte - 0x80), which Narrow turns back into
// that byte: every value keeps its bytes.
std::vector<BYTE> Widen(const std::vector<BYTE>& bytes)
{
    std::vector<BYTE> wide;
    // Low byte first, as UTF-16LE wants it.
    auto unit = [&](unsigned u) {
        wide.push_back(static_cast<BYTE>(u));
        wide.push_back(static_cast<BYTE>(u >> 8));
    };
    for (size_t k = 0; k < bytes.size();) {
        // ASCII is settled here, so a length of zero can only come from a byte of 0x80 or more.
        // That keeps the escape below within U+DC80 to U+DCFF, the range Narrow looks for.
        size_t length = bytes[k] < 0x80 ? 1 : Utf8SequenceLength(bytes.data() + k, bytes.size() - k);
        if (length == 0) {
            unit(0xDC00 + bytes[k++]);
            continue;
        }
        // A NUL takes this path too, so the terminators inside and at the end of a string value
        // become 00 00 and survive the round trip.
        if (length == 1) {
            unit(bytes[k++]);
            continue;
        }
        // The mask strips the length marker from the lead byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four. For C3 A9 that leaves 3, and (3 << 6) | 0x29 is U+00E9.
        unsigned codePoint = bytes[k] & (0x7F >> length);
        for (size_t j = 1; j < length; ++j)
            codePoint = (codePoint << 6) | (bytes[k + j] & 0x3F);
        k += length;
        if (codePoint >= 0x10000) {
            // Beyond 16 bits the character needs a surrogate pair: the upper ten bits of what
            // exceeds 0x10000, then the lower ten.
            unit(0xD800 + ((codePoint - 0x10000) >> 10));
            unit(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            unit(codePoint);
        }
    }
    return wide;
}

// UTF-16LE of a version 5 file as the program's bytes (UTF-8).
std::vector<BYTE> Narrow(const std::vector<BYTE>& wide)
{
    std::string text;
    size_t units = wide.size() / 2;
    auto unitAt = [&](size_t i) { return static_cast<unsigned>(wide[2 * i] | (wide[2 * i + 1] << 8)); };
    for (size_t i = 0; i < units; ++i) {
        unsigned u = unitAt(i);
        // The pair has to be tested before the escaped byte, because the low half of a real pair
        // may itself lie in U+DC80 to U+DCFF. D83D DC96 is one character; DC96 without a high
        // surrogate before it is the byte 0x96.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < units && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) < 0xE000) {
            AppendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            text += static_cast<char>(u - 0xDC00);  // a byte that was not UTF-8
        } else {
            AppendUtf8(text, u);
        }
    }
    return std::vector<BYTE>(text.begin(), text.end());
}

// --- Parsing ------------------------------------------------------------------

struct ParseError {
    // Holds the reason alone; Parse catches it and puts the line number in front.
    std::string why;
};

// Reads a quoted text and undoes its backslashes, the reverse of QuotedText. On return at is just
// past the closing quote, from where the caller checks what follows.
std::string Quoted(const std::string& line, size_t& at)
{
    // at is on the opening quote.
    std::string text;
    for (++at; at < line.size(); ++at) {
        char c = line[at];
        if (c == '\\' && at + 1 < line.size()) {
            text += line[++at];
        } else if (c == '"') {
            ++at;
            return text;
        } else {
            text += c;
        }
    }
    throw ParseError{"a quoted text is not closed"};
}

// Reads comma-separated bytes of one or two hexadecimal digits, with blanks allowed around each.
// Empty text gives no bytes and a comma at the very end is accepted, but "01,,02" fails on its
// empty item.
std::vector<BYTE> HexBytes(const std::string& text)
{
    std::vector<BYTE> bytes;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        if (at == text.size())
            break;
        size_t end = text.find(',', at);
        std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.pop_back();
        if (item.empty() || item.size() > 2 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw ParseError{"\"" + item + "\" is not a hexadecimal byte"};
        bytes.push_back(static_cast<BYTE>(std::stoul(item, nullptr, 16)));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return bytes;
}

} // namespace

HiveKey* HiveKey::FindSubkey(const std::string& name) const
{
    // The index gives a position in subkeys, not a pointer, so it holds good when the vector moves
    // its storage.
    auto at = m_subkeyAt.find(Folded(name));
    return at == m_subkeyAt.end() ? nullptr : subkeys[at->second].get();
}

HiveKey& HiveKey::SubkeyOrNew(const std::string& name, bool* created)
{
    // The size before the push is the position the new key will have; when the name is already
    // there, try_emplace leaves the old position alone. One lookup therefore serves both cases.
    auto [at, isNew] = m_subkeyAt.try_emplace(Folded(name), subkeys.size());
    if (created)
        *created = isNew;
    if (isNew) {
        // Each key is allocated on its own, so a reference returned earlier stays valid while
        // siblings are added. Parse and the create call rely on this as they walk down a path.
        subkeys.push_back(std::make_unique<HiveKey>());
        subkeys.back()->name = name;
    }
    return *subkeys[at->second];
}

namespace {
// Removals are rare (a "-" line in a hand-written export): the index is built anew.
template <class Item, class NameOf>
void RemoveIndexed(std::vector<Item>& items, std::unordered_map<std::string, size_t>& index, const std::string& name,
                   NameOf nameOf)
{
    auto at = index.find(Folded(name));
    if (at == index.end())
        return;
    // Every later item moves down by one, which makes their indexed positions wrong; hence the
    // rebuild that follows.
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(at->second));
    index.clear();
    for (size_t k = 0; k < items.size(); ++k)
        index.emplace(Folded(nameOf(items[k])), k);
}
} // namespace

void HiveKey::RemoveSubkey(const std::string& name)
{
    RemoveIndexed(subkeys, m_subkeyAt, name, [](const std::unique_ptr<HiveKey>& k) { return k->name; });
}

const HiveValue* HiveKey::FindValue(const std::string& name) const
{
    auto at = m_valueAt.find(Folded(name));
    // Points into the vector itself: adding or removing a value of this key can leave the pointer
    // dangling, so it is for use at once.
    return at == m_valueAt.end() ? nullptr : &values[at->second];
}

// Tells whether anything changed, which decides if the store holds the change for its next flush.
// An existing value keeps its place and the spelling of its name; only type and data are replaced.
bool HiveKey::SetValue(const std::string& name, DWORD type, std::vector<BYTE> data)
{
    auto [at, isNew] = m_valueAt.try_emplace(Folded(name), values.size());
    if (isNew) {
        values.push_back({name, type, std::move(data)});
        return true;
    }
    HiveValue& v = values[at->second];
    // The type counts as well as the bytes: the same data under another type is a change.
    if (v.type == type && v.data == data)
        return false;
    v.type = type;
    v.data = std::move(data);
    return true;
}

void HiveKey::RemoveValue(const std::string& name)
{
    RemoveIndexed(values, m_valueAt, name, [](const HiveValue& v) { return v.name; });
}

std::vector<std::string> SplitKeyPath(const std::string& path)
{
    std::vector<std::string> parts;
    size_t at = 0;
    // A path that ends in a backslash, or is empty, makes one last pass with nothing to take and
    // then ends.
    while (at <= path.size()) {
        size_t end = path.find('\\', at);
        if (end == std::string::npos)
            end = path.size();
        // Empty parts are dropped, so "A\\B\" with a doubled backslash gives A and B, and an empty
        // path gives no parts at all.
        if (end > at)
            parts.push_back(path.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

HiveKey* RegistryHive::Find(const std::vector<std::string>& path)
{
    // An empty path ends here with the root itself, never null.
    HiveKey* key = &m_root;
    for (const std::string& part : path)
        if (!(key = key->FindSubkey(part)))
            return nullptr;
    return key;
}

// Returns nothing on success, or a message with the line at fault. On failure the hive keeps the
// content it had.
std::optional<std::string> RegistryHive::Parse(const std::string& fileBytes)
{
    std::string text;
    // The byte-order mark decides the encoding: FF FE means UTF-16LE, EF BB BF is UTF-8 with its
    // mark dropped, and anything else is taken as UTF-8 without one.
    if (fileBytes.size() >= 2 && static_cast<BYTE>(fileBytes[0]) == 0xFF && static_cast<BYTE>(fileBytes[1]) == 0xFE)
        text = Utf16LeToUtf8(fileBytes, 2);
    else if (fileBytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text = fileBytes.substr(3);
    else
        text = fileBytes;

    // Physical lines, with a trailing backslash continuing a value on the next line.
    std::vector<std::pair<int, std::string>> lines;
    int number = 0;
    bool continued = false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        // Counts physical lines, so an error in a continued value names the line the value starts
        // on.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (continued) {
            // The continuation's indent is dropped, so "hex:01,\" and "  02" join to "hex:01,02".
            size_t first = line.find_first_not_of(" \t");
            lines.back().second += first == std::string::npos ? "" : line.substr(first);
        } else {
            lines.emplace_back(number, line);
        }
        // Tested on the joined line, so a value can run over many lines. A key line is left out,
        // as is a line without '=', which cannot be a value.
        continued = !lines.back().second.empty() && lines.back().second.back() == '\\' &&
                    lines.back().second.find('=') != std::string::npos && lines.back().second[0] != '[';
        if (continued)
            lines.back().second.pop_back();
    }

    HiveKey parsed;
    // The root's name is carried over because this tree replaces m_root whole, and the name is
    // what later key lines are checked against and what Serialize writes.
    parsed.name = m_root.name;
    HiveKey* current = nullptr;
    bool version4 = false;
    bool headerSeen = false;
    for (auto& [lineNumber, rawLine] : lines) {
        try {
            // Blank lines and comments are passed over even before the header.
            if (rawLine.find_first_not_of(" \t") == std::string::npos || rawLine[0] == ';')
                continue;
            if (!headerSeen) {
                if (rawLine == Version5Header)
                    version4 = false;
                else if (rawLine == Version4Header)
                    version4 = true;
                else
                    throw ParseError{"the file does not begin with \"" + std::string(Version5Header) + "\""};
                headerSeen = true;
                continue;
            }
            // The file's text is the program's code page (UTF-8), REGEDIT4's its bytes.
            const std::string& line = rawLine;
            if (line[0] == '[') {
                // The last bracket closes the line, since a key name may hold ']' itself:
                // [HKEY_CURRENT_USER\a]b] names the key "a]b".
                size_t close = line.rfind(']');
                if (close == std::string::npos)
                    throw ParseError{"a key line does not end with ']'"};
                bool remove = line[1] == '-';
                std::vector<std::string> path = SplitKeyPath(line.substr(remove ? 2 : 1, close - (remove ? 2 : 1)));
                if (path.empty() || !SameName(path[0], m_root.name))
                    throw ParseError{"the key is not under " + m_root.name};
                // The first part is the root's own name, which the tree does not hold as a subkey.
                path.erase(path.begin());
                HiveKey* parent = &parsed;
                // Goes down to the key named, making what is missing; for a removal it stops one
                // short, at the parent that RemoveSubkey needs.
                for (size_t k = 0; k + (remove ? 1 : 0) < path.size(); ++k)
                    parent = &parent->SubkeyOrNew(path[k]);
                if (remove) {
                    // Values after a removal line have no key to go to, so they are refused until
                    // the next key line.
                    current = nullptr;
                    if (path.empty())
                        throw ParseError{"the root key cannot be removed"};
                    parent->RemoveSubkey(path.back());
                } else {
                    current = parent;
                }
                continue;
            }
            if (!current)
                throw ParseError{"a value stands outside any key"};
            size_t at = 0;
            std::string name;
            // '@' stands for the default value, whose name is empty; ValueLine writes it back the
            // same way.
            if (line[0] == '@')
                at = 1;
            else if (line[0] == '"')
                name = Quoted(line, at);
            else
                throw ParseError{"a line is neither a key, a value nor a comment"};
            if (at >= line.size() || line[at] != '=')
                throw ParseError{"'=' is missing after the value name"};
            std::string data = line.substr(at + 1);
            if (data == "-") {
                current->RemoveValue(name);
            } else if (!data.empty() && data[0] == '"') {
                size_t q = 0;
                std::string value = Quoted(data, q);
                // q is past the closing quote by now; only blanks may follow it.
                if (data.find_first_not_of(" \t", q) != std::string::npos)
                    throw ParseError{"text follows a quoted value"};
                std::vector<BYTE> bytes(value.begin(), value.end());
                // The quoted form leaves out the terminator that the stored value has: "abc" is
                // kept as four bytes.
                bytes.push_back(0);
                current->SetValue(name, REG_SZ, std::move(bytes));
            } else if (data.compare(0, 6, "dword:") == 0) {
                std::string digits = data.substr(6);
                // Eight digits at most keep the number within 32 bits.
                if (digits.empty() || digits.size() > 8 ||
                    digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    throw ParseError{"\"" + digits + "\" is not a dword"};
                unsigned long v = std::stoul(digits, nullptr, 16);
                // Stored low byte first: dword:0000001a becomes 1A 00 00 00.
                current->SetValue(name, REG_DWORD,
                                  {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                                   static_cast<BYTE>(v >> 24)});
            } else if (data.compare(0, 3, "hex") == 0) {
                DWORD type = REG_BINARY;
                size_t colon = data.find(':');
                if (colon == std::string::npos)
                    throw ParseError{"':' is missing after hex"};
                // In plain "hex:" the colon is at 3. Anything further on means a type in between,
                // as in "hex(2):".
                if (colon > 3) {
                    std::string typeText = data.substr(3, colon - 3);
                    // The search starts after the opening bracket, so the first character that is
                    // not a digit must be the closing one; "()" is too short to pass.
                    if (typeText.size() < 3 || typeText.front() != '(' || typeText.back() != ')' ||
                        typeText.find_first_not_of("0123456789abcdefABCDEF", 1) != typeText.size() - 1)
                        throw ParseError{"\"" + typeText + "\" is not a value type"};
                    type = static_cast<DWORD>(std::stoul(typeText.substr(1, typeText.size() - 2), nullptr, 16));
                }
                std::vector<BYTE> bytes = HexBytes(data.substr(colon + 1));
                // Only version 5 holds these as UTF-16LE. A REGEDIT4 file already has the
                // program's bytes, and narrowing them would pair them up as units.
                if (IsStringType(type) && !version4)
                    bytes = Narrow(bytes);
                current->SetValue(name, type, std::move(bytes));
            } else {
                throw ParseError{"the value's data is not understood"};
            }
        } catch (const ParseError& e) {
            return "line " + std::to_string(lineNumber) + ": " + e.why;
        } catch (const std::exception&) {
            // ParseError is not a std::exception, so what arrives here comes from the library,
            // such as std::stoul given a type with too many digits.
            return "line " + std::to_string(lineNumber) + ": a number is out of range";
        }
    }
    // Reached when the file has only blank lines or comments. A wholly empty file is accepted and
    // gives an empty hive.
    if (!headerSeen && !text.empty())
        return std::string("the file does not begin with \"") + Version5Header + "\"";
    m_root = std::move(parsed);
    return std::nullopt;
}

// --- Writing ------------------------------------------------------------------

namespace {

// Puts a backslash before each backslash and quote, so C:\x is written as "C:\\x" and Quoted gets
// the same text back.
std::string QuotedText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// A REG_SZ value fits the quoted form when it is one NUL-terminated line of UTF-8 text.
bool FitsQuotedForm(const HiveValue& v)
{
    // The quoted form implies exactly one closing NUL. A value without it, or with no bytes at
    // all, goes out as hex, or it would gain a byte when read back.
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0)
        return false;
    return std::none_of(v.data.begin(), v.data.end() - 1, [](BYTE b) { return b < 0x20 || b == 0x7F; }) &&
           IsValidUtf8(std::string(v.data.begin(), v.data.end() - 1));
}

std::string HexData(const std::string& head, const std::vector<BYTE>& bytes)
{
    // Wrapped as the registry editor does, continuing with a backslash.
    std::string out = head;
    size_t lineLength = head.size();
    for (size_t k = 0; k < bytes.size(); ++k) {
        char item[4];
        std::snprintf(item, sizeof item, "%02x", bytes[k]);
        out += item;
        lineLength += 2;
        if (k + 1 < bytes.size()) {
            out += ',';
            ++lineLength;
            // The break comes only after a comma and never after the last byte, so a continued
            // line has always more to follow. With a head of 6 characters, 24 bytes make 78 and
            // the line wraps there.
            if (lineLength > 76) {
                out += "\\\n  ";
                // The two blanks of indent count towards the new line's length.
                lineLength = 2;
            }
        }
    }
    return out;
}

std::string ValueLine(const HiveValue& v)
{
    std::string head = v.name.empty() ? "@=" : QuotedText(v.name) + "=";
    if (FitsQuotedForm(v))
        return head + QuotedText(std::string(v.data.begin(), v.data.end() - 1));
    // A REG_DWORD of any other size has no dword form and falls through to hex with its type,
    // which keeps its bytes.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "dword:%08x",
                      v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<unsigned>(v.data[3]) << 24));
        return head + digits;
    }
    if (v.type == REG_BINARY)
        return HexData(head + "hex:", v.data);
    char type[16];
    std::snprintf(type, sizeof type, "hex(%x):", v.type);
    // Serialize writes a version 5 header, so string types must be widened here for Parse to
    // narrow; other types go out byte for byte.
    return HexData(head + type, IsStringType(v.type) ? Widen(v.data) : v.data);
}

void WriteKey(std::string& out, const HiveKey& key, const std::string& path, bool isRoot)
{
    // The root needs no line of its own unless it has values. Any other key is written even when
    // empty, since its line is the only record that it exists.
    if (!isRoot || !key.values.empty()) {
        out += "[" + path + "]\n";
        for (const HiveValue& v : key.values)
            out += ValueLine(v) + "\n";
        out += "\n";
    }
    for (const auto& sub : key.subkeys)
        WriteKey(out, *sub, path + "\\" + sub->name, false);
}

} // namespace

std::string RegistryHive::Serialize() const
{
    // No byte-order mark is written, so Parse takes the text as UTF-8.
    std::string text = std::string(Version5Header) + "\n\n";
    WriteKey(text, m_root, m_root.name, true);
    return text;
}
