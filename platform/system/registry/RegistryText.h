#pragma once
// The text of the registry editor's export format: how a file's bytes become text,
// how string data is kept (the program's code page, UTF-8) against how a version 5 file
// stores it (UTF-16LE), and how one value is written as a line.
#include "platform/system/WinTypes.h"

#include <string>
#include <vector>

// How a hive file's bytes are encoded, kept so that a write keeps it.
enum class HiveEncoding { Utf8, Utf8WithMark, Utf16Le };

// The file's text as UTF-8, and its encoding. Lone UTF-16 surrogates come out as the
// three bytes UTF-8 would give their code point, so that encoding back is exact.
std::string DecodeHiveText(const std::string& fileBytes, HiveEncoding& encoding);
// The inverse of DecodeHiveText.
std::string EncodeHiveText(const std::string& text, HiveEncoding encoding);

// String types (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are stored as UTF-16LE in a
// version 5 file and handed to the program as its bytes.
bool IsStringType(DWORD type);
// The program's bytes as UTF-16LE; a byte that is not part of valid UTF-8 becomes the
// lone surrogate U+DC80 + (byte - 0x80), which Narrow turns back into that byte.
std::vector<BYTE> Widen(const std::vector<BYTE>& bytes);
// UTF-16LE as the program's bytes. An odd last byte is kept as it is.
std::vector<BYTE> Narrow(const std::vector<BYTE>& wide);

struct HiveValue;
// The value as its line (or lines, wrapped with a backslash as the registry editor
// does), without a line end; lines are separated by "\n". In a REGEDIT4 file string
// types are written as the program's bytes.
std::string ValueLine(const HiveValue& value, bool version4);
// The name or text in double quotes, with quotes and backslashes escaped.
std::string QuotedText(const std::string& text);
