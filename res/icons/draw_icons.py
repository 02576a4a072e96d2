#!/usr/bin/env python3
"""Draws the program's two icons as 16-colour .ico files (32x32 and 16x16 each):
a grey server tower with a status light, green for running, red for stopped; and
the running one for the desktop's menu, as PNG in the hicolor sizes and as SVG.
Up to 64 pixels the menu's icon is the pixel art, sharp at its size; at 128 and 256
pixels, and as SVG, it is a vector drawing of the same tower (rounded, shaded,
antialiased), rendered here from the same shapes the SVG holds.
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


# The vector drawing, on a 256-unit square: rounded rectangles and circles, each filled
# with one colour or a vertical gradient (top colour, bottom colour), back to front.
VECTOR = [
    ('rect', 52, 12, 204, 244, 22, ((40, 44, 52), (20, 22, 28))),          # the tower's outline
    ('rect', 60, 20, 196, 236, 16, ((226, 230, 236), (168, 174, 184))),    # its face
    ('rect', 76, 44, 180, 72, 6, ((120, 126, 136), (96, 102, 112))),       # drive bays
    ('rect', 84, 54, 148, 62, 3, ((250, 250, 250), (220, 222, 226))),
    ('rect', 76, 84, 180, 112, 6, ((120, 126, 136), (96, 102, 112))),
    ('rect', 84, 94, 148, 102, 3, ((250, 250, 250), (220, 222, 226))),
    ('rect', 76, 124, 180, 152, 6, ((120, 126, 136), (96, 102, 112))),
    ('rect', 84, 134, 148, 142, 3, ((250, 250, 250), (220, 222, 226))),
    ('circle', 100, 200, 14, ((110, 116, 126), (80, 86, 96))),           # the power button
    ('circle', 152, 200, 24, ((30, 32, 38), (30, 32, 38))),              # the status light's rim
    ('circle', 152, 200, 18, ((120, 255, 140), (0, 160, 40))),           # the status light
    ('circle', 146, 193, 6, ((235, 255, 240), (235, 255, 240))),         # its shine
]


def inside(shape, x, y):
    if shape[0] == 'circle':
        _, cx, cy, r, _ = shape
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    _, x0, y0, x1, y1, r, _ = shape
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    dx = max(x0 + r - x, 0, x - (x1 - r))
    dy = max(y0 + r - y, 0, y - (y1 - r))
    return dx * dx + dy * dy <= r * r


def colour_at(shape, y):
    top, bottom = shape[-1]
    y0, y1 = (shape[2] - shape[3], shape[2] + shape[3]) if shape[0] == 'circle' else (shape[2], shape[4])
    t = min(max((y - y0) / max(y1 - y0, 1), 0), 1)
    return tuple(a + (b - a) * t for a, b in zip(top, bottom))


def render(size, samples=4):
    """RGBA rows of the vector drawing at size pixels, each pixel the mean of samples x samples points."""
    scale = 256.0 / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    for shape in reversed(VECTOR):
                        if inside(shape, x, y):
                            c = colour_at(shape, y)
                            r, g, b, a = r + c[0], g + c[1], b + c[2], a + 1
                            break
            n = samples * samples
            # Colour weighted by coverage, so that edges fade into transparency.
            row.append((int(r / a + 0.5), int(g / a + 0.5), int(b / a + 0.5), int(255 * a / n + 0.5)) if a else
                       (0, 0, 0, 0))
        rows.append(row)
    return rows


def png_rgba(rows):
    size = len(rows)
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def svg():
    defs, body = '', ''
    for k, shape in enumerate(VECTOR):
        top, bottom = shape[-1]
        defs += ('    <linearGradient id="g%d" x1="0" y1="0" x2="0" y2="1">'
                 '<stop offset="0" stop-color="#%02x%02x%02x"/><stop offset="1" stop-color="#%02x%02x%02x"/>'
                 '</linearGradient>\n' % ((k,) + top + bottom))
        if shape[0] == 'circle':
            body += '  <circle cx="%d" cy="%d" r="%d" fill="url(#g%d)"/>\n' % (shape[1], shape[2], shape[3], k)
        else:
            _, x0, y0, x1, y1, r, _ = shape
            body += ('  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="url(#g%d)"/>\n'
                     % (x0, y0, x1 - x0, y1 - y0, r, k))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">\n'
            '  <defs>\n' + defs + '  </defs>\n' + body + '</svg>\n')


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
        f.write(png(draw(size, GREEN)) if size <= 64 else png_rgba(render(size)))
os.makedirs('hicolor/scalable/apps', exist_ok=True)
with open('hicolor/scalable/apps/tamvikregsrv.svg', 'w') as f:
    f.write(svg())
