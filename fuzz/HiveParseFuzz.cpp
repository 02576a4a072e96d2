// The hive parser on any bytes, framed as the forms an operator may drop in: a
// failed parse changes nothing; a successful one survives writing and parsing again
// with the same keys, names, types and bytes, and writing is a fixed point.
// Input: one byte choosing the framing, then the body.
#include "fuzz/HiveShape.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string Utf16Le(const std::string& text, bool byteOrderMark)
{
    std::string out = byteOrderMark ? "\xFF\xFE" : "";
    for (char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length < 1)
        return 0;
    std::string body(reinterpret_cast<const char*>(data) + 1, length - 1);
    std::string bytes;
    switch (data[0] % 5) {
    case 0: bytes = "Windows Registry Editor Version 5.00\r\n\r\n" + body; break;
    case 1: bytes = "REGEDIT4\r\n\r\n" + body; break;
    case 2: bytes = Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n" + body, true); break;
    case 3: bytes = Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n" + body, false); break;
    default: bytes = body; break;
    }

    RegistryHive hive("HKEY_LOCAL_MACHINE");
    hive.Root().SubkeyOrNew("Before").SetValue("kept", 1, {'x', 0});
    std::string before = hive.Serialize();
    if (!hive.Parse(bytes)) {
        if (hive.Serialize() != before)
            std::abort();  // a failed parse changed the hive
        return 0;
    }
    std::string written = hive.Serialize();
    RegistryHive again("HKEY_LOCAL_MACHINE");
    if (!again.Parse(written))
        std::abort();  // what we wrote cannot be read back
    if (Shape(again.Root()) != Shape(hive.Root()))
        std::abort();
    if (again.Serialize() != written)
        std::abort();  // writing is not a fixed point
    return 0;
}
