#pragma once
// Reading a hive file: the registry editor's export format, in one pass over its
// lines. Comments (also indented, and after a value) are never part of a value; hex
// data goes on over lines ending in a backslash; keys are at most MaxKeyDepth deep.
#include "platform/system/registry/RegistryHive.h"

#include <optional>
#include <string>

// Fills root (empty, named) and read from the file's bytes; on failure the reason, with
// the line it was found on.
std::optional<std::string> ParseHiveText(const std::string& fileBytes, HiveKey& root, HiveText& read);
