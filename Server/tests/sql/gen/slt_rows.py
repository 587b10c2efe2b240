"""The record writers of generators that print a test file to standard
output: statements, and queries whose rows are compared as a sorted set.
Imported by many_groups_gen.py and setop_spill_gen.py; writes nothing by
itself."""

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


def text():
    """The file written so far."""
    return '\n'.join(out).rstrip('\n')
