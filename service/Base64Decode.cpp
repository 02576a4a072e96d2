#include "service/Base64Decode.h"

namespace {

bool IsWhiteSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The character's value, or -1 when it is not in the alphabet.
int AlphabetValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

int Base64Decode(const char* input, char* out, int size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(input);
    auto* o = reinterpret_cast<unsigned char*>(out);
    int s = 0;  // alphabet characters taken of the current group of four
    int i = 0;  // the output byte being filled

    for (;; ++p) {
        unsigned char c = *p;
        if (c == 0)
            return s == 0 ? i : -1;
        if (IsWhiteSpace(c))
            continue;
        if (c == '=') {
            if (s < 2)
                return -1;
            ++p;
            if (s == 2) {
                // One pad after two characters: a second one must follow.
                while (IsWhiteSpace(*p))
                    ++p;
                if (*p != '=')
                    return -1;
                ++p;
            }
            for (; *p; ++p)
                if (!IsWhiteSpace(*p))
                    return -1;
            // The leftover bits of the last group must be zero.
            return o[i] != 0 ? -1 : i;
        }
        int v = AlphabetValue(c);
        if (v < 0)
            return -1;
        switch (s) {
        case 0:
            if (!(i < size))
                return -1;
            o[i] = static_cast<unsigned char>(v << 2);
            s = 1;
            break;
        case 1:
            if (!(i + 1 < size))
                return -1;
            o[i] |= static_cast<unsigned char>(v >> 4);
            o[i + 1] = static_cast<unsigned char>((v & 0x0F) << 4);
            ++i;
            s = 2;
            break;
        case 2:
            if (!(i + 1 < size))
                return -1;
            o[i] |= static_cast<unsigned char>(v >> 2);
            o[i + 1] = static_cast<unsigned char>((v & 0x03) << 6);
            ++i;
            s = 3;
            break;
        default:
            if (!(i < size))
                return -1;
            o[i] |= static_cast<unsigned char>(v);
            ++i;
            s = 0;
            break;
        }
    }
}
