#!/usr/bin/env python3
"""Makes a tiled HEIC picture, as phones write them, from a one-picture HEIC.

    scripts/make-grid-heic.py TILE.heic ROWS COLUMNS OUT.heic

The picture is a grid of ROWS × COLUMNS tiles, every one of them the picture
of TILE.heic (its HEVC data is stored once and named by every tile item).
libheif's own encoder (heif-enc) writes no grids; this makes the kind of file
whose decoding goes tile by tile, to test and measure that.
"""
import struct
import sys


def box(kind, payload):
    return struct.pack('>I4s', 8 + len(payload), kind) + payload


def full_box(kind, version, flags, payload):
    return box(kind, struct.pack('>I', version << 24 | flags) + payload)


def children(data, start, end):
    found = {}
    p = start
    while p + 8 <= end:
        size, kind = struct.unpack('>I4s', data[p:p + 8])
        if size < 8 or p + size > end:
            sys.exit('damaged box in the tile file')
        found.setdefault(kind, (p, size))
        p += size
    return found


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    tile_path, rows, columns, out_path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    if not (1 <= rows <= 256 and 1 <= columns <= 256):
        sys.exit('rows and columns are 1 to 256')
    data = open(tile_path, 'rb').read()
    top = children(data, 0, len(data))
    meta_at, meta_size = top[b'meta']
    meta = children(data, meta_at + 12, meta_at + meta_size)

    # The HEVC item: heif-enc writes one, under a grid of one tile when the
    # picture's sides are no multiple of its coding blocks.
    iinf_at, iinf_size = meta[b'iinf']
    iinf_version = data[iinf_at + 8]
    p = iinf_at + 12 + (2 if iinf_version == 0 else 4)
    tile_item = None
    while p + 8 <= iinf_at + iinf_size:
        size = struct.unpack('>I', data[p:p + 4])[0]
        if data[p + 8] >= 2 and data[p + 16:p + 20] == b'hvc1':
            tile_item = struct.unpack('>H', data[p + 12:p + 14])[0]
        p += size
    if tile_item is None:
        sys.exit('the tile file holds no HEVC picture')

    # Its properties: the decoder configuration and its size.
    iprp_at, iprp_size = meta[b'iprp']
    iprp = children(data, iprp_at + 8, iprp_at + iprp_size)
    ipco_at, ipco_size = iprp[b'ipco']
    properties = []
    p = ipco_at + 8
    while p + 8 <= ipco_at + ipco_size:
        size, kind = struct.unpack('>I4s', data[p:p + 8])
        properties.append((kind, data[p:p + size]))
        p += size
    ipma_at, _ = iprp[b'ipma']
    ipma_flags = int.from_bytes(data[ipma_at + 9:ipma_at + 12], 'big')
    p = ipma_at + 12
    hvcc = ispe = None
    entries = struct.unpack('>I', data[p:p + 4])[0]
    p += 4
    for _ in range(entries):
        item = struct.unpack('>H', data[p:p + 2])[0]
        p += 2
        associations = data[p]
        p += 1
        for _ in range(associations):
            if ipma_flags & 1:
                index = struct.unpack('>H', data[p:p + 2])[0] & 0x7FFF
                p += 2
            else:
                index = data[p] & 0x7F
                p += 1
            if item == tile_item and 1 <= index <= len(properties):
                kind, prop = properties[index - 1]
                if kind == b'hvcC':
                    hvcc = prop
                elif kind == b'ispe':
                    ispe = prop
    if hvcc is None or ispe is None:
        sys.exit('the HEVC picture lacks its configuration or size')
    tile_w, tile_h = struct.unpack('>II', ispe[12:20])

    # Its data, from the iloc (version 0 or 1, one extent in the file).
    iloc_at, _ = meta[b'iloc']
    p = iloc_at + 8
    version = data[p]
    p += 4
    offset_size, length_size = data[p] >> 4, data[p] & 15
    base_size = data[p + 1] >> 4
    index_size = data[p + 1] & 15 if version in (1, 2) else 0
    p += 2
    count = struct.unpack('>H', data[p:p + 2])[0]
    p += 2

    def number(at, size):
        return int.from_bytes(data[at:at + size], 'big') if size else 0

    found = None
    for _ in range(count):
        item = struct.unpack('>H', data[p:p + 2])[0]
        p += 2
        method = 0
        if version in (1, 2):
            method = struct.unpack('>H', data[p:p + 2])[0] & 15
            p += 2
        p += 2  # data reference index
        base = number(p, base_size)
        p += base_size
        extents = struct.unpack('>H', data[p:p + 2])[0]
        p += 2
        for _ in range(extents):
            p += index_size
            if item == tile_item:
                if extents != 1 or method != 0:
                    sys.exit('the HEVC picture must be one extent of the file')
                found = (base + number(p, offset_size), number(p + offset_size, length_size))
            p += offset_size + length_size
    if found is None:
        sys.exit('the HEVC picture has no data')
    offset, length = found
    tile_data = data[offset:offset + length]

    n = rows * columns
    grid_id = 1
    tile_ids = list(range(2, 2 + n))
    width, height = tile_w * columns, tile_h * rows
    if width > 0xFFFF or height > 0xFFFF:
        sys.exit('the grid is too large for 16-bit output sizes')
    grid_data = struct.pack('>BBBBHH', 0, 0, rows - 1, columns - 1, width, height)

    def meta_box(tile_offset, grid_offset):
        hdlr = full_box(b'hdlr', 0, 0, struct.pack('>I4sIII', 0, b'pict', 0, 0, 0) + b'\0')
        pitm = full_box(b'pitm', 0, 0, struct.pack('>H', grid_id))
        entries = [struct.pack('>HHHII', grid_id, 0, 1, grid_offset, len(grid_data))]
        entries += [struct.pack('>HHHII', i, 0, 1, tile_offset, len(tile_data)) for i in tile_ids]
        iloc = full_box(b'iloc', 0, 0, bytes([0x44, 0x00]) + struct.pack('>H', 1 + n) + b''.join(entries))
        infes = [full_box(b'infe', 2, 0, struct.pack('>HH4s', grid_id, 0, b'grid') + b'\0')]
        infes += [full_box(b'infe', 2, 1, struct.pack('>HH4s', i, 0, b'hvc1') + b'\0') for i in tile_ids]
        iinf = full_box(b'iinf', 0, 0, struct.pack('>H', 1 + n) + b''.join(infes))
        dimg = box(b'dimg', struct.pack('>HH', grid_id, n) + b''.join(struct.pack('>H', i) for i in tile_ids))
        iref = full_box(b'iref', 0, 0, dimg)
        ispe_tile = full_box(b'ispe', 0, 0, struct.pack('>II', tile_w, tile_h))
        ispe_grid = full_box(b'ispe', 0, 0, struct.pack('>II', width, height))
        ipco = box(b'ipco', hvcc + ispe_tile + ispe_grid)
        assoc = [struct.pack('>HBB', grid_id, 1, 3)]
        assoc += [struct.pack('>HBBB', i, 2, 0x80 | 1, 2) for i in tile_ids]
        ipma = full_box(b'ipma', 0, 0, struct.pack('>I', 1 + n) + b''.join(assoc))
        iprp = box(b'iprp', ipco + ipma)
        return full_box(b'meta', 0, 0, hdlr + pitm + iloc + iinf + iref + iprp)

    ftyp = box(b'ftyp', b'heic' + struct.pack('>I', 0) + b'mif1heic')
    head = len(ftyp) + len(meta_box(0, 0)) + 8
    meta = meta_box(head, head + len(tile_data))
    with open(out_path, 'wb') as out:
        out.write(ftyp + meta + box(b'mdat', tile_data + grid_data))


main()
