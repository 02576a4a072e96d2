/*
 * Checks that bytes are well-formed UTF-8: the validator steps over ASCII itself and asks the
 * sequence check how far to move at each other byte, stopping at the first 0.
 */
#include "platform/system/Utf8.h"

// Reads p[0] before looking at n, so n must be at least 1; an ASCII byte gives 0 here.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t n)
{
    unsigned char lead = p[0];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;  // nothing beyond U+10FFFF
    } else
        return 0;
    // The length test comes first, so p[1] is read only within n; E0 80 80 fails because 0x80 is
    // below 0xA0.
    if (n < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return length;
}

bool IsValidUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t k = 0; k < bytes.size();) {
        if (p[k] < 0x80) {
            ++k;
            continue;
        }
        std::size_t length = Utf8SequenceLength(p + k, bytes.size() - k);
        if (length == 0)
            return false;
        k += length;
    }
    return true;
}
