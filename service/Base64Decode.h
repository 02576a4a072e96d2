#pragma once
// Strict decoding of standard Base64 (RFC 4648 alphabet, "=" padding).

// Decodes the zero-terminated input into out, which holds size bytes. Returns the
// number of complete bytes, or -1 when the input is rejected or out is too small.
// Writes only out[0] to out[i] (i the output position when it stops) and never
// adds a terminating zero, so a caller that passes a zero-filled buffer can take
// what was decoded up to any failure.
int Base64Decode(const char* input, char* out, int size);
