#!/usr/bin/env python3
"""Draws the program's two icons as 16-colour .ico files (32x32 and 16x16 each):
a grey server tower with a status light, green for running, red for stopped; and
the running one for the desktop's menu, as PNG in the hicolor sizes and as SVG.
Run it from this folder to make them all again."""
import os
import struct
import zlib

# The standard 16-colour palette: (red, green, blue).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
           (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
           (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, SILVER, GREY, RED, GREEN, WHITE = 0, 7, 8, 9, 10, 15


def shapes(light):
    """The drawing on a 32-unit square: (x0, y0, x1, y1, colour), back to front."""
    parts = [(7, 2, 25, 30, BLACK),     # outline of the tower
             (8, 3, 24, 29, SILVER)]    # its face
    for top in (6, 11, 16):             # drive bays
        parts += [(10, top, 22, top + 3, GREY), (11, top + 1, 18, top + 2, WHITE)]
    parts += [(14, 22, 22, 28, BLACK),  # the status light's rim
              (15, 23, 21, 27, light),  # the status light
              (9, 23, 12, 27, GREY)]    # the power button
    return parts


def draw(size, light):
    """Rows of palette indexes, None where transparent."""
    s = size / 32.0
    px = [[None] * size for _ in range(size)]
    for x0, y0, x1, y1, colour in shapes(light):
        for y in range(int(y0 * s), max(int(y1 * s), int(y0 * s) + 1)):
            for x in range(int(x0 * s), max(int(x1 * s), int(x0 * s) + 1)):
                if 0 <= x < size and 0 <= y < size:
                    px[y][x] = colour
    return px


def png(px):
    """RGBA PNG of the rows, transparent where there is no colour."""
    size = len(px)
    raw = b''.join(b'\0' + b''.join(bytes(PALETTE[c]) + b'\xff' if c is not None else b'\0\0\0\0' for c in row)
                   for row in px)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def svg(light):
    rects = ''.join('  <rect x="%d" y="%d" width="%d" height="%d" fill="#%02x%02x%02x"/>\n'
                    % ((x0, y0, x1 - x0, y1 - y0) + PALETTE[c]) for x0, y0, x1, y1, c in shapes(light))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" '
            'shape-rendering="crispEdges">\n' + rects + '</svg>\n')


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

for size in (16, 32, 48, 64, 128, 256):
    folder = 'hicolor/%dx%d/apps' % (size, size)
    os.makedirs(folder, exist_ok=True)
    with open(folder + '/tamvikregsrv.png', 'wb') as f:
        f.write(png(draw(size, GREEN)))
os.makedirs('hicolor/scalable/apps', exist_ok=True)
with open('hicolor/scalable/apps/tamvikregsrv.svg', 'w') as f:
    f.write(svg(GREEN))
