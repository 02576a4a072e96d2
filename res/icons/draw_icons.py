#!/usr/bin/env python3
"""Draws the program's two icons as 16-colour .ico files (32x32 and 16x16 each):
a grey server tower with a status light, green for running, red for stopped.
Run it from this folder to make mainframe.ico and stopped.ico again."""
import struct

# The standard 16-colour palette: (red, green, blue).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, SILVER, GREY, RED, GREEN, WHITE = 0, 7, 8, 9, 10, 15


def draw(size, light):
    """Rows of palette indexes, None where transparent."""
    s = size / 32.0
    px = [[None] * size for _ in range(size)]

    def box(x0, y0, x1, y1, colour):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour

    box(7, 2, 25, 30, BLACK)      # outline of the tower
    box(8, 3, 24, 29, SILVER)     # its face
    for top in (6, 11, 16):       # drive bays
        box(10, top, 22, top + 3, GREY)
        box(11, top + 1, 18, top + 2, WHITE)
    box(14, 22, 22, 28, BLACK)    # the status light's rim
    box(15, 23, 21, 27, light)    # the status light
    box(9, 23, 12, 27, GREY)      # the power button
    return px


def ico(images):
    header = struct.pack('<HHH', 0, 1, len(images))
    entries, blobs = b'', b''
    offset = 6 + 16 * len(images)
    for size, px in images:
        row_xor = ((size * 4 + 31) // 32) * 4
        row_and = ((size + 31) // 32) * 4
        xor, mask = b'', b''
        for y in reversed(range(size)):
            bits = bytearray(row_xor)
            andbits = bytearray(row_and)
            for x in range(size):
                c = px[y][x]
                if c is None:
                    andbits[x // 8] |= 0x80 >> (x % 8)
                    c = 0
                bits[x // 2] |= c << (4 if x % 2 == 0 else 0)
            xor += bytes(bits)
            mask += bytes(andbits)
        info = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
        palette = b''.join(struct.pack('<BBBB', b, g, r, 0) for r, g, b in PALETTE)
        blob = info + palette + xor + mask
        entries += struct.pack('<BBBBHHII', size, size, 16, 0, 1, 4, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return header + entries + blobs


for name, light in (('mainframe.ico', GREEN), ('stopped.ico', RED)):
    with open(name, 'wb') as f:
        f.write(ico([(32, draw(32, light)), (16, draw(16, light))]))
