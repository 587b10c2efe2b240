#!/usr/bin/env python3
"""Generate the pinyin tables of PINYIN and PINYIN1.

Readings come from the Unihan database of the system's unicode-data package
(the kMandarin field of Unihan_Readings.txt.bz2), with the tone marks dropped
and u-umlaut written 'v'; a character with two kMandarin readings that differ
without their tones keeps both, separated by a space. The double-byte codes
of the GB sets and of BIG5 are mapped to code points by the C library's iconv
(the mappings the server's own character-set tables come from).

Output: Server/sources/types/string/char_pinyin_tab.cpp with one string pool
of length-prefixed texts and three arrays of 16-bit offsets into it (offset 0
is the empty text: no reading).

Usage: python3 scripts/gen/gen_pinyin_tabs.py [Unihan_Readings.txt.bz2]
"""
import bz2
import os
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gen_chinese_tabs import decoder  # noqa: E402  (iconv through ctypes)

ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
OUT = os.path.join(ROOT, 'Server', 'sources', 'types', 'string', 'char_pinyin_tab.cpp')
UNIHAN = sys.argv[1] if len(sys.argv) > 1 else '/usr/share/unicode/Unihan_Readings.txt.bz2'

# Readings kept beside Unihan's kMandarin: the ideographic zero (outside the
# Unihan repertoire) and the readings of U+4E02 (GBK 81 40), whose kMandarin
# names only the first of them.
EXTRA = {0x3007: ['ling'], 0x4E02: ['kao', 'yu']}

UTF8_FIRST = 0x3007  # the first code point of the UTF-8 table


def plain(reading):
    """A kMandarin reading without its tone mark, in ASCII letters."""
    out = []
    for ch in unicodedata.normalize('NFD', reading):
        if unicodedata.combining(ch):
            # The diaeresis of u-umlaut turns the u before it into v.
            if ch == '\u0308' and out and out[-1] in 'uU':
                out[-1] = 'v' if out[-1] == 'u' else 'V'
            continue
        out.append(ch)
    text = ''.join(out)
    assert text.isascii() and text.isalpha(), reading
    return text


def load_readings():
    readings = {}
    with bz2.open(UNIHAN, 'rt', encoding='utf-8') as f:
        for line in f:
            if not line.startswith('U+'):
                continue
            cp, field, value = line.rstrip('\n').split('\t')
            if field != 'kMandarin':
                continue
            texts = []
            for r in value.split():
                p = plain(r)
                if p not in texts:
                    texts.append(p)
            readings[int(cp[2:], 16)] = texts
    for cp, texts in EXTRA.items():
        readings[cp] = texts
    return {cp: ' '.join(t) for cp, t in readings.items()}


class Pool:
    """Length-prefixed texts, each stored once; offset 0 is the empty text."""

    def __init__(self):
        self.data = bytearray(b'\0')
        self.offs = {'': 0}

    def add(self, text):
        if text not in self.offs:
            self.offs[text] = len(self.data)
            self.data += bytes([len(text)]) + text.encode('ascii')
            assert len(self.data) < 65536
        return self.offs[text]


def double_byte(dec, lead_lo, lead_hi, trails, readings, pool):
    offs, longest, filled = [], 0, 0
    for lead in range(lead_lo, lead_hi + 1):
        for tr in trails:
            cp = dec(bytes([lead, tr]))
            text = readings.get(cp, '') if cp is not None else ''
            offs.append(pool.add(text))
            longest = max(longest, len(text))
            filled += 1 if text else 0
    return offs, longest, filled


def arr(name, values, per_line=16):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('  ' + ','.join('%d' % v for v in values[i:i + per_line]) + ',')
    return 'extern const uint16_t %s[%d] = {\n%s\n};\n' % (name, len(values), '\n'.join(lines))


def pool_literal(data):
    # Octal escapes for the length bytes: a letter never extends them.
    lines, cur = [], ''
    for b in data:
        cur += chr(b) if 0x61 <= b <= 0x7A or 0x41 <= b <= 0x5A or b == 0x20 else '\\%03o' % b
        if len(cur) >= 88:
            lines.append('    "%s"' % cur)
            cur = ''
    if cur:
        lines.append('    "%s"' % cur)
    return 'extern const char py_pool[%d] =\n%s;\n' % (len(data) + 1, '\n'.join(lines))


def main():
    readings = load_readings()
    pool = Pool()
    gb_trails = list(range(0x40, 0x7F)) + list(range(0x80, 0xFF))
    big_trails = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))
    gb, gb_long, gb_n = double_byte(decoder('GB18030'), 0x81, 0xFE, gb_trails, readings, pool)
    big, big_long, big_n = double_byte(decoder('BIG5'), 0xA1, 0xFE, big_trails, readings, pool)
    assert len(gb) == 126 * 190 and len(big) == 94 * 157
    # Only three-byte UTF-8 characters are looked up: the table ends at the
    # last code point below U+10000 that has a reading.
    last = max(cp for cp in readings if cp <= 0xFFFF)
    utf8 = [pool.add(readings.get(cp, '')) for cp in range(UTF8_FIRST, last + 1)]
    utf8_long = max(len(readings.get(cp, '')) for cp in range(UTF8_FIRST, last + 1))
    utf8_n = sum(1 for cp in range(UTF8_FIRST, last + 1) if cp in readings)

    def text_at(off):
        return pool.data[off + 1:off + 1 + pool.data[off]].decode()
    # The fixed points the tests rely on.
    assert text_at(gb[(0xB0 - 0x81) * 190 + 0xA1 - 0x41]) == 'a'
    assert text_at(gb[(0xD6 - 0x81) * 190 + 0xD0 - 0x41]) == 'zhong'
    assert text_at(gb[(0xCE - 0x81) * 190 + 0xC4 - 0x41]) == 'wen'
    assert text_at(gb[0]) == 'kao yu'
    assert text_at(big[(0xA4 - 0xA1) * 157 + 0xA4 - 0x62]) == 'zhong'
    assert text_at(utf8[0x884C - UTF8_FIRST]) == 'xing'

    head = ('// Generated by scripts/gen/gen_pinyin_tabs.py from the kMandarin readings of\n'
            '// the Unihan database and the C library\'s iconv mappings. Do not edit by hand.\n'
            '// gb_py: %d codes with a reading, the longest %d bytes; big_py: %d, %d bytes;\n'
            '// utf8_py: U+%04X to U+%04X, %d with a reading, the longest %d bytes.\n'
            % (gb_n, gb_long, big_n, big_long, UTF8_FIRST, last, utf8_n, utf8_long))
    body = ['#include "types/string/char_encode.h"\n',
            pool_literal(pool.data),
            'extern const int utf8_py_num = %d;\n' % len(utf8),
            arr('gb_py', gb), arr('big_py', big), arr('utf8_py', utf8)]
    with open(OUT, 'w') as f:
        f.write(head + '\n'.join(body))
    print('pool %d bytes; gb %d/%d, big5 %d/%d, utf8 %d/%d' %
          (len(pool.data), gb_n, len(gb), big_n, len(big), utf8_n, len(utf8)))


if __name__ == '__main__':
    main()
