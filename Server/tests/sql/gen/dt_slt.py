"""What the date-time generators share: the record writers, which run each
query on the typed session and again on con1 (SET RESULT TO 'CHAR'), and the
server's text forms of dates and times. Imported by the *_gen.py files of
this directory; writes nothing by itself."""

out = []


def emit(text):
    out.append(text.rstrip("\n") + "\n")


def comment(text):
    emit("\n".join("# " + line if line else "#" for line in text.split("\n")))


def statement(sql, conn=""):
    emit(f"statement ok{' ' + conn if conn else ''}\n{sql}\n")


def error(sql, text):
    """The error on both sessions."""
    for conn in ("", "con1"):
        error_on(sql, text, conn)


def error_on(sql, text, conn=""):
    """The error on one session."""
    emit(f"statement error{' ' + conn if conn else ''} {text}\n{sql}\n")


def query(types, sql, rows, sort=""):
    """The query on the typed session and again on the text session."""
    values = []
    for row in rows:
        values.extend(row if isinstance(row, (list, tuple)) else [row])
    body = "\n".join(str(v) for v in values)
    for conn in ("", "con1"):
        words = " ".join(w for w in (types, conn, sort) if w)
        emit(f"query {words}\n{sql}\n----\n{body}\n")


def write(path):
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def truth(cond):
    return f"CASE WHEN {cond} THEN 1 ELSE 0 END"


# ---- the server's text forms -------------------------------------------------

def f_date(d):
    """A date, or the date of a datetime."""
    return "%04d-%02d-%02d" % (d.year, d.month, d.day)


def f_time(t):
    # TIME keeps milliseconds; the fraction is shown only when not zero.
    s = "%02d:%02d:%02d" % (t.hour, t.minute, t.second)
    ms = t.microsecond // 1000
    return s + (".%03d" % ms if ms else "")


def f_dt(v):
    # DATETIME shows three fraction digits, the microseconds cut to
    # milliseconds.
    return "%s %02d:%02d:%02d.%03d" % (f_date(v), v.hour, v.minute, v.second, v.microsecond // 1000)


def f_zone(minutes):
    if minutes == 0:
        return "-00:00"
    sign = "+" if minutes > 0 else "-"
    return "%s%02d:%02d" % (sign, abs(minutes) // 60, abs(minutes) % 60)


def lit_dt(v):
    """A datetime's literal text with all six fraction digits."""
    return "%s %02d:%02d:%02d.%06d" % (f_date(v), v.hour, v.minute, v.second, v.microsecond)
