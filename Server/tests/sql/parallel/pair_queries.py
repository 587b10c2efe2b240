"""The query writer shared by generators of this directory whose every
query runs twice, with PARALLEL 4 and serially, against one answer:
imported by group_gen.py and numkeys_gen.py; writes nothing by itself."""


def pair_query(w, sql, result, types, sort='rowsort'):
    """Writes the query with PARALLEL 4 and then without, each expecting
    result (rows of printed values; sorted for rowsort) through w."""
    for suffix in (' PARALLEL 4', ''):
        w('query %s%s\n%s%s\n----' % (types, (' ' + sort) if sort else '', sql, suffix))
        for r in (sorted(result) if sort == 'rowsort' else result):
            for v in r:
                w(v)
        w('')
