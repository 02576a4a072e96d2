#pragma once
// Reading a hive file: the registry editor's export format, in one pass over its
// lines. Comments (also indented, and after a value) are never part of a value; hex
// data goes on over lines ending in a backslash; keys are at most MaxKeyDepth deep.
#include "platform/system/Result.h"
#include "platform/system/registry/RegistryHive.h"

#include <string>

// Fills root (empty, named) and read from the file's bytes; a failure's words name the
// line it was found on.
Result<> ParseHiveText(const std::string& fileBytes, HiveKey& root, HiveText& read);
