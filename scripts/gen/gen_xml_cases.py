#!/usr/bin/env python3
"""Reference cases of the XML engine adapter, computed with xmllint (libxml2's
XPath 1.0 engine and well-formedness check) where XPath 1.0 and 2.0 agree.

Writes Server/tests/types/data/xml_cases.txt. Each line is tab-separated:

    W  document  1|0                 well-formed (xmllint --noout)
    E  document  path  text|\\N       the joined item texts (EXTRACT)
    V  document  path  text|\\N       the string value of the first item
    X  document  path  1|0           the path selects at least one item

Lines beginning with # are comments. The documents and paths are fixed;
run again to reproduce the committed file. Cases whose meaning differs
between the two XPath versions (integer division, ranges, conditionals,
quantifiers, sequences of atomic values, errors) are in HAND below with
the value XPath 2.0 gives and the reason; they are not checked here.
"""
import os
import subprocess
import sys
import tempfile

DOC = '<a><b>1</b><b>2</b><c x="q" y="r">t<d/>u</c></a>'
NS = '<p:r xmlns:p="u"><p:c/><p:c k="v">w</p:c></p:r>'
MIX = '<a>x<b>y</b>z<![CDATA[q]]><!--c--><?pi d?></a>'
ORD = '<r><i n="1"><j>a</j></i><i n="2"><j>b</j><j>c</j></i><k>z</k><i n="3"/></r>'
ESC = '<e a="1&amp;2&quot;">&lt;&amp;&gt;"</e>'

WELL = [
    '<a/>', '<?xml version="1.0"?><a/>', '<?xml version="1.0" encoding="UTF-8"?>\n<a>t</a>',
    '<p:r xmlns:p="u"/>', '', 'abc', '<a><b></a>', '<a/><b/>', '<a>&undefined;</a>',
    '<a x="1" x="2"/>', '<!DOCTYPE a [<!ENTITY e "v">]><a>&e;</a>', '  <a/>  ', '<a>\u4e2d</a>',
]

# (kind, document, path): the expected value comes from xmllint.
CASES = [
    ('E', DOC, '/a/b'), ('E', DOC, '/a/c'), ('E', DOC, '/a/x'), ('E', DOC, 'string(/a/x)'),
    ('E', DOC, 'count(//b)'), ('E', DOC, '/a/b[last()]'), ('E', DOC, '/a/b[. > 1]'), ('E', DOC, '/a/b[1]'),
    ('E', DOC, '//d'), ('E', DOC, '/a/c/text()'), ('E', DOC, 'string(/a/c/@x)'), ('E', DOC, 'name(/a/*[3])'),
    ('E', DOC, 'sum(//b)'), ('E', DOC, '7 div 2'), ('E', DOC, '7 mod 3'), ('E', DOC, '-(3 + 4) * 2'),
    ('E', DOC, 'concat("a", /a/b[2], \'c\')'), ('E', DOC, 'substring("hello", 2, 3)'),
    ('E', DOC, 'substring-before("a=b", "=")'), ('E', DOC, 'substring-after("a=b", "=")'),
    ('E', DOC, 'translate("abcab", "ab", "X")'), ('E', DOC, 'normalize-space("  a   b  ")'),
    ('E', DOC, 'string-length(/a/c)'), ('E', DOC, 'contains(/a/c, "tu")'), ('E', DOC, 'starts-with("ab", "a")'),
    ('E', DOC, 'not(/a/x)'), ('E', DOC, 'boolean(/a/b)'), ('E', DOC, 'floor(2.5)'), ('E', DOC, 'ceiling(2.5)'),
    ('E', DOC, 'round(2.5)'), ('E', DOC, 'number("12")'), ('E', DOC, '/a/b | /a/c/d'), ('E', DOC, '/a/c/d/..'),
    ('E', DOC, 'count(/a/c/@*)'), ('E', DOC, 'count(//node())'), ('E', DOC, '/a/b[2]/preceding-sibling::b'),
    ('E', DOC, '/a/b[1]/following-sibling::*[1]'), ('E', DOC, 'count(//d/ancestor::*)'),
    ('E', DOC, 'count(//d/ancestor-or-self::*)'), ('E', DOC, '/a/descendant::d'), ('E', DOC, 'count(/a/descendant-or-self::*)'),
    ('E', DOC, '/a/c/self::c/@y'.replace('/@y', '/d')), ('E', DOC, '//b[. = 2 or . = 1][2]'),
    ('E', DOC, '//b[. = 1 and . = 2]'), ('E', DOC, '/a/*[position() = last() - 1]'), ('E', DOC, '1 = 2'),
    ('E', DOC, '"b" < "a"'), ('E', DOC, '/a/b = 2'), ('E', DOC, '/a/b != 2'), ('E', DOC, 'local-name(/a)'),
    ('E', NS, 'count(/*/*)'), ('E', NS, 'namespace-uri(/*)'), ('E', NS, 'name(/*/*[2])'), ('E', NS, 'local-name(/*)'),
    ('E', MIX, 'string(/a)'), ('E', MIX, '/a/comment()'), ('E', MIX, 'count(/a/node())'),
    ('E', MIX, '/a/processing-instruction()'),
    ('E', ORD, '//j'), ('E', ORD, '/r/i[j = "c"]/@n'.replace('/@n', '')), ('E', ORD, '//i[2]/j[2]'),
    ('E', ORD, 'count(/r/k/preceding::j)'), ('E', ORD, 'count(/r/k/following::*)'), ('E', ORD, '(//j)[2]'),
    ('E', ORD, '//i[@n > 1]/j'), ('E', ORD, '/r/*[last()]'), ('E', ORD, 'string(//i[3]/@n)'),
    ('E', ESC, '/e'), ('E', ESC, 'string(/e)'), ('E', ESC, 'string(/e/@a)'),
    ('V', DOC, '/a/b'), ('V', DOC, '/a/c'), ('V', DOC, '/a/x'), ('V', DOC, '/a/c/@x'), ('V', MIX, '/a'),
    ('V', ORD, '//i[2]'), ('V', ESC, '/e'),
    ('X', DOC, '/a/b'), ('X', DOC, '/a/x'), ('X', DOC, '/a/b[. > 1]'), ('X', DOC, '/a/c/@y'),
]

# XPath 2.0 meanings, not checked against xmllint: kind, document, path,
# expected, reason.
HAND = [
    ('E', MIX, '/a/text()', 'xzq',
     "a text node's item text is its value, and a CDATA section is text (xmllint writes the section itself)"),
    ('E', NS, '/p:r/p:c', '<p:c xmlns:p="u"/><p:c xmlns:p="u" k="v">w</p:c>',
     'prefixes come from the document, which xmllint cannot bind; the namespaces in scope go on each top element'),
    ('E', NS, 'string(/p:r/p:c/@k)', 'v', 'as above'),
    ('E', NS, 'count(/p:r/p:*)', '2', 'as above'),
    ('X', NS, '/p:r/p:c[@k = "v"]', '1', 'as above'),
    ('E', DOC, '1 = 2', 'false', None),
    ('X', DOC, '1 = 2', '1', 'the result is the boolean false: a one-item sequence'),
    ('E', DOC, '7 idiv 2', '3', 'idiv is XPath 2.0'),
    ('E', DOC, '1 to 3', '123', 'a range gives three integers joined with no separator'),
    ('E', DOC, 'count(1 to 5)', '5', 'ranges are XPath 2.0'),
    ('E', DOC, 'if (/a/b) then "y" else "n"', 'y', 'conditionals are XPath 2.0'),
    ('E', DOC, 'some $v in /a/b satisfies $v = 2', 'true', 'quantifiers are XPath 2.0'),
    ('E', DOC, 'every $v in /a/b satisfies $v = 2', 'false', 'quantifiers are XPath 2.0'),
    ('E', DOC, '/a/b/string()', '12', 'a last step of atomic values is XPath 2.0'),
    ('E', DOC, '(1, "x", 2.5)', '1x2.5', 'sequences of atomic values are XPath 2.0'),
    ('E', DOC, '/a/b[1] eq "1"', 'true', 'value comparisons are XPath 2.0 (untyped as string)'),
    ('E', DOC, 'upper-case("aB")', 'AB', 'XPath 2.0 function'),
    ('E', DOC, 'string-join(/a/b, "-")', '1-2', 'XPath 2.0 function'),
    ('E', DOC, 'sum(())', '0', 'the empty sequence is XPath 2.0'),
    ('E', DOC, '1e6', '1.0E6', 'xs:double at 1e6 and above is written with an exponent'),
    ('E', DOC, '0.5 * 3', '1.5', 'a decimal'),
    ('E', DOC, 'count(distinct-values((1, 2, 1)))', '2', 'XPath 2.0 function'),
]


def xmllint(args, stdin=None):
    p = subprocess.run(['xmllint'] + args, input=stdin, capture_output=True)
    return p.returncode, p.stdout.decode('utf-8'), p.stderr.decode('utf-8')


def eval_path(doc, path):
    with tempfile.NamedTemporaryFile('w', suffix='.xml', delete=False, encoding='utf-8') as f:
        f.write(doc)
        name = f.name
    try:
        rc, out, err = xmllint(['--xpath', path, name])
    finally:
        os.unlink(name)
    if 'XPath set is empty' in err:
        return None
    if rc != 0:
        raise SystemExit('xmllint failed on %r: %s' % (path, err))
    text = out[:-1] if out.endswith('\n') else out
    return text.replace('\n', '')


def well_formed(doc):
    rc, _, _ = xmllint(['--noout', '--nonet', '-'], stdin=doc.encode('utf-8'))
    return 1 if rc == 0 else 0


def enc(s):
    return '\\N' if s is None else s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n')


def main():
    out = os.path.join(os.path.dirname(__file__), '..', '..', 'Server', 'tests', 'types', 'data', 'xml_cases.txt')
    lines = ['# Written by scripts/gen/gen_xml_cases.py; do not edit.']
    for d in WELL:
        lines.append('W\t%s\t%d' % (enc(d), well_formed(d)))
    for kind, doc, path in CASES:
        if kind == 'E':
            v = eval_path(doc, path)
            if v == '':
                v = None  # an empty text is NULL
        elif kind == 'V':
            v = eval_path(doc, 'string((%s)[1])' % path)
            if v == '' or v is None:
                v = None
        else:
            v = '1' if eval_path(doc, 'boolean(%s)' % path) == 'true' else '0'
        lines.append('%s\t%s\t%s\t%s' % (kind, enc(doc), enc(path), enc(v)))
    lines.append('# XPath 2.0 meanings (see HAND in the generator).')
    for kind, doc, path, v, _ in HAND:
        lines.append('%s\t%s\t%s\t%s' % (kind, enc(doc), enc(path), enc(v)))
    with open(out, 'w', encoding='utf-8') as f:
        f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    sys.exit(main())
