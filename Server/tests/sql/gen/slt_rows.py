"""The record writers of generators that print a test file to standard
output: statements, and queries whose rows are compared as a sorted set.
Imported by many_groups_gen.py, setop_spill_gen.py, case_operands_gen.py
and case_picks_gen.py; int_mod_gen.py and num_filters_gen.py take the
truncating MOD their answers use from here. Writes nothing by itself."""

out = []
w = out.append


def statement(sql):
    w('statement ok')
    w(sql)
    w('')


def query(types, sql, result, comment=None):
    if comment:
        for line in comment.split('\n'):
            w('# ' + line)
    w('query %s rowsort' % types)
    w(sql)
    w('----')
    for r in sorted(' '.join('NULL' if v is None else str(v) for v in r) for r in result):
        w(r)
    w('')


def query_lines(sql, rows, comment, fmt, sort='nosort'):
    """The lines of a query record whose columns are all compared as text
    ('T' each): the comment's lines, the header, the SQL, and the rows as
    fmt prints each value, kept in order or sorted (sort 'rowsort')."""
    lines = ['# ' + line for line in comment.split('\n')]
    lines.append('query %s %s' % ('T' * len(rows[0]) if rows else 'T', sort))
    lines += [sql, '----']
    body = [' '.join(fmt(v) for v in r) for r in rows]
    if sort == 'rowsort':
        body.sort()
    return lines + body + ['']


def text():
    """The file written so far."""
    return '\n'.join(out).rstrip('\n')


def trunc_mod(a, b):
    """MOD as SQL's truncating division gives it: the remainder has the sign
    of the dividend (Python's % takes the divisor's); NULL when either is."""
    if a is None or b is None:
        return None
    r = abs(a) % abs(b)
    return -r if a < 0 else r
