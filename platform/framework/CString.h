#pragma once
// Single-byte text. Bytes are kept as they are; no character-set conversion.
#include "platform/system/WinTypes.h"

#include <string>

class CString {
public:
    CString() = default;
    CString(const char* text);
    CString(const char* bytes, int length);
    CString(char ch, int repeat = 1);

    CString& operator=(const char* text);

    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char GetAt(int index) const { return m_text[static_cast<size_t>(index)]; }
    char operator[](int index) const { return GetAt(index); }
    const char* GetString() const { return m_text.c_str(); }
    operator const char*() const { return m_text.c_str(); }

    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(char ch);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, const char* b);
    friend CString operator+(const char* a, const CString& b);
    friend CString operator+(const CString& a, char b);

    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, const char* b);

    int CompareNoCase(const char* text) const;

    // printf-style formatting; the arguments are never read as patterns.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Replaces every occurrence; returns how many were replaced.
    int Replace(const char* oldText, const char* newText);
    int Replace(char oldChar, char newChar);

    // Index of the first occurrence at or after start, or -1.
    int Find(char ch, int start = 0) const;
    int Find(const char* text, int start = 0) const;
    // Index of the last occurrence, or -1.
    int ReverseFind(char ch) const;

    // Removes count characters from index on, in place; returns the new length.
    int Delete(int index, int count = 1);

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;

private:
    std::string m_text;
};
