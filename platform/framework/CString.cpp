/*
 * Wraps a std::string in a class that takes null pointers and out-of-range positions without
 * failing in most of its operations. Null text is treated as empty, and the substring and delete
 * operations clamp their arguments to the text. Left, Right and the one-argument Mid all end in
 * the two-argument Mid, which holds the clamping they share. Searches report a miss as -1 rather
 * than as npos.
 */
#include "platform/framework/CString.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

CString::CString(const char* text) : m_text(text ? text : "") {}

// Copies by count and not up to a NUL, so embedded NULs are kept; a negative length gives an empty
// string.
CString::CString(const char* bytes, int length) : m_text(bytes, static_cast<size_t>(std::max(length, 0))) {}

CString::CString(char ch, int repeat) : m_text(static_cast<size_t>(std::max(repeat, 0)), ch) {}

CString& CString::operator=(const char* text)
{
    m_text = text ? text : "";
    return *this;
}

CString& CString::operator+=(const CString& text)
{
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(const char* text)
{
    if (text)
        m_text += text;
    return *this;
}

CString& CString::operator+=(char ch)
{
    m_text += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, const char* b)
{
    CString r(a);
    r += b;
    return r;
}

CString operator+(const char* a, const CString& b)
{
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, char b)
{
    CString r(a);
    r += b;
    return r;
}

// A null b equals an empty string.
bool operator==(const CString& a, const char* b)
{
    return a.m_text == (b ? b : "");
}

int CString::CompareNoCase(const char* text) const
{
    return ::strcasecmp(m_text.c_str(), text ? text : "");
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs its own copy, made beforehand.
    va_list again;
    va_copy(again, args);
    // Most texts fit here, formatted once; a longer one is formatted again at its length.
    char fits[1024];
    int length = std::vsnprintf(fits, sizeof fits, format, args);
    // A negative length reports a formatting error, which leaves the string empty.
    if (length < 0) {
        m_text.clear();
    } else if (static_cast<size_t>(length) < sizeof fits) {
        m_text.assign(fits, static_cast<size_t>(length));
    } else {
        // vsnprintf also writes a NUL, hence the extra byte, which the resize then drops. A text
        // of 1023 bytes still fits the local buffer; one of 1024 comes here.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
        m_text = std::move(text);
    }
    va_end(again);
    va_end(args);
}

int CString::Replace(const char* oldText, const char* newText)
{
    size_t oldLength = oldText ? std::strlen(oldText) : 0;
    // An empty search text would match at from without moving it on, and the loop below would
    // never end.
    if (oldLength == 0)
        return 0;
    std::string replacement = newText ? newText : "";
    std::string result;
    int count = 0;
    size_t from = 0;
    // The search goes on after each match in the original text, so replacements are not searched
    // again: replacing "aa" with "a" in "aaa" gives "aa" and a count of 1.
    for (size_t at; (at = m_text.find(oldText, from, oldLength)) != std::string::npos; from = at + oldLength) {
        result.append(m_text, from, at - from);
        result += replacement;
        ++count;
    }
    if (count) {
        // Adds what follows the last match; with no match the text is left untouched.
        result.append(m_text, from, std::string::npos);
        m_text = std::move(result);
    }
    return count;
}

int CString::Replace(char oldChar, char newChar)
{
    int count = 0;
    for (char& c : m_text)
        if (c == oldChar) {
            c = newChar;
            ++count;
        }
    return count;
}

int CString::Find(char ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    size_t at = m_text.find(ch, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(const char* text, int start) const
{
    // Unlike the search for a character, start may equal the length here, where an empty text is
    // still found.
    if (start < 0 || start > GetLength() || !text)
        return -1;
    size_t at = m_text.find(text, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const
{
    size_t at = m_text.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength() - first);
}

// first is clamped before count, which depends on it: on "hello", Mid(3, 10) becomes Mid(3, 2) and
// gives "lo".
CString CString::Mid(int first, int count) const
{
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_text.data() + first, count);
}

int CString::Delete(int index, int count)
{
    // Positions outside the text are clamped, so deleting at or past the end removes nothing.
    index = std::clamp(index, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - index);
    m_text.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}

CString CString::Right(int count) const
{
    // Clamped before the subtraction, so that asking for more than the length starts at 0 and
    // returns the whole text.
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}
