#pragma once
// This layer's single-byte code page is UTF-8, as on a Linux desktop.
#include <cstddef>
#include <string>

// The length of the valid UTF-8 sequence at p (at most n bytes); 0 when none starts there.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n);
bool IsValidUtf8(const std::string& bytes);
