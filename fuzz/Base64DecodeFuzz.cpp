// Base64Decode against an independent model of its state machine: the same result,
// the same bytes in the whole buffer, nothing written past the size given, the input
// left as it was. Input: one byte choosing the buffer size, one the buffer's fill
// byte, then the text (up to its first zero byte).
#include "service/Base64Decode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum Class { End, Space, Pad, Letter, Invalid };
enum State { G0, G1, G2, G3, PadA, PadB, Done };
enum Action { Take, Skip, Reject, Finish, ToPadA, ToPadB, CheckLeftover };

// What each state does with each class of byte, row by row as the decoder's table.
constexpr Action Table[6][5] = {
    /*            End            Space  Pad     Letter  Invalid */
    /* G0   */ {Finish, Skip, Reject, Take, Reject},
    /* G1   */ {Reject, Skip, Reject, Take, Reject},
    /* G2   */ {Reject, Skip, ToPadA, Take, Reject},
    /* G3   */ {Reject, Skip, ToPadB, Take, Reject},
    /* PadA */ {Reject, Skip, ToPadB, Reject, Reject},
    /* PadB */ {CheckLeftover, Skip, Reject, Reject, Reject},
};

Class ClassOf(unsigned char c, int& value)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (c == 0)
        return End;
    if (c == ' ' || (c >= 0x09 && c <= 0x0D))
        return Space;
    if (c == '=')
        return Pad;
    if (const char* at = c < 0x80 ? std::strchr(alphabet, c) : nullptr) {
        value = static_cast<int>(at - alphabet);
        return Letter;
    }
    return Invalid;
}

int Model(const char* input, unsigned char* out, int size)
{
    State state = G0;
    int i = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(input);; ++p) {
        int v = 0;
        switch (Table[state][ClassOf(*p, v)]) {
        case Skip:
            continue;
        case Reject:
            return -1;
        case Finish:
            return i;
        case ToPadA:
            state = PadA;
            continue;
        case ToPadB:
            state = PadB;
            continue;
        case CheckLeftover:
            return i < size && out[i] != 0 ? -1 : i;
        case Take:
            // Bits of the value: state G0 fills the top six of byte i, G1 and G2 finish
            // byte i and start byte i+1, G3 finishes byte i.
            int needed = state == G1 || state == G2 ? i + 1 : i;
            if (!(needed < size))
                return -1;
            if (state == G0) {
                out[i] = static_cast<unsigned char>(v << 2);
                state = G1;
            } else if (state == G1) {
                out[i] |= static_cast<unsigned char>(v >> 4);
                out[++i] = static_cast<unsigned char>((v & 0x0F) << 4);
                state = G2;
            } else if (state == G2) {
                out[i] |= static_cast<unsigned char>(v >> 2);
                out[++i] = static_cast<unsigned char>((v & 0x03) << 6);
                state = G3;
            } else {
                out[i++] |= static_cast<unsigned char>(v);
                state = G0;
            }
            continue;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length)
{
    if (length < 2)
        return 0;
    int size = data[0] % 64;
    unsigned char fill = data[1];
    std::vector<char> text(reinterpret_cast<const char*>(data) + 2, reinterpret_cast<const char*>(data) + length);
    text.push_back('\0');
    std::vector<char> input = text;

    constexpr int Guard = 16;
    std::vector<unsigned char> decoded(static_cast<size_t>(size + Guard), fill);
    std::vector<unsigned char> modelled(static_cast<size_t>(size + Guard), fill);
    int result = Base64Decode(input.data(), reinterpret_cast<char*>(decoded.data()), size);
    int expected = Model(text.data(), modelled.data(), size);
    if (result != expected || decoded != modelled || input != text)
        std::abort();
    for (int k = size; k < size + Guard; ++k)
        if (decoded[static_cast<size_t>(k)] != fill)
            std::abort();
    return 0;
}
