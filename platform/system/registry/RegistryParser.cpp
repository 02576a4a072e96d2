/*
 * Reads an exported hive's bytes into keys and values below the given root, and records where in
 * the text they stand. The decoded text is cut into lines; one pass then takes the header, the key
 * lines, which choose the current key, and the value lines, whose hex data may run over several
 * lines before ValueData turns it into bytes. The helpers throw ParseError with a reason, which
 * ParseHiveText returns as a Failure with the line number. A failure can leave the root half
 * filled, while the HiveText is set at the very end, so callers pass a fresh root.
 */
#include "platform/system/registry/RegistryParser.h"

#include "platform/system/registry/Registry.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

struct ParseError {
    std::string why;
};

// The quoted text at line[at] (the opening quote); at ends after the closing one.
std::string Quoted(const std::string& line, size_t& at)
{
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

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Nothing but blanks, or blanks and a comment, from at on.
bool OnlyCommentFrom(const std::string& line, size_t at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    return at == line.size() || line[at] == ';';
}

std::vector<BYTE> HexBytes(const std::string& text)
{
    std::vector<BYTE> bytes;
    bytes.reserve(text.size() / 3 + 1);
    size_t at = 0;
    // Holds just for characters isxdigit has accepted. Setting bit 0x20 makes a letter lower case,
    // so B counts as b, and b - a + 10 is 11.
    auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at]))
            ++at;
        if (at == text.size() || text[at] == ';')
            break;
        size_t end = at;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end])))
            ++end;
        size_t after = end;
        while (after < text.size() && IsBlank(text[after]))
            ++after;
        // A byte must be followed by a comma, a comment or the end. "01 02" is refused for the
        // missing comma and "01,,02" for the missing digits, while a trailing comma as in "01," is
        // accepted.
        bool separated = after == text.size() || text[after] == ',' || text[after] == ';';
        if (end == at || end - at > 2 || !separated)
            throw ParseError{"\"" + text.substr(at, std::min<size_t>(after - at + 1, 16)) + "\" is not a hexadecimal byte"};
        bytes.push_back(static_cast<BYTE>(end - at == 1 ? digit(text[at]) : digit(text[at]) * 16 + digit(text[at + 1])));
        if (after == text.size() || text[after] == ';')
            break;
        at = after + 1;
    }
    return bytes;
}

// The value's data (what follows "name=") as its type and bytes.
std::pair<DWORD, std::vector<BYTE>> ValueData(const std::string& data, bool version4)
{
    if (!data.empty() && data[0] == '"') {
        size_t at = 0;
        std::string value = Quoted(data, at);
        if (!OnlyCommentFrom(data, at))
            throw ParseError{"text follows a quoted value"};
        // The string's data includes its terminating zero: "ab" becomes the bytes 61 62 00.
        std::vector<BYTE> bytes(value.begin(), value.end());
        bytes.push_back(0);
        return {REG_SZ, std::move(bytes)};
    }
    if (data.compare(0, 6, "dword:") == 0) {
        size_t end = 6;
        while (end < data.size() && std::isxdigit(static_cast<unsigned char>(data[end])))
            ++end;
        if (end == 6 || end - 6 > 8 || !OnlyCommentFrom(data, end))
            throw ParseError{"\"" + data.substr(6, 16) + "\" is not a dword"};
        // At most eight digits are left here, so the number fits 32 bits. It is stored lowest byte
        // first: dword:00000102 becomes 02 01 00 00.
        unsigned long v = std::stoul(data.substr(6, end - 6), nullptr, 16);
        return {REG_DWORD, {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                            static_cast<BYTE>(v >> 24)}};
    }
    if (data.compare(0, 3, "hex") != 0)
        throw ParseError{"the value's data is not understood"};
    DWORD type = REG_BINARY;
    size_t colon = data.find(':');
    if (colon == std::string::npos)
        throw ParseError{"':' is missing after hex"};
    // In "hex:" the colon stands at 3 and the type stays binary; "hex(2):" gives the type text
    // (2).
    if (colon > 3) {
        std::string typeText = data.substr(3, colon - 3);
        // Finds the first digit that is not a leading zero, so that zeros do not count against the
        // limit: (0000000002) has one digit that counts, (100000000) has nine and is refused. For
        // zeros alone it finds the closing bracket, and none counts.
        size_t digits = typeText.size() >= 2 ? typeText.find_first_not_of('0', 1) : std::string::npos;
        if (typeText.size() < 3 || typeText.front() != '(' || typeText.back() != ')' ||
            typeText.find_first_not_of("0123456789abcdefABCDEF", 1) != typeText.size() - 1)
            throw ParseError{"\"" + typeText.substr(0, 16) + "\" is not a value type"};
        // A type is 32 bits: a longer number is refused, never cut.
        if (digits != std::string::npos && typeText.size() - 1 - digits > 8)
            throw ParseError{"the value type " + typeText.substr(0, 24) + " does not fit 32 bits"};
        type = static_cast<DWORD>(std::stoul(typeText.substr(1, typeText.size() - 2), nullptr, 16));
    }
    std::vector<BYTE> bytes = HexBytes(data.substr(colon + 1));
    // Version 5 exports write string types in hex as UTF-16, REGEDIT4 as single-byte text, which
    // is kept as it is.
    if (IsStringType(type) && !version4)
        bytes = Narrow(bytes);
    return {type, std::move(bytes)};
}

// Where the blanks and comment after a value's data begin on the line, the data
// starting at dataAt (a quoted text, whose own ';' are data); npos when no comment follows.
size_t TailAt(const std::string& line, size_t dataAt)
{
    // ValueData has accepted the data by now, so a quoted text here is closed. In "a"="x;y"  ;
    // note the data begin at 4 and the quoted text ends before 9; the search from there finds the
    // comment at 11 and steps back over two blanks to 9.
    size_t at = dataAt;
    if (at < line.size() && line[at] == '"')
        Quoted(line, at);
    size_t comment = line.find(';', at);
    if (comment == std::string::npos)
        return std::string::npos;
    size_t end = comment;
    while (end > at && IsBlank(line[end - 1]))
        --end;
    return end;
}

// The index of the ']' that closes a key line: the first followed only by blanks or a comment.
size_t KeyLineClose(const std::string& line)
{
    // A ']' inside a name is passed over: in [A\b]c] the first is followed by c, so the second
    // closes the line.
    for (size_t at = line.find(']'); at != std::string::npos; at = line.find(']', at + 1))
        if (OnlyCommentFrom(line, at + 1))
            return at;
    throw ParseError{"a key line does not end with ']'"};
}

} // namespace

Result<> ParseHiveText(const std::string& fileBytes, HiveKey& root, HiveText& read)
{
    HiveEncoding encoding;
    std::string text = DecodeHiveText(fileBytes, encoding);
    std::vector<HiveText::Line> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back({at, text.size() - at, 0});
            break;
        }
        // An empty first line has no character before its line end to look at. A CR without an LF
        // after it stays part of the line.
        bool crlf = end > at && text[end - 1] == '\r';
        lines.push_back({at, end - at - (crlf ? 1 : 0), crlf ? 2u : 1u});
        at = end + 1;
    }
    std::string newline = !lines.empty() && lines[0].endLength == 2 ? "\r\n" : "\n";

    HiveKey* parsed = &root;
    HiveKey* current = nullptr;
    bool version4 = false;
    bool headerSeen = false;
    // A value whose hex data goes on over lines ending in a backslash.
    std::string valueName;
    std::string valueData;
    int valueFirst = -1;
    bool endsInContinuation = false;
    size_t number = 0;
    try {
        for (; number < lines.size(); ++number) {
            std::string line = text.substr(lines[number].begin, lines[number].length);
            size_t start = 0;
            while (start < line.size() && IsBlank(line[start]))
                ++start;
            // Inside continued data neither is skipped: such a line has no backslash that
            // continues the data, so it ends the value further down.
            if (valueFirst < 0 && (start == line.size() || line[start] == ';'))
                continue;  // blank, or a comment, which never goes on to the next line
            std::string rest;  // the value's data so far
            size_t dataAt = start;  // where it begins on this line
            if (valueFirst >= 0) {
                rest = line.substr(start);
            } else if (!headerSeen) {
                std::string header = line.substr(0, line.find_last_not_of(" \t") + 1);
                if (header != Version5Header && header != Version4Header)
                    throw ParseError{"the file does not begin with \"" + std::string(Version5Header) + "\""};
                version4 = header == Version4Header;
                headerSeen = true;
                continue;
            } else if (line[start] == '[') {
                size_t close = KeyLineClose(line);
                bool remove = start + 1 < close && line[start + 1] == '-';
                size_t from = start + (remove ? 2 : 1);
                std::vector<std::string> path = SplitKeyPath(line.substr(from, close - from));
                if (path.empty() || ::strcasecmp(path[0].c_str(), root.name.c_str()) != 0)
                    throw ParseError{"the key is not under " + root.name};
                path.erase(path.begin());
                if (path.size() > MaxKeyDepth)
                    throw ParseError{"the key is deeper than " + std::to_string(MaxKeyDepth) + " levels"};
                // Cleared before a removal, which may destroy the current key or one above it.
                // Value lines that follow a removal are then refused as standing outside any key.
                current = nullptr;
                if (remove) {
                    if (path.empty())
                        throw ParseError{"the root key cannot be removed"};
                    // Removing what is not there changes nothing, and makes nothing.
                    HiveKey* parent = parsed;
                    for (size_t k = 0; parent && k + 1 < path.size(); ++k)
                        parent = parent->FindSubkey(path[k]);
                    if (parent)
                        parent->RemoveSubkey(path.back());
                    continue;
                }
                current = parsed;
                for (const std::string& part : path)
                    current = &current->DefinedSubkey(part);
                // A repeated section moves this to its later place. Blank and comment lines do
                // not, so a new value goes before the gap that follows the section.
                current->sectionEnd = static_cast<int>(number);
                continue;
            } else {
                if (!current)
                    throw ParseError{line[start] == '"' || line[start] == '@'
                                         ? "a value stands outside any key"
                                         : "a line is neither a key, a value nor a comment"};
                size_t at = start;
                if (line[at] == '@')
                    ++at, valueName.clear();
                else if (line[at] == '"')
                    valueName = Quoted(line, at);
                else
                    throw ParseError{"a line is neither a key, a value nor a comment"};
                // Blanks around '=' are refused: the name must end right before it, and ValueData
                // expects the data right after it.
                if (at >= line.size() || line[at] != '=')
                    throw ParseError{"'=' is missing after the value name"};
                valueFirst = static_cast<int>(number);
                valueData.clear();
                dataAt = at + 1;
                rest = line.substr(dataAt);
            }
            // Hex data goes on to the next line after a backslash (blanks after it allowed).
            bool goesOn = false;
            // On a value's first line just hex data can go on, since a quoted text may hold
            // backslashes of its own.
            if ((valueFirst < static_cast<int>(number) || rest.compare(0, 3, "hex") == 0)) {
                size_t end = rest.find(';');
                size_t last = rest.find_last_not_of(" \t", end == std::string::npos ? std::string::npos : end - 1);
                // When the data begins with ';', end - 1 wraps round and the search covers the
                // whole line; last < end then keeps a backslash inside the comment from counting.
                if (last != std::string::npos && rest[last] == '\\' && (end == std::string::npos || last < end)) {
                    goesOn = true;
                    // Cuts off a comment together with the backslash, or its ';' would end the
                    // joined data early.
                    rest.erase(last);
                }
            }
            valueData += rest;
            // With no next line the value is closed here, and endsInContinuation makes Serialize
            // end it before anything is added.
            if (goesOn && number + 1 < lines.size())
                continue;
            endsInContinuation = goesOn;
            int first = valueFirst;
            valueFirst = -1;
            if (!valueData.empty() && valueData[0] == '-' && OnlyCommentFrom(valueData, 1)) {
                current->RemoveValue(valueName);
            } else {
                auto [type, bytes] = ValueData(valueData, version4);
                size_t tail = TailAt(line, dataAt);
                current->DefineValue(valueName, type, std::move(bytes), first, static_cast<int>(number),
                                     tail == std::string::npos ? -1 : static_cast<int>(tail));
            }
            // Moved on by a removal as well, so that a value set later is written after it; placed
            // before, it would be removed again on the next read.
            current->sectionEnd = static_cast<int>(number);
        }
    } catch (const ParseError& e) {
        // The count starts at 0 here and at 1 in the message. For data over several lines, an
        // error in its bytes names the last of them.
        return Failure{0, "line " + std::to_string(number + 1) + ": " + e.why};
    } catch (const std::exception&) {
        return Failure{0, "line " + std::to_string(number + 1) + ": a number is out of range"};
    }
    // Reached when the text holds nothing but comments and blanks. Blanks alone pass, and
    // Serialize then writes the header.
    if (!headerSeen && !text.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos)
        return Failure{0, std::string("the file does not begin with \"") + Version5Header + "\""};
    read = {std::move(text), std::move(lines), encoding, version4, headerSeen, endsInContinuation, newline};
    return {};
}
