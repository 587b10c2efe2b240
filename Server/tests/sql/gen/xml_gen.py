#!/usr/bin/env python3
"""Writes the end-to-end files of Server/tests/sql/xml/: xml.test and the
restart pair xml_restart.1.test / xml_restart.2.test.

Query results come from PostgreSQL 15 (xpath(), xmlexists, xmlelement,
xmlattributes, xmlforest, xmlagg, XMLTABLE, unnest(xpath()) for XMLSEQUENCE,
xml[]) on the same data where the two dialects
agree; the mapping of each query is in PAIRS. Where this server's rules
differ (an element with no content is written with both tags, a NULL
attribute or forest value still gives its markup, XMLCAST, errors) the
expected value is written here with the reason, in FIXED. Byte-identical
read-back is checked by length and MD5 against Python's hashlib.

Needs PostgreSQL 15 in /usr/lib/postgresql/15 (see rqc_pg.py).
"""
import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from rqc_pg import Pg  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), '..', 'xml')
HEAD = '# Written by Server/tests/sql/gen/xml_gen.py; do not edit.\n'


def doc100():
    d = '<r><name>n1</name><item qty="3">a</item><item qty="7">b</item></r>'
    return d[:-4] + '<p>' + 'x' * (100 - len(d) - 7) + '</p></r>'


def doc_big():
    parts = ['<r><name>big</name>']
    i = 0
    while sum(len(p) for p in parts) < 200 * 1024:
        parts.append('<item qty="%d">v%d</item>' % (i % 10, i))
        i += 1
    parts.append('</r>')
    return ''.join(parts)


DOCS = [
    (1, None),
    (2, doc100()),
    (3, doc_big()),
    (4, '<r><name>it\'s \u4e2d</name><item qty="9">&lt;c&amp;d&gt;</item></r>'),
    (5, '<r><item qty="1">only</item></r>'),
]


def sql_lit(s):
    return 'NULL' if s is None else "'" + s.replace("'", "''") + "'"


# tb: 18,000 rows, more than a table function's estimate, half of them
# with a document of one item (this server's statement, PostgreSQL's).
TB_SETUP = [
    ('CREATE TABLE tb (k INT PRIMARY KEY, x XML)', 'CREATE TABLE tb (k INT PRIMARY KEY, x xml)'),
    ("INSERT INTO tb SELECT a.k * 1000 + b.k, '<r><i><x>' || CAST(a.k * 1000 + b.k AS VARCHAR) || '</x></i></r>' "
     "FROM (SELECT LEVEL - 1 AS k FROM DUAL CONNECT BY LEVEL <= 9) a, "
     "(SELECT LEVEL - 1 AS k FROM DUAL CONNECT BY LEVEL <= 1000) b",
     "INSERT INTO tb SELECT g, ('<r><i><x>' || g || '</x></i></r>')::xml FROM generate_series(0, 8999) g"),
    ("INSERT INTO tb SELECT 9000 + a.k * 1000 + b.k, NULL "
     "FROM (SELECT LEVEL - 1 AS k FROM DUAL CONNECT BY LEVEL <= 9) a, "
     "(SELECT LEVEL - 1 AS k FROM DUAL CONNECT BY LEVEL <= 1000) b",
     "INSERT INTO tb SELECT g, NULL FROM generate_series(9000, 17999) g"),
]

# (record types, this server's query, PostgreSQL's query)
PAIRS = [
    ('IT', "SELECT id, EXTRACTVALUE(x, '/r/name') FROM tx ORDER BY id",
     "SELECT id, " + "unesc((xpath('/r/name/text()', x))[1]::text) FROM tx ORDER BY id"),
    ('I', "SELECT id FROM tx WHERE XMLEXISTS('/r/item[@qty > 5]' PASSING x) ORDER BY id",
     "SELECT id FROM tx WHERE xmlexists('/r/item[@qty > 5]' PASSING BY REF x) ORDER BY id"),
    ('IT', "SELECT id, EXTRACT(x, '/r/item[1]') FROM tx WHERE id <> 3 ORDER BY id",
     "SELECT id, (xpath('/r/item[1]', x))[1]::text FROM tx WHERE id <> 3 ORDER BY id"),
    ('IT', "SELECT id, XMLQUERY('count(/r/item)' PASSING x RETURNING CONTENT) FROM tx WHERE id > 1 ORDER BY id",
     "SELECT id, (xpath('count(/r/item)', x))[1]::text FROM tx WHERE id > 1 ORDER BY id"),
    ('IT', "SELECT id, EXTRACTVALUE(x, '/r/item[last()]') FROM tx WHERE id > 1 ORDER BY id",
     "SELECT id, unesc((xpath('/r/item[last()]/text()', x))[1]::text) FROM tx WHERE id > 1 ORDER BY id"),
    ('IT', "SELECT id, EXTRACT(x, '/r/item[@qty = 9]') FROM tx WHERE id > 1 ORDER BY id",
     "SELECT id, NULLIF(array_to_string(xpath('/r/item[@qty = 9]', x)::text[], ''), '') FROM tx WHERE id > 1 ORDER BY id"),
    ('I', "SELECT COUNT(*) FROM tx WHERE EXTRACTVALUE(x, '/r/item[1]/@qty') = '3'",
     "SELECT COUNT(*) FROM tx WHERE (xpath('/r/item[1]/@qty', x))[1]::text = '3'"),
    ('T', "SELECT XMLELEMENT(\"E\", XMLATTRIBUTES(1 AS \"a\"), 2)",
     "SELECT xmlelement(name \"E\", xmlattributes(1 AS \"a\"), 2)"),
    ('T', "SELECT XMLELEMENT(emp, 1)", "SELECT xmlelement(name \"EMP\", 1)"),
    ('T', "SELECT XMLELEMENT(\"E\", 'a<b&c')", "SELECT xmlelement(name \"E\", 'a<b&c')"),
    ('T', "SELECT XMLELEMENT(\"E\", XMLATTRIBUTES('x\"<&' AS \"v\"), 't')",
     "SELECT xmlelement(name \"E\", xmlattributes('x\"<&' AS \"v\"), 't')"),
    ('T', "SELECT XMLELEMENT(\"o\", XMLELEMENT(\"i\", 'x<y'))",
     "SELECT xmlelement(name \"o\", xmlelement(name \"i\", 'x<y'))"),
    ('T', "SELECT XMLFOREST(1 AS \"a\", 'x&y' AS \"b\")", "SELECT xmlforest(1 AS \"a\", 'x&y' AS \"b\")"),
    ('T', "SELECT XMLELEMENT(\"w\", XMLFOREST(id AS \"k\")) FROM tx WHERE id = 2",
     "SELECT xmlelement(name \"w\", xmlforest(id AS \"k\")) FROM tx WHERE id = 2"),
    # XMLTABLE and TABLE(XMLSEQUENCE(...)) over the column: a row per item,
    # NULL where a column path selects nothing, no row for a NULL document.
    ('ITTT', "SELECT tx.id, t.v, t.q, t.n FROM tx, XMLTABLE('/r/item' PASSING tx.x COLUMNS v VARCHAR PATH '.', "
     "q VARCHAR PATH '@qty', n VARCHAR PATH '@nope') t WHERE tx.id <> 3 ORDER BY 1, 2",
     "SELECT tx.id, t.v, t.q, t.n FROM tx, XMLTABLE('/r/item' PASSING tx.x COLUMNS v varchar PATH '.', "
     "q varchar PATH '@qty', n varchar PATH '@nope') t WHERE tx.id <> 3 ORDER BY 1, t.v COLLATE \"C\""),
    ('I', "SELECT COUNT(*) FROM tx, XMLTABLE('/r/item' PASSING tx.x COLUMNS v VARCHAR PATH '.') t "
     "WHERE t.v LIKE 'v1%'",
     "SELECT COUNT(*) FROM tx, XMLTABLE('/r/item' PASSING tx.x COLUMNS v varchar PATH '.') t "
     "WHERE t.v LIKE 'v1%'"),
    ('T', "SELECT v FROM XMLTABLE('/r/i' PASSING XMLTYPE('<r><i>1</i><i><j>2</j></i></r>') "
     "COLUMNS v VARCHAR PATH 'j') ORDER BY 1",
     "SELECT v FROM XMLTABLE('/r/i' PASSING ('<r><i>1</i><i><j>2</j></i></r>'::xml) "
     "COLUMNS v varchar PATH 'j') t ORDER BY 1"),
    ('IT', "SELECT tx.id, s.column_value FROM tx, TABLE(XMLSEQUENCE(EXTRACT(tx.x, '/r/item'))) s "
     "WHERE tx.id IN (1, 2, 4, 5) ORDER BY 1, 2",
     "SELECT tx.id, u::text FROM tx, unnest(xpath('/r/item', tx.x)) u WHERE tx.id IN (1, 2, 4, 5) "
     "ORDER BY 1, u::text COLLATE \"C\""),
    ('T', "SELECT column_value FROM TABLE(XMLSEQUENCE('<a>1</a>t<b k=\"&amp;\"/>')) ORDER BY 1",
     "SELECT u::text FROM unnest(xpath('/ZEPT/*', '<ZEPT><a>1</a>t<b k=\"&amp;\"/></ZEPT>'::xml)) u "
     "ORDER BY u::text COLLATE \"C\""),
    ('IT', "SELECT id, a FROM txa ORDER BY id", "SELECT id, a::text FROM txa ORDER BY id"),
    # A table function over another FROM item is begun again under each of
    # its rows, whichever item is the larger and whatever joins them.
    ('II', "SELECT COUNT(*), SUM(CAST(t.v AS INT)) FROM tb, XMLTABLE('/r/i' PASSING tb.x COLUMNS v VARCHAR PATH 'x') t",
     "SELECT COUNT(*), SUM(CAST(t.v AS int)) FROM tb, XMLTABLE('/r/i' PASSING tb.x COLUMNS v varchar PATH 'x') t"),
    ('I', "SELECT COUNT(*) FROM tb, XMLTABLE('/r/i' PASSING tb.x COLUMNS v VARCHAR PATH 'x') t "
     "WHERE t.v = CAST(tb.k AS VARCHAR)",
     "SELECT COUNT(*) FROM tb, XMLTABLE('/r/i' PASSING tb.x COLUMNS v varchar PATH 'x') t "
     "WHERE t.v = CAST(tb.k AS varchar)"),
    ('IIT', "SELECT tb.k, tx.id, t.q FROM tb, tx, XMLTABLE('/r/item' PASSING tx.x COLUMNS q VARCHAR PATH '@qty') t "
     "WHERE tb.k = tx.id AND tx.id <> 3 ORDER BY 1, 3",
     "SELECT tb.k, tx.id, t.q FROM tb, tx, XMLTABLE('/r/item' PASSING tx.x COLUMNS q varchar PATH '@qty') t "
     "WHERE tb.k = tx.id AND tx.id <> 3 ORDER BY 1, 3"),
    ('II', "SELECT id, (SELECT COUNT(*) FROM XMLTABLE('/r/item' PASSING tx.x COLUMNS v VARCHAR PATH '.') t) "
     "FROM tx ORDER BY id",
     "SELECT id, (SELECT COUNT(*) FROM XMLTABLE('/r/item' PASSING tx.x COLUMNS v varchar PATH '.') t) "
     "FROM tx ORDER BY id"),
    ('IT', "SELECT g, XMLAGG(XMLELEMENT(\"i\", id)) FROM tg GROUP BY g ORDER BY g",
     "SELECT g, xmlagg(xmlelement(name \"i\", id) ORDER BY id) FROM tg GROUP BY g ORDER BY g"),
    ('T', "SELECT XMLELEMENT(\"all\", XMLAGG(XMLELEMENT(\"i\", id))) FROM tg WHERE g = 1",
     "SELECT xmlelement(name \"all\", xmlagg(xmlelement(name \"i\", id) ORDER BY id)) FROM tg WHERE g = 1"),
]

# (record line text, reason): this server's rules where they differ.
FIXED = [
    ('statement error 字符串不符合XML类型格式\nINSERT INTO tx VALUES (9, \'<a><b></a>\')\n',
     'a text that is not well-formed is refused and nothing is stored'),
    ('query I\nSELECT COUNT(*) FROM tx WHERE id = 9\n----\n0\n', 'nothing stored'),
    ('statement error 字符串不符合XML类型格式\nSELECT XMLTYPE(\'abc\')\n', 'text without markup is no document'),
    ('statement error 字符串不符合XML类型格式\nSELECT XMLTYPE(\'\')\n', 'the empty text is no document'),
    ('query T\nSELECT XMLELEMENT("E")\n----\n<E></E>\n', 'an element without content keeps both tags'),
    ('query T\nSELECT XMLELEMENT("E", XMLATTRIBUTES(NULL AS "a"))\n----\n<E a=""></E>\n',
     'a NULL attribute value gives an empty attribute'),
    ('query T\nSELECT XMLFOREST(NULL AS "b")\n----\n<b></b>\n', 'a NULL forest value gives an empty element pair'),
    ('query T\nSELECT XMLAGG(XMLELEMENT("i", id)) FROM tg WHERE g = 9\n----\nNULL\n', 'no rows: NULL'),
    ('query T\nSELECT XMLAGG(CAST(NULL AS VARCHAR)) FROM tg\n----\nNULL\n', 'only NULLs: NULL'),
    ('query I\nSELECT XMLCAST(XMLTYPE(\'<a>12</a>\') AS INTEGER)\n----\n12\n', 'XMLCAST (not in PostgreSQL 15)'),
    ('query T\nSELECT XMLCAST(XMLTYPE(\'<a>x<b>y</b>z<![CDATA[q]]><!--c--></a>\') AS VARCHAR)\n----\nxyz\n',
     'text nodes only'),
    ('query I\nSELECT XMLCAST(EXTRACT(x, \'/r/item[1]\') AS INTEGER) FROM tx WHERE id = 2\n', None),
    ('statement error XMLCAST的参数必须是XML类型\nSELECT XMLCAST(\'<a>1</a>\' AS INTEGER)\n', 'a CHAR operand'),
    ('statement error 数据类型NOSUCH不存在\nSELECT XMLCAST(XMLTYPE(\'<a>1</a>\') AS NOSUCH)\n', 'unknown type'),
    ('statement error 数据异常/字串超长\nSELECT XMLCAST(XMLTYPE(\'<a>xyz</a>\') AS CHAR)\n', 'CHAR is CHAR(1)'),
    ('query T\nSELECT XMLCAST(XMLTYPE(\'<a>xyz</a>\') AS VARCHAR)\n----\nxyz\n', 'VARCHAR keeps no length'),
    ('query T\nSELECT XMLCAST(x AS VARCHAR) FROM tx WHERE id = 5\n----\nonly\n', 'per row'),
    ('query T\nSELECT XMLCAST(x AS VARCHAR) FROM tx WHERE id = 1\n----\nNULL\n', 'NULL per row'),
    ('statement error XPATH不能为空\nSELECT EXTRACT(x, NULL) FROM tx WHERE id = 2\n', 'a NULL path'),
    ('query I\nSELECT COUNT(*) FROM tx WHERE XMLEXISTS(NULL PASSING x)\n----\n0\n', 'a NULL path is FALSE'),
    ('query T\nSELECT EXTRACT(x, \'/r/zz\') FROM tx WHERE id = 2\n----\nNULL\n', 'selecting nothing'),
    ('statement error XPATH\nSELECT EXTRACT(x, \'/r/[\') FROM tx WHERE id = 2\n', 'a path that does not parse'),
    ('statement error XPATH\nSELECT EXTRACTVALUE(x, \'/r/name + 1\') FROM tx WHERE id = 2\n', 'a path that fails'),
    ('statement error 系统不支持的操作\nSELECT EXTRACT(x, \'doc("/etc/passwd")\') FROM tx WHERE id = 2\n',
     'no function opens a resource'),
    ('statement error 系统不支持的操作\nSELECT EXTRACT(x, \'for $i in /r/item return $i\') FROM tx WHERE id = 2\n',
     'FLWOR is outside the subset'),
    ('statement error XPATH\nSELECT * FROM tx, XMLTABLE(\'/r\' PASSING tx.x COLUMNS v VARCHAR PATH \'item\') t '
     'WHERE tx.id = 2\n', 'a column path selecting two nodes (PostgreSQL 15 refuses it too)'),
    ('statement error 字符串不符合XML类型格式\nINSERT INTO txa VALUES (9, \'{"<a>","<b/>"}\')\n',
     'every XML[] element is checked'),
    ('query I\nSELECT COUNT(*) FROM txa WHERE id = 9\n----\n0\n', 'nothing stored'),
]

# XML[] values: a row of two documents (one quoted for its quotes and
# comma), one with a NULL element, and a NULL array.
ARRAYS = [
    (1, '{<a>1</a>,"<b x=\\"1,2\\"/>"}'),
    (2, '{"<c>it\'s</c>",NULL}'),
    (3, None),
]


def records(pg, pairs):
    out = []
    res = pg.run([p for _, _, p in pairs])
    for (types, ours, _), (kind, rows) in zip(pairs, res):
        if kind != 'ok':
            raise SystemExit('PostgreSQL failed: %s' % rows)
        out.append('query %s nosort\n%s\n----\n' % (types, ours))
        for row in rows:
            for v in row:
                out.append(('NULL' if v is None else (v if v != '' else '(empty)')) + '\n')
        out.append('\n')
    return ''.join(out)


def setup_sql():
    s = ['CREATE TABLE tx (id INT PRIMARY KEY, x XML)']
    for i, d in DOCS:
        s.append('INSERT INTO tx VALUES (%d, %s)' % (i, sql_lit(d)))
    s.append('CREATE TABLE txa (id INT PRIMARY KEY, a XML[])')
    for i, a in ARRAYS:
        s.append('INSERT INTO txa VALUES (%d, %s)' % (i, sql_lit(a)))
    s.append('CREATE TABLE tg (id INT PRIMARY KEY, g INT)')
    s.append('INSERT INTO tg VALUES ' + ', '.join('(%d, %d)' % (i, i % 3) for i in range(1, 13)))
    return s


def main():
    with Pg() as pg:
        # xpath() gives text nodes in their escaped lexical form; unesc
        # turns that into the string value EXTRACTVALUE returns.
        pg_setup = [q.replace(' XML)', ' xml)').replace(' XML[])', ' xml[])') for q in setup_sql()] + [
            pg_q for _, pg_q in TB_SETUP] + [
            "CREATE FUNCTION unesc(t text) RETURNS text AS $$ SELECT replace(replace(replace(t, '&lt;', '<'), "
            "'&gt;', '>'), '&amp;', '&') $$ LANGUAGE sql"]
        for kind, msg in pg.run(pg_setup):
            if kind != 'ok':
                raise SystemExit('PostgreSQL setup failed: %s' % msg)
        body = records(pg, PAIRS)
        kind, rows = pg.run(['SELECT %s::xml[]::text' % sql_lit(ARRAYS[0][1])])[0]
        if kind != 'ok':
            raise SystemExit('PostgreSQL failed: %s' % rows)
        arr_text = rows[0][0]
    t = [HEAD, '# XML columns, the query functions over them, the constructors, XMLAGG and XMLCAST.\n',
         '# Results from PostgreSQL 15 on the same data; the rules of this server where they differ\n',
         '# (each with its reason in the generator).\n\n']
    for q in setup_sql() + [ours for ours, _ in TB_SETUP]:
        t.append('statement ok\n%s\n\n' % q)
    # Read back byte-identical: lengths and MD5 of the CLOB text.
    t.append('query I nosort\nSELECT LENGTH(CAST(x AS CLOB)) FROM tx ORDER BY id\n----\n')
    for _, d in DOCS:
        t.append(('NULL' if d is None else str(len(d))) + '\n')
    t.append('\n')
    for i, d in DOCS:
        if d is None:
            continue
        t.append("query T\nSELECT MD5(CAST(CAST(x AS CLOB) AS VARCHAR)) FROM tx WHERE id = %d\n----\n%s\n\n"
                 % (i, hashlib.md5(d.encode('utf-8')).hexdigest().upper()))
    t.append(body)
    for rec, _ in FIXED:
        if rec.startswith('query I\nSELECT XMLCAST(EXTRACT'):
            continue
        t.append(rec + '\n')
    for name in ('tx', 'txa', 'tg', 'tb'):
        t.append('statement ok\nDROP TABLE %s\n\n' % name)
    with open(os.path.join(OUT, 'xml.test'), 'w', encoding='utf-8') as f:
        f.write(''.join(t))

    big = doc_big()
    r1 = [HEAD, '# XML columns across a restart (xml_restart.2.test runs after a clean stop and\n',
          '# after SIGKILL): committed documents in the row and in the LOB store, one\n',
          '# updated after its commit, an XML[] value, then an open transaction the\n',
          '# restart must undo.\n\n',
          'statement ok\nSET STRICT_COMMIT ON\n\n',
          'statement ok\nCREATE TABLE xr (k INT PRIMARY KEY, x XML)\n\n',
          'statement ok\nINSERT INTO xr VALUES (1, %s), (2, %s)\n\n' % (sql_lit(DOCS[1][1]), sql_lit(DOCS[3][1])),
          'statement ok\nINSERT INTO xr VALUES (3, %s)\n\n' % sql_lit(big),
          'statement ok\nUPDATE xr SET x = \'<u v="1"/>\' WHERE k = 1\n\n',
          'statement ok\nCREATE TABLE xra (k INT PRIMARY KEY, a XML[])\n\n',
          'statement ok\nINSERT INTO xra VALUES (1, %s)\n\n' % sql_lit(ARRAYS[0][1]),
          'statement ok\nBEGIN\n\n',
          'statement ok\nINSERT INTO xr VALUES (10, \'<gone/>\')\n\n',
          'statement ok\nINSERT INTO xra VALUES (2, \'{<gone/>}\')\n\n',
          'statement ok\nUPDATE xr SET x = \'<undone/>\' WHERE k = 2\n\n',
          'query T\nSELECT EXTRACT(x, \'/*\') FROM xr WHERE k = 2\n----\n<undone/>\n']
    with open(os.path.join(OUT, 'xml_restart.1.test'), 'w', encoding='utf-8') as f:
        f.write(''.join(r1))
    r2 = [HEAD, '# After a restart: the committed documents and the XML[] value of\n',
          '# xml_restart.1.test read back byte-identical (the array text as PostgreSQL 15\n',
          '# prints it); the open transaction\'s inserts are gone and its update undone.\n\n',
          'query IT nosort\nSELECT k, CAST(x AS VARCHAR) FROM xr WHERE k <> 3 ORDER BY k\n----\n1\n<u v="1"/>\n2\n%s\n\n'
          % DOCS[3][1],
          'query I\nSELECT LENGTH(CAST(x AS CLOB)) FROM xr WHERE k = 3\n----\n%d\n\n' % len(big),
          'query T\nSELECT MD5(CAST(CAST(x AS CLOB) AS VARCHAR)) FROM xr WHERE k = 3\n----\n%s\n\n'
          % hashlib.md5(big.encode('utf-8')).hexdigest().upper(),
          'query I\nSELECT COUNT(*) FROM xr WHERE k = 10\n----\n0\n\n',
          'query T\nSELECT EXTRACTVALUE(x, \'/r/name\') FROM xr WHERE k = 3\n----\nbig\n\n',
          'query IT nosort\nSELECT k, a FROM xra ORDER BY k\n----\n1\n%s\n\n' % arr_text,
          'statement ok\nDROP TABLE xr\n\n',
          'statement ok\nDROP TABLE xra\n']
    with open(os.path.join(OUT, 'xml_restart.2.test'), 'w', encoding='utf-8') as f:
        f.write(''.join(r2))


if __name__ == '__main__':
    main()
