/*
 * Converts hive text between a file's bytes and UTF-8, and writes values as lines of it.
 * DecodeHiveText picks the encoding from the byte order mark, and EncodeHiveText needs that same
 * encoding to put mark and units back. Widen and Narrow share the UTF-16 converters with them but
 * pass the opposite flag for lone surrogates, which stand for stray bytes in a value's data.
 * ValueLine chooses the quoted, dword or hex form and widens string data only for a version 5
 * file.
 */
#include "platform/system/registry/RegistryText.h"

#include "platform/system/registry/Registry.h"
#include "platform/system/registry/RegistryHive.h"
#include "platform/system/Utf8.h"

#include <algorithm>
#include <cstdio>

namespace {

void AppendUtf8(std::string& out, unsigned codePoint)
{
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

void AppendUnit(std::string& out, unsigned unit)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// UTF-16LE units as UTF-8. A lone surrogate becomes the three bytes of its code
// point, but with bytesAsSurrogates one of U+DC80..U+DCFF becomes the byte it stands for.
std::string Utf16ToUtf8(const BYTE* units, size_t count, bool bytesAsSurrogates)
{
    std::string out;
    out.reserve(count);
    auto unitAt = [&](size_t i) { return static_cast<unsigned>(units[2 * i] | (units[2 * i + 1] << 8)); };
    for (size_t i = 0; i < count; ++i) {
        unsigned u = unitAt(i);
        // A high unit followed by a low one is a single code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The test of i + 1 keeps a high unit at the very end from
        // reading past the data.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < count && unitAt(i + 1) >= 0xDC00 && unitAt(i + 1) < 0xE000) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            ++i;
        } else if (bytesAsSurrogates && u >= 0xDC80 && u <= 0xDCFF) {
            out += static_cast<char>(u - 0xDC00);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// The sequence at p as a code point; its length, 0 when none. With surrogates, the
// three bytes of a surrogate's code point count as one (DecodeHiveText gives lone ones).
size_t DecodeSequence(const unsigned char* p, size_t n, bool surrogates, unsigned& codePoint)
{
    if (n > 0 && p[0] < 0x80) {
        codePoint = p[0];
        return 1;
    }
    size_t length = n > 0 ? Utf8SequenceLength(p, n) : 0;
    // A surrogate's three bytes run from ED A0 80 (U+D800) to ED BF BF (U+DFFF), hence the narrow
    // range for the second byte.
    if (surrogates && length == 0 && n >= 3 && p[0] == 0xED && p[1] >= 0xA0 && p[1] <= 0xBF && (p[2] & 0xC0) == 0x80)
        length = 3;
    if (length == 0)
        return 0;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four.
    codePoint = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (size_t j = 1; j < length; ++j)
        codePoint = (codePoint << 6) | (p[j] & 0x3F);
    return length;
}

// UTF-8 as UTF-16LE units; a byte that is not part of a sequence becomes the lone
// surrogate U+DC00 + byte.
std::string Utf8ToUtf16(const unsigned char* p, size_t n, bool surrogates)
{
    std::string out;
    out.reserve(2 * n);
    for (size_t k = 0; k < n;) {
        unsigned codePoint = 0;
        size_t length = DecodeSequence(p + k, n - k, surrogates, codePoint);
        if (length == 0) {
            // Bytes below 0x80 have decoded as themselves, so this unit lies in U+DC80..U+DCFF,
            // the range Utf16ToUtf8 can turn back. Only one byte is passed over, so that a
            // sequence starting at the next is still found.
            AppendUnit(out, 0xDC00 + p[k++]);
            continue;
        }
        k += length;
        if (codePoint >= 0x10000) {
            AppendUnit(out, 0xD800 + ((codePoint - 0x10000) >> 10));
            AppendUnit(out, 0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            AppendUnit(out, codePoint);
        }
    }
    return out;
}

} // namespace

std::string DecodeHiveText(const std::string& fileBytes, HiveEncoding& encoding)
{
    if (fileBytes.size() >= 2 && static_cast<BYTE>(fileBytes[0]) == 0xFF && static_cast<BYTE>(fileBytes[1]) == 0xFE) {
        encoding = HiveEncoding::Utf16Le;
        return Utf16ToUtf8(reinterpret_cast<const BYTE*>(fileBytes.data()) + 2, (fileBytes.size() - 2) / 2, false);
    }
    if (fileBytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        encoding = HiveEncoding::Utf8WithMark;
        return fileBytes.substr(3);
    }
    encoding = HiveEncoding::Utf8;
    return fileBytes;
}

std::string EncodeHiveText(const std::string& text, HiveEncoding encoding)
{
    if (encoding == HiveEncoding::Utf8)
        return text;
    if (encoding == HiveEncoding::Utf8WithMark)
        return "\xEF\xBB\xBF" + text;
    // Surrogates written as UTF-8 came from lone ones in the file: they go back as they were.
    return "\xFF\xFE" + Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text.data()), text.size(), true);
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::vector<BYTE> Widen(const std::vector<BYTE>& bytes)
{
    // With true, the data bytes ED B2 80 would become the one unit U+DC80, which Narrow returns as
    // the single byte 80; with false each goes over as a surrogate of its own and comes back.
    std::string wide = Utf8ToUtf16(bytes.data(), bytes.size(), false);
    return std::vector<BYTE>(wide.begin(), wide.end());
}

std::vector<BYTE> Narrow(const std::vector<BYTE>& wide)
{
    std::string text = Utf16ToUtf8(wide.data(), wide.size() / 2, true);
    if (wide.size() % 2)
        text += static_cast<char>(wide.back());
    return std::vector<BYTE>(text.begin(), text.end());
}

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

namespace {

// A REG_SZ value fits the quoted form when it is one NUL-terminated line of text (of
// UTF-8 in a version 5 file, which holds nothing else).
bool FitsQuotedForm(const HiveValue& v, bool version4)
{
    if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0)
        return false;
    // A NUL before the last byte also counts as a control here, so data holding several strings
    // goes out as hex.
    return std::none_of(v.data.begin(), v.data.end() - 1, [](BYTE b) { return b < 0x20 || b == 0x7F; }) &&
           (version4 || IsValidUtf8(std::string(v.data.begin(), v.data.end() - 1)));
}

std::string HexData(const std::string& head, const std::vector<BYTE>& bytes)
{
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
            // Tested only after a comma, so the last byte is never followed by a backslash. A
            // continuation line starts at 2 and grows by 3 a byte, so it breaks after 25 bytes, at
            // 77.
            if (lineLength > 76) {
                out += "\\\n  ";
                lineLength = 2;
            }
        }
    }
    return out;
}

} // namespace

std::string ValueLine(const HiveValue& v, bool version4)
{
    std::string head = v.name.empty() ? "@=" : QuotedText(v.name) + "=";
    if (FitsQuotedForm(v, version4))
        return head + QuotedText(std::string(v.data.begin(), v.data.end() - 1));
    if (v.type == REG_DWORD && v.data.size() == 4) {
        char digits[16];
        // The data is little-endian: 10 00 00 00 is written dword:00000010. The top byte is made
        // unsigned first, as shifting it by 24 as an int could reach the sign bit.
        std::snprintf(digits, sizeof digits, "dword:%08x",
                      v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<unsigned>(v.data[3]) << 24));
        return head + digits;
    }
    if (v.type == REG_BINARY)
        return HexData(head + "hex:", v.data);
    char type[16];
    // Whatever fits no form above keeps its type number: a REG_MULTI_SZ gives hex(7):, and a
    // REG_DWORD that is not four bytes long gives hex(4):.
    std::snprintf(type, sizeof type, "hex(%x):", v.type);
    return HexData(head + type, IsStringType(v.type) && !version4 ? Widen(v.data) : v.data);
}
