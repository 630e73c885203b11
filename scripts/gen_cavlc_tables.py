#!/usr/bin/env python3
"""Generates entropy/CavlcTables.{h,cpp} from the plain-text H.264 table files.

Usage: gen_cavlc_tables.py [TABLE_DIR]   (default: ../shared/h264-tables relative to the repo root)

Every VLC is turned into a two-level lookup: the number of leading zero bits z selects a
group, and the bits after the first one bit (as many as the longest code of that group
needs) index the group's entries. A code made of zeros only ends every z at or beyond
its length (no other code can start with as many zeros).
"""
import os
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rows(table_dir, name):
    out = []
    with open(os.path.join(table_dir, name)) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            fields = line.split()
            out.append([int(v) if v.lstrip('-').isdigit() else v for v in fields])
    return out


def fmt(values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


class VlcBuilder:
    def __init__(self):
        self.groups = []   # (offset, bits)
        self.entries = []  # (length << 8) | symbol
        self.descs = []    # (groupStart, zCap)

    def add(self, name, codes):
        """codes: list of (length, value, symbol). Returns the descriptor index."""
        seen = set()
        for length, value, sym in codes:
            if length < 1 or length > 16 or value >= (1 << length) or not 0 <= sym < 256:
                sys.exit('%s: bad code %r' % (name, (length, value, sym)))
            # prefix-free check
            bits = format(value, '0%db' % length)
            for other in seen:
                if bits.startswith(other) or other.startswith(bits):
                    sys.exit('%s: not prefix-free (%s, %s)' % (name, bits, other))
            seen.add(bits)
        zero_code = [c for c in codes if c[1] == 0]
        by_z = {}
        for length, value, sym in codes:
            if value == 0:
                continue
            z = length - value.bit_length()
            by_z.setdefault(z, []).append((length, value, sym))
        z_cap = zero_code[0][0] if zero_code else (max(by_z) + 1)
        start = len(self.groups)
        for z in range(z_cap + 1):
            offset = len(self.entries)
            if z == z_cap:
                self.groups.append((offset, 0))
                self.entries.append((zero_code[0][0] << 8 | zero_code[0][2]) if zero_code else 0)
                continue
            group = by_z.get(z, [])
            m = max([length - z - 1 for length, _, _ in group] + [0])
            table = [0] * (1 << m)
            for length, value, sym in group:
                r = length - z - 1
                rest = value & ((1 << r) - 1)
                for k in range(1 << (m - r)):
                    table[(rest << (m - r)) | k] = length << 8 | sym
            self.groups.append((offset, m))
            self.entries.extend(table)
        self.descs.append((start, z_cap))
        return len(self.descs) - 1


def vlc_rows(table_dir, name, key_count, expect_rows):
    r = rows(table_dir, name)
    if len(r) != expect_rows or any(len(row) != key_count + 2 for row in r):
        sys.exit('%s: unexpected shape' % name)
    return r


def main():
    table_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, '..', 'shared', 'h264-tables')
    vb = VlcBuilder()

    # coeff_token: symbol = TrailingOnes << 5 | TotalCoeff.
    coeff_token = []
    for name, count, max_tc in (('nC0', 62, 16), ('nC2', 62, 16), ('nC4', 62, 16), ('nC8', 62, 16),
                                ('chromaDC', 14, 4)):
        r = vlc_rows(table_dir, 'cavlc_coeff_token_%s.txt' % name, 2, count)
        for t1, tc, _, _ in r:
            if not (0 <= t1 <= 3 and t1 <= tc <= max_tc):
                sys.exit('coeff_token %s: bad row' % name)
        coeff_token.append(vb.add(name, [(l, v, t1 << 5 | tc) for t1, tc, l, v in r]))

    # total_zeros, 4x4 (tzVlcIndex 1..15) and chroma DC (1..3); symbol = total_zeros.
    r = vlc_rows(table_dir, 'cavlc_total_zeros_4x4.txt', 2, 135)
    tz4 = [0]
    for idx in range(1, 16):
        codes = [(l, v, tz) for i, tz, l, v in r if i == idx]
        if sorted(c[2] for c in codes) != list(range(17 - idx)):
            sys.exit('total_zeros 4x4 %d: bad rows' % idx)
        tz4.append(vb.add('tz4x4_%d' % idx, codes))
    r = vlc_rows(table_dir, 'cavlc_total_zeros_chromaDC.txt', 2, 9)
    tzdc = [0]
    for idx in range(1, 4):
        codes = [(l, v, tz) for i, tz, l, v in r if i == idx]
        if sorted(c[2] for c in codes) != list(range(5 - idx)):
            sys.exit('total_zeros chroma DC %d: bad rows' % idx)
        tzdc.append(vb.add('tzdc_%d' % idx, codes))

    # run_before, zerosLeft 1..6 and 7 (> 6); symbol = run_before.
    r = vlc_rows(table_dir, 'cavlc_run_before.txt', 2, 42)
    rb = [0]
    for zl in range(1, 8):
        codes = [(l, v, run) for z, run, l, v in r if z == zl]
        if sorted(c[2] for c in codes) != list(range((zl if zl < 7 else 14) + 1)):
            sys.exit('run_before %d: bad rows' % zl)
        rb.append(vb.add('rb_%d' % zl, codes))

    cbp = rows(table_dir, 'cbp_mapping.txt')
    if [row[0] for row in cbp] != list(range(48)):
        sys.exit('cbp_mapping: bad rows')

    mb_i = rows(table_dir, 'mb_types_I.txt')
    if [row[0] for row in mb_i] != list(range(26)):
        sys.exit('mb_types_I: bad rows')
    i16 = mb_i[1:25]

    def part_rows(name, count):
        rr = rows(table_dir, name)
        if [row[0] for row in rr] != list(range(count)):
            sys.exit('%s: bad rows' % name)
        return rr

    mb_p = part_rows('mb_types_P.txt', 5)
    mb_b = part_rows('mb_types_B.txt', 23)
    sub_p = part_rows('sub_mb_types_P.txt', 4)
    sub_b = part_rows('sub_mb_types_B.txt', 13)

    def inter_rows(rr, name):
        out = []
        for row in rr:
            mb_type, nparts, w, h, p0, p1 = row[:6]
            out.append('    {%d, %d, %d, %d, %d},  // %s' % (nparts if nparts > 0 else 0, w, h, p0, p1, row[6]))
        return '\n'.join(out)

    def sub_rows(rr):
        out = []
        for row in rr:
            st, nparts, pred, w, h = row[:5]
            out.append('    {%d, %d, %d, %d},  // %s' % (nparts, pred, w, h, row[5]))
        return '\n'.join(out)

    header = '''// Generated by scripts/gen_cavlc_tables.py from the H.264 table files. Do not edit.
#pragma once
#include <cstdint>

namespace h264 {

// A VLC as a two-level lookup: z = number of leading zero bits, capped at zCap, selects
// group groupStart + z; the `bits` bits after the first one bit index its entries (the
// capped group has one entry, the all-zero code, or none). An entry holds
// (code length << 8) | symbol; length 0 marks a bit string that is no code.
struct CavlcVlc {
  uint16_t groupStart;
  uint8_t zCap;
};
struct CavlcVlcGroup {
  uint16_t offset;
  uint8_t bits;
};
extern const CavlcVlcGroup kCavlcVlcGroups[%d];
extern const uint16_t kCavlcVlcEntries[%d];

// coeff_token by nC class: 0 (0 <= nC < 2), 1 (2..3), 2 (4..7), 3 (8 and up), 4 (chroma DC, nC = -1).
// Symbol = TrailingOnes << 5 | TotalCoeff.
extern const CavlcVlc kCoeffTokenVlc[5];
// total_zeros by tzVlcIndex (= TotalCoeff; entry 0 unused): 4x4 blocks 1..15, chroma DC 1..3.
extern const CavlcVlc kTotalZeros4x4Vlc[16];
extern const CavlcVlc kTotalZerosChromaDcVlc[4];
// run_before by zerosLeft 1..6, 7 for more than 6 (entry 0 unused).
extern const CavlcVlc kRunBeforeVlc[8];

// coded_block_pattern by me(v) code number (4:2:0): intra (Intra 4x4 / 8x8) and inter columns.
extern const uint8_t kCbpIntra[48];
extern const uint8_t kCbpInter[48];

// Intra 16x16 macroblock types (I-slice mb_type 1..24, index mb_type - 1).
struct Intra16x16Type {
  uint8_t predMode;
  uint8_t cbpChroma;
  uint8_t cbpLuma;
};
extern const Intra16x16Type kIntra16x16Types[24];

// Inter macroblock types; predictor codes 0 na, 1 L0, 2 L1, 3 Bi, 4 Direct.
struct InterMbType {
  uint8_t numParts;  // 0 for B_Direct_16x16
  uint8_t width, height;
  uint8_t pred0, pred1;
};
extern const InterMbType kPMbTypes[5];
extern const InterMbType kBMbTypes[23];

struct SubMbType {
  uint8_t numParts;
  uint8_t pred;
  uint8_t width, height;
};
extern const SubMbType kPSubMbTypes[4];
extern const SubMbType kBSubMbTypes[13];

}  // namespace h264
''' % (len(vb.groups), len(vb.entries))

    def desc(i):
        return '{%d, %d}' % vb.descs[i]

    src = ['// Generated by scripts/gen_cavlc_tables.py from the H.264 table files. Do not edit.',
           '#include "entropy/CavlcTables.h"', '', 'namespace h264 {', '']
    src.append('const CavlcVlcGroup kCavlcVlcGroups[%d] = {\n%s\n};\n' % (
        len(vb.groups), fmt(['{%d, %d}' % g for g in vb.groups], 8)))
    src.append('const uint16_t kCavlcVlcEntries[%d] = {\n%s\n};\n' % (len(vb.entries), fmt(vb.entries, 12)))
    src.append('const CavlcVlc kCoeffTokenVlc[5] = {%s};\n' % ', '.join(desc(i) for i in coeff_token))
    src.append('const CavlcVlc kTotalZeros4x4Vlc[16] = {{0, 0}, %s};\n' % ', '.join(desc(i) for i in tz4[1:]))
    src.append('const CavlcVlc kTotalZerosChromaDcVlc[4] = {{0, 0}, %s};\n' % ', '.join(desc(i) for i in tzdc[1:]))
    src.append('const CavlcVlc kRunBeforeVlc[8] = {{0, 0}, %s};\n' % ', '.join(desc(i) for i in rb[1:]))
    src.append('const uint8_t kCbpIntra[48] = {\n%s\n};\n' % fmt([row[1] for row in cbp]))
    src.append('const uint8_t kCbpInter[48] = {\n%s\n};\n' % fmt([row[2] for row in cbp]))
    src.append('const Intra16x16Type kIntra16x16Types[24] = {\n%s\n};\n' % '\n'.join(
        '    {%d, %d, %d},  // %s' % (row[1], row[2], row[3], row[4]) for row in i16))
    src.append('const InterMbType kPMbTypes[5] = {\n%s\n};\n' % inter_rows(mb_p, 'P'))
    src.append('const InterMbType kBMbTypes[23] = {\n%s\n};\n' % inter_rows(mb_b, 'B'))
    src.append('const SubMbType kPSubMbTypes[4] = {\n%s\n};\n' % sub_rows(sub_p))
    src.append('const SubMbType kBSubMbTypes[13] = {\n%s\n};\n' % sub_rows(sub_b))
    src.append('}  // namespace h264')
    with open(os.path.join(REPO, 'entropy', 'CavlcTables.h'), 'w') as f:
        f.write(header)
    with open(os.path.join(REPO, 'entropy', 'CavlcTables.cpp'), 'w') as f:
        f.write('\n'.join(src) + '\n')


if __name__ == '__main__':
    main()
