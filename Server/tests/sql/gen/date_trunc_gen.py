#!/usr/bin/env python3
"""Writes Server/tests/sql/query/date_trunc.test: TRUNC and ROUND of dates and
times, DATE_PART and DATE_TRUNC, and the value constructors (MAKEDATE,
MAKE_DATE, MAKE_TIMESTAMP, MAKE_TIMESTAMPTZ, MAKETIME, MAKE_TIME, SEC_TO_TIME,
TIME_TO_SEC) end to end. Every expected value is computed here with Python's
datetime (never taken from the server's output); where this dialect has its
own rules (the format letters of TRUNC and ROUND, half-unit rounding, year 0,
the sign of a zone argument) a comment says so and the rule is written out
below in Python.

Each query runs twice: on the default session, which receives typed values,
and on con1, which has SET RESULT TO 'CHAR' and receives the server's text;
both must print the same text. The server's def_timezone is GMT+08:00.

Run from the repository root: python3 Server/tests/sql/gen/date_trunc_gen.py
"""
import datetime as dt
import os
import random

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "query", "date_trunc.test")
RNG = random.Random(1108)
EPOCH = dt.datetime(1970, 1, 1)
DEF_ZONE = 480  # def_timezone GMT+08:00, minutes east of UTC

out = []


def emit(text):
    out.append(text.rstrip("\n") + "\n")


def comment(text):
    emit("\n".join("# " + line if line else "#" for line in text.split("\n")))


def statement(sql, conn=""):
    emit(f"statement ok{' ' + conn if conn else ''}\n{sql}\n")


def error(sql, text):
    for conn in ("", "con1"):
        emit(f"statement error{' ' + conn if conn else ''} {text}\n{sql}\n")


def query(types, sql, rows, sort=""):
    """The query on the typed session and again on the text session."""
    values = []
    for row in rows:
        values.extend(row if isinstance(row, (list, tuple)) else [row])
    body = "\n".join(values)
    for conn in ("", "con1"):
        words = " ".join(w for w in (types, conn, sort) if w)
        emit(f"query {words}\n{sql}\n----\n{body}\n")


# ---- the server's text forms -------------------------------------------------

def f_date(d):
    return "%04d-%02d-%02d" % (d.year, d.month, d.day)


def f_time_ms(ms):
    # TIME keeps milliseconds (86400000 is 24:00:00); the fraction is shown
    # only when not zero.
    s = "%02d:%02d:%02d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60)
    return s + (".%03d" % (ms % 1000) if ms % 1000 else "")


def f_dt(v):
    # DATETIME shows three fraction digits, the microseconds cut to
    # milliseconds.
    return "%s %02d:%02d:%02d.%03d" % (f_date(v), v.hour, v.minute, v.second, v.microsecond // 1000)


def f_dtz(local, zone):
    sign = "+" if zone > 0 else "-"
    return f_dt(local) + "%s%02d:%02d" % (sign, abs(zone) // 60, abs(zone) % 60)


def lit_dt(v):
    return "%s %02d:%02d:%02d.%06d" % (f_date(v), v.hour, v.minute, v.second, v.microsecond)


def lit_zone(zone):
    sign = "+" if zone >= 0 else "-"
    return "%s%02d:%02d" % (sign, abs(zone) // 60, abs(zone) % 60)


def f_real(x):
    return "%.3f" % x


def rand_date(lo=1, hi=9998):
    a, b = dt.date(lo, 1, 1).toordinal(), dt.date(hi, 12, 31).toordinal()
    return dt.date.fromordinal(RNG.randint(a, b))


def rand_dt(lo=1, hi=9998):
    d = rand_date(lo, hi)
    return dt.datetime(d.year, d.month, d.day, RNG.randint(0, 23), RNG.randint(0, 59), RNG.randint(0, 59),
                       RNG.randint(0, 999999))


def ms_of(t):
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000 + t.microsecond // 1000


# ---- the dialect's rules for TRUNC and ROUND ------------------------------------
#
# Format texts go by their first letter (ASCII case folded): D day, H hour,
# M minute for the words MINUTE and MI, month for MONTH, MON and MM, R month
# for RM, S year for SYYYY and SYEAR and else second, Y year for YYYY, YEAR,
# YYY, YY and Y. Any other text is refused (387). A DATE ignores the clock
# units (but refuses MI); ROUND of a DATETIME takes every M text but MINUTE
# as the month; ROUND of a DATETIME rounds exactly half a clock unit down and
# ROUND of a TIME up; month rounding goes up from day 16, year rounding from
# July.

def trunc_unit(fmt):
    u, f = fmt.upper(), fmt[:1].upper()
    if f == "D":
        return "day"
    if f == "H":
        return "hour"
    if f == "M" and u in ("MINUTE", "MI"):
        return "minute"
    if f == "M" and u in ("MONTH", "MON", "MM") or u == "RM":
        return "month"
    if f == "S":
        return "year" if u in ("SYYYY", "SYEAR") else "second"
    if u in ("YYYY", "YEAR", "YYY", "YY", "Y"):
        return "year"
    return None


def cut_dt(v, unit):
    if unit == "second":
        return v.replace(microsecond=0)
    if unit == "minute":
        return v.replace(second=0, microsecond=0)
    if unit == "hour":
        return v.replace(minute=0, second=0, microsecond=0)
    if unit == "day":
        return v.replace(hour=0, minute=0, second=0, microsecond=0)
    if unit == "month":
        return dt.datetime(v.year, v.month, 1)
    return dt.datetime(v.year, 1, 1)


def round_month(d):
    if d.day > 15:
        return dt.datetime(d.year + (d.month == 12), d.month % 12 + 1, 1)
    return dt.datetime(d.year, d.month, 1)


def round_year(d):
    return dt.datetime(d.year + (d.month > 6), 1, 1)


def clock_round(v, unit_us):
    us = (v - EPOCH) // dt.timedelta(microseconds=1)
    r = us % unit_us
    us = us - r + (unit_us if r > unit_us // 2 else 0)
    return EPOCH + dt.timedelta(microseconds=us)


def round_dt(v, fmt):
    f = fmt[:1].upper()
    units = {"D": 86400000000, "H": 3600000000, "S": 1000000}
    if f in units:
        return clock_round(v, units[f])
    if f == "M":
        return clock_round(v, 60000000) if fmt.upper() == "MINUTE" else round_month(v)
    if f == "Y":
        return round_year(v)
    return None


# ---- the file ------------------------------------------------------------------

emit("# Generated by Server/tests/sql/gen/date_trunc_gen.py; do not edit by hand.\n"
     "# TRUNC and ROUND of dates and times, DATE_PART and DATE_TRUNC, and the\n"
     "# value constructors. Every query runs on the typed session and again on\n"
     "# con1, which receives text (RESULT = CHAR).")
statement("SET RESULT TO 'CHAR'", "con1")

comment("TRUNC and ROUND of numbers still resolve to the numeric functions.")
query("RRR", "SELECT TRUNC(5.5), ROUND(5.5), TRUNC(5.55, 1)", [["5.000", "6.000", "5.500"]])

comment("TRUNC of a DATETIME by every kind of format text, on random values.")
TRUNC_FMTS = ["DD", "ddd", "HH24", "h", "MI", "minute", "MM", "Mon", "MONTH", "RM", "SS", "s", "SYYYY",
              "SYEAR", "YYYY", "yyyy", "YEAR", "YYY", "YY", "Y"]
values = [rand_dt() for _ in range(6)]
for fmt in TRUNC_FMTS:
    unit = trunc_unit(fmt)
    cols = ", ".join(f"TRUNC(TIMESTAMP '{lit_dt(v)}', '{fmt}')" for v in values)
    query("T" * len(values), "SELECT " + cols, [[f_dt(cut_dt(v, unit)) for v in values]])
query("TT", "SELECT TRUNC(TIMESTAMP '2024-05-17 10:45:30'), TRUNC(TIMESTAMP '2024-05-17 10:45:30.5', 'SS')",
      [["2024-05-17 00:00:00.000", "2024-05-17 10:45:30.000"]])
comment("Refused format texts: 387 with the text.")
for fmt in ["Q", "IW", "YYYYY", "MX", "R", "W", ""]:
    error(f"SELECT TRUNC(TIMESTAMP '2024-05-17 10:45:30', '{fmt}')", f"错误的格式字符串{fmt}")

comment("TRUNC of a DATE: the clock units leave it as it is, but MI is refused.")
days = [rand_date() for _ in range(5)]
for fmt in ["DD", "DDD", "HH", "SS", "Sxyz", "MM", "RM", "SYYYY", "YYYY", "Y"]:
    unit = trunc_unit(fmt)
    exp = [f_date(d) if unit in ("day", "hour", "second")
           else f_date(cut_dt(dt.datetime(d.year, d.month, d.day), unit)) for d in days]
    query("T" * len(days), "SELECT " + ", ".join(f"TRUNC(DATE '{f_date(d)}', '{fmt}')" for d in days), [exp])
query("T", "SELECT TRUNC(DATE '2024-05-17')", ["2024-05-17"])
for fmt in ["MI", "MINUTE", "Q", "IW", "YYYYY"]:
    error(f"SELECT TRUNC(DATE '2024-05-17', '{fmt}')", f"错误的格式字符串{fmt}")

comment("ROUND of a DATETIME on random values; clock units round by the stored\n"
        "count, exactly half a unit down; every M text but MINUTE is the month.")
for fmt in ["DD", "HH", "MINUTE", "MI", "MM", "SS", "YYYY"]:
    cols = ", ".join(f"ROUND(TIMESTAMP '{lit_dt(v)}', '{fmt}')" for v in values)
    query("T" * len(values), "SELECT " + cols, [[f_dt(round_dt(v, fmt)) for v in values]])
cases = [("2024-05-17 10:30:00", "HH"), ("2024-05-17 10:30:00.000001", "HH"), ("2024-05-17 10:44:31", "MI"),
         ("2024-05-17 10:44:31", "MINUTE"), ("2024-05-17 10:44:30", "minute"), ("2024-05-17 12:00:00", "D"),
         ("2024-05-17 12:00:00.000001", "D"), ("2024-12-16 00:00:00", "MON"), ("2024-07-01 00:00:00", "Y"),
         ("2024-06-30 23:59:59", "Y"), ("2024-05-17 10:45:30.5", "S"), ("2024-05-17 10:45:30.500001", "S"),
         ("1969-12-31 11:00:00", "D"), ("1969-12-31 13:00:00", "D"), ("1969-12-31 23:59:29.5", "MINUTE")]
for lit, fmt in cases:
    v = dt.datetime.fromisoformat(lit)
    query("T", f"SELECT ROUND(TIMESTAMP '{lit}', '{fmt}')", [f_dt(round_dt(v, fmt))])
query("TT", "SELECT ROUND(TIMESTAMP '2024-05-17 12:00:00'), ROUND(TIMESTAMP '2024-05-17 12:00:00.000001')",
      [["2024-05-17 00:00:00.000", "2024-05-18 00:00:00.000"]])
for fmt in ["W", "Q", "R"]:
    error(f"SELECT ROUND(TIMESTAMP '2024-05-17 10:45:30', '{fmt}')", f"错误的格式字符串{fmt}")

comment("ROUND of a DATE by the first letter: D leaves it, M from day 16 and Y\n"
        "from July round up (December into January).")
for lit, fmt in [("2024-05-15", "MM"), ("2024-05-16", "MONTH"), ("2024-12-20", "M"), ("2024-06-30", "YYYY"),
                 ("2024-07-01", "Y"), ("2024-05-17", "DDD"), ("2024-05-17", "Mxyz")]:
    d = dt.datetime.fromisoformat(lit)
    exp = d if fmt[0] == "D" else round_month(d) if fmt[0] == "M" else round_year(d)
    query("T", f"SELECT ROUND(DATE '{lit}', '{fmt}')", [f_date(exp)])
query("T", "SELECT ROUND(DATE '2024-05-17')", ["2024-05-17"])
for fmt in ["W", "HH", "SS"]:
    error(f"SELECT ROUND(DATE '2024-05-17', '{fmt}')", f"错误的格式字符串{fmt}")

comment("TIME: TRUNC by S, H and MI/MINUTE, any other first letter leaves the\n"
        "time as it is; ROUND by S, M and H rounds exactly half a unit up, to\n"
        "24:00:00 at the end of the day.")
times = [dt.time(RNG.randint(0, 23), RNG.randint(0, 59), RNG.randint(0, 59), RNG.randint(0, 999) * 1000)
         for _ in range(5)]
for fmt, unit in [("SS", 1000), ("HH", 3600000), ("MI", 60000), ("Minute", 60000), ("Q", 0), ("DD", 0)]:
    exp = [f_time_ms(ms_of(t) - (ms_of(t) % unit if unit else 0)) for t in times]
    query("T" * len(times), "SELECT " + ", ".join(f"TRUNC(TIME '{f_time_ms(ms_of(t))}', '{fmt}')" for t in times),
          [exp])
for fmt, unit in [("S", 1000), ("MI", 60000), ("Month", 60000), ("H", 3600000)]:
    exp = []
    for t in times:
        ms = ms_of(t)
        r = ms % unit
        exp.append(f_time_ms(ms - r + (unit if r >= unit // 2 else 0)))
    query("T" * len(times), "SELECT " + ", ".join(f"ROUND(TIME '{f_time_ms(ms_of(t))}', '{fmt}')" for t in times),
          [exp])
query("TTTT", "SELECT ROUND(TIME '10:29:30', 'MI'), ROUND(TIME '23:59:59.600'), TRUNC(TIME '10:45:30.999'), "
      "ROUND(TIME '10:45:30.499')", [["10:30:00", "24:00:00", "10:45:30", "10:45:30"]])
error("SELECT TRUNC(TIME '10:45:30', 'MM')", "错误的格式字符串MM")
error("SELECT ROUND(TIME '10:45:30', 'W')", "错误的格式字符串W")

comment("DATETIME WITH TIME ZONE: the local time is cut or rounded, the zone kept.")
for lit, zone, fmt in [("2024-01-02 04:00:00", 480, None), ("2024-01-02 01:30:00", 330, "HH"),
                       ("2024-01-01 15:00:00", -300, "YYYY"), ("2024-05-16 23:59:59", -720, "MM"),
                       ("2024-05-17 10:45:30.75", 60, "SS")]:
    v = dt.datetime.fromisoformat(lit)
    arg = f"TIMESTAMP WITH TIME ZONE '{lit} {lit_zone(zone)}'"
    t_exp = cut_dt(v, trunc_unit(fmt) if fmt else "day")
    r_exp = round_dt(v, fmt) if fmt else clock_round(v, 86400000000)
    extra = f", '{fmt}'" if fmt else ""
    query("TT", f"SELECT TRUNC({arg}{extra}), ROUND({arg}{extra})", [[f_dtz(t_exp, zone), f_dtz(r_exp, zone)]])
error("SELECT ROUND(TIMESTAMP WITH TIME ZONE '2024-05-17 10:00:00 +08:00', 'W')", "错误的格式字符串W")

comment("Over a column, row by row (NULL rows give NULL).")
statement("CREATE TABLE dtr_t (id INT, d DATE, t TIME, v DATETIME, z DATETIME WITH TIME ZONE)")
rows = []
for i in range(1, 6):
    rows.append((i, rand_date(), dt.time(RNG.randint(0, 23), RNG.randint(0, 59), RNG.randint(0, 59)),
                 rand_dt(), rand_dt(1971, 9998)))
statement("INSERT INTO dtr_t VALUES " + ", ".join(
    f"({i}, '{f_date(d)}', '{t}', '{lit_dt(v)}', '{lit_dt(z)} +08:00')" for i, d, t, v, z in rows)
    + ", (6, NULL, NULL, NULL, NULL)")
exp = []
for i, d, t, v, z in rows:
    exp.append([str(i), f_date(round_month(dt.datetime(d.year, d.month, d.day))),
                f_time_ms(ms_of(t) - ms_of(t) % 3600000),
                f_dt(cut_dt(v, "month")), f_dtz(round_dt(z, "HH"), 480)])
exp.append(["6", "NULL", "NULL", "NULL", "NULL"])
query("ITTTT", "SELECT id, ROUND(d, 'MM'), TRUNC(t, 'HH'), TRUNC(v, 'MM'), ROUND(z, 'HH') FROM dtr_t ORDER BY id",
      exp)

# ---- DATE_PART -------------------------------------------------------------------

comment("DATE_PART by every unit on random dates and times. The reported year of\n"
        "year 0 and before would be one less (no such values here); a DATE has\n"
        "no clock (0) and no zone (refused).")


def julian(d):
    return d.toordinal() + 1721425


def parts_of(v):
    """The unit values of a datetime as DATE_PART gives them."""
    d = v.date()
    secs = v.hour * 3600 + v.minute * 60 + v.second
    y = v.year
    return {
        "epoch": (v - EPOCH) / dt.timedelta(seconds=1),
        "second": v.second + v.microsecond / 1000000.0,
        "minute": v.minute,
        "hour": v.hour,
        "millisecond": v.second * 1000.0 + v.microsecond / 1000.0,
        "microsecond": v.second * 1000000.0 + v.microsecond,
        "day": v.day,
        "week": d.isocalendar()[1],
        "month": v.month,
        "quarter": (v.month + 2) // 3,
        "year": y,
        "decade": y // 10,
        "century": (y + 99) // 100,
        "millennium": (y + 999) // 1000,
        "julian": julian(d) + (secs + v.microsecond / 1000000.0) / 86400,
        "dow": d.isoweekday() % 7,
        "isodow": d.isoweekday(),
        "doy": d.timetuple().tm_yday,
        "isoyear": d.isocalendar()[0],
    }


UNITS = list(parts_of(EPOCH).keys())
SPELL = {"second": "secs", "minute": "MINS", "hour": "hr", "millisecond": "milliseconds", "microsecond": "us",
         "day": "Days", "week": "w", "month": "mon", "quarter": "qtr", "year": "yr", "decade": "decades",
         "century": "c", "millennium": "millennia", "julian": "jd"}
vals = [rand_dt(1000, 9998) for _ in range(3)] + [dt.datetime(1969, 12, 31, 23, 59, 59, 500000)]
# 2021-01-01 lies in ISO week 53 of 2020, 2024-12-30 in week 1 of 2025.
ds = [rand_date(1000, 9998) for _ in range(3)] + [dt.date(1969, 12, 31), dt.date(2021, 1, 1), dt.date(2024, 12, 30)]
for unit in UNITS:
    word = SPELL.get(unit, unit)
    query("R" * len(vals), "SELECT " + ", ".join(f"DATE_PART('{word}', TIMESTAMP '{lit_dt(v)}')" for v in vals),
          [[f_real(parts_of(v)[unit]) for v in vals]])
    dexp = [f_real(parts_of(dt.datetime(d.year, d.month, d.day))[unit]) for d in ds]
    query("R" * len(ds), "SELECT " + ", ".join(f"DATE_PART('{unit}', DATE '{f_date(d)}')" for d in ds), [dexp])
query("RRRRR", "SELECT DATE_PART('milliseconds', TIMESTAMP '2024-05-17 10:45:30.123456'), "
      "DATE_PART('microseconds', TIMESTAMP '2024-05-17 10:45:30.123456'), "
      "DATE_PART('second', TIMESTAMP '2024-05-17 10:45:30.123456') * 1000000, "
      "DATE_PART('isodow', DATE '2024-05-19'), DATE_PART('dow', DATE '2024-05-19')",
      [["30123.456", "30123456.000", "30123456.000", "7.000", "0.000"]])
comment("Centuries and millennia begin with their year 1.")
query("RRRRRR", "SELECT DATE_PART('century', DATE '2000-12-31'), DATE_PART('century', DATE '2001-01-01'), "
      "DATE_PART('millennium', DATE '2000-12-31'), DATE_PART('millennium', DATE '2001-01-01'), "
      "DATE_PART('decade', DATE '2024-05-17'), DATE_PART('epoch', DATE '1970-01-02')",
      [["20.000", "21.000", "2.000", "3.000", "202.000", "86400.000"]])
query("RRR", "SELECT DATE_PART('YEAR', DATE '2024-05-17'), DATE_PART('Year', DATE '2024-05-17'), "
      "DATE_PART('yr', DATE '2024-05-17')", [["2024.000"] * 3])
comment("Year 0 (1 BC) in the dialect's own rules: the reported year is -1, its\n"
        "decade 0 (y / 10), its century and millennium -1 (counted back from year\n"
        "0); 2 BC is the astronomical year -1, decade -1.")
query("RRRRR", "SELECT DATE_PART('year', MAKE_DATE(-1, 6, 1)), DATE_PART('decade', MAKE_DATE(-1, 6, 1)), "
      "DATE_PART('century', MAKE_DATE(-1, 6, 1)), DATE_PART('millennium', MAKE_DATE(-1, 6, 1)), "
      "DATE_PART('decade', MAKE_DATE(-2, 6, 1))",
      [["-1.000", "0.000", "-1.000", "-1.000", "-1.000"]])

comment("TIME: the clock units and the epoch only.")
for t in times[:3] + [dt.time(23, 59, 59, 999000)]:
    ms = ms_of(t)
    exp = [ms / 1000.0, (ms % 60000) / 1000.0, ms // 60000 % 60, ms // 3600000, ms % 60000, (ms % 60000) * 1000]
    query("RRRRRR", "SELECT " + ", ".join(f"DATE_PART('{u}', TIME '{f_time_ms(ms)}')"
                                        for u in ("epoch", "second", "minute", "hour", "ms", "usec")),
          [[f_real(x) for x in exp]])

comment("DATETIME WITH TIME ZONE: the fields and the epoch of the local time, and\n"
        "the zone in seconds, hours and minutes (with the zone's sign).")
z = "TIMESTAMP WITH TIME ZONE '2024-01-01 14:30:00 -05:30'"
local = dt.datetime(2024, 1, 1, 14, 30)
query("RRRRRR", f"SELECT DATE_PART('timezone', {z}), DATE_PART('timezone_hour', {z}), "
      f"DATE_PART('timezone_minute', {z}), DATE_PART('epoch', {z}), DATE_PART('hour', {z}), DATE_PART('day', {z})",
      [[f_real(-19800), f_real(-5), f_real(-30), f_real(parts_of(local)["epoch"]), "14.000", "1.000"]])

comment("Unit texts: any case, no blanks; 729 for a word that is no unit or a unit\n"
        "the type has not, 607 above 32 bytes; an empty text is NULL.")
error("SELECT DATE_PART('years ', DATE '2024-05-17')", "错误的参数表达式years ")
error("SELECT DATE_PART('Fortnight', DATE '2024-05-17')", "错误的参数表达式fortnight")
error("SELECT DATE_PART('day', TIME '10:00:00')", "错误的参数表达式day")
error("SELECT DATE_PART('timezone', TIMESTAMP '2024-05-17 10:00:00')", "错误的参数表达式timezone")
error("SELECT DATE_PART('timezone_h', DATE '2024-05-17')", "错误的参数表达式timezone_h")
error(f"SELECT DATE_PART('{'s' * 33}', DATE '2024-05-17')", "时间字串位数太多")
query("RR", "SELECT DATE_PART('', DATE '2024-05-17'), DATE_PART('day', CAST(NULL AS DATE))", [["NULL", "NULL"]])

# ---- DATE_TRUNC --------------------------------------------------------------------

comment("DATE_TRUNC of a DATETIME by every unit it takes; weeks go back to the\n"
        "Monday of the ISO week.")


def date_trunc(v, unit):
    if unit in ("microsecond",):
        return v
    if unit == "millisecond":
        return v.replace(microsecond=v.microsecond // 1000 * 1000)
    if unit in ("second", "minute", "hour", "day", "month", "year"):
        return cut_dt(v, unit)
    if unit == "week":
        d = v.date() - dt.timedelta(days=v.isoweekday() - 1)
        return dt.datetime(d.year, d.month, d.day)
    if unit == "quarter":
        return dt.datetime(v.year, (v.month - 1) // 3 * 3 + 1, 1)
    if unit == "decade":
        return dt.datetime(v.year // 10 * 10, 1, 1)
    if unit == "century":
        return dt.datetime((v.year + 99) // 100 * 100 - 99, 1, 1)
    return dt.datetime((v.year + 999) // 1000 * 1000 - 999, 1, 1)


TRUNC_UNITS = ["microsecond", "millisecond", "second", "minute", "hour", "day", "week", "month", "quarter",
               "year", "decade", "century", "millennium"]
tvals = [rand_dt(1000, 9998) for _ in range(4)] + [dt.datetime(2021, 1, 1, 10), dt.datetime(2024, 12, 31, 10)]
for unit in TRUNC_UNITS:
    word = SPELL.get(unit, unit)
    query("T" * len(tvals), "SELECT " + ", ".join(f"DATE_TRUNC('{word}', TIMESTAMP '{lit_dt(v)}')" for v in tvals),
          [[f_dt(date_trunc(v, unit)) for v in tvals]])
query("TTT", "SELECT DATE_TRUNC('quarter', TIMESTAMP '2024-05-17 10:45:30'), "
      "DATE_TRUNC('century', TIMESTAMP '2024-05-17 10:45:30'), "
      "DATE_TRUNC('millennium', TIMESTAMP '2024-05-17 10:45:30')",
      [["2024-04-01 00:00:00.000", "2001-01-01 00:00:00.000", "2001-01-01 00:00:00.000"]])
query("T", "SELECT DATE_TRUNC('week', TIMESTAMP '2021-01-01 10:00:00')", ["2020-12-28 00:00:00.000"])
query("IT", "SELECT id, DATE_TRUNC('day', v) FROM dtr_t ORDER BY id",
      [[str(i), f_dt(cut_dt(v, "day"))] for i, _, _, v, _ in rows] + [["6", "NULL"]])
for unit in ["epoch", "dow", "julian"]:
    error(f"SELECT DATE_TRUNC('{unit}', TIMESTAMP '2024-05-17 10:45:30')", f"错误的参数表达式{unit}")
error(f"SELECT DATE_TRUNC('{'x' * 33}', TIMESTAMP '2024-05-17 10:45:30')", "时间字串位数太多")

comment("DATE_TRUNC of a DATETIME WITH TIME ZONE cuts as seen in def_timezone\n"
        "(+08:00) whatever the value's zone, and the result is in def_timezone.\n"
        "With a zone text the dialect applies the text west of UTC: 'GMT+08:00'\n"
        "cuts the instant minus eight hours.")
for lit, zone in [("2024-01-01 20:00:00", 0), ("2024-01-01 15:00:00", -300), ("2024-03-01 01:00:00", 480)]:
    local = dt.datetime.fromisoformat(lit)
    instant = local - dt.timedelta(minutes=zone)
    arg = f"TIMESTAMP WITH TIME ZONE '{lit} {lit_zone(zone)}'"
    in_def = instant + dt.timedelta(minutes=DEF_ZONE)
    west = instant - dt.timedelta(hours=8)
    exp_def = cut_dt(in_def, "day")
    exp_west = cut_dt(west, "day") + dt.timedelta(hours=8) + dt.timedelta(minutes=DEF_ZONE)
    query("TTT", f"SELECT DATE_TRUNC('day', {arg}), DATE_TRUNC('month', {arg}), "
          f"DATE_TRUNC('day', {arg}, 'GMT+08:00')",
          [[f_dtz(exp_def, DEF_ZONE), f_dtz(cut_dt(in_def, "month"), DEF_ZONE), f_dtz(exp_west, DEF_ZONE)]])
error("SELECT DATE_TRUNC('day', TIMESTAMP WITH TIME ZONE '2024-01-01 20:00:00 +00:00', 'GMT+15:00')",
      "不正确的时区设置")
query("T", "SELECT DATE_TRUNC('day', TIMESTAMP WITH TIME ZONE '2024-01-01 20:00:00 +00:00', '')", ["NULL"])

# ---- constructors -----------------------------------------------------------------

comment("MAKEDATE(year, day of year): years 0 to 69 are 2000 to 2069 and 70 to 99\n"
        "1970 to 1999; the day may run into later years; NULL for a year outside\n"
        "0 to 9999 or a day below 1.")


def two_digit(y):
    return y + 2000 if y < 70 else y + 1900 if y < 100 else y


mk = [(2024, 60), (2023, 60), (24, 1), (70, 1), (69, 365), (2024, 400)] + \
     [(RNG.randint(0, 9000), RNG.randint(1, 800)) for _ in range(4)]
query("T" * len(mk), "SELECT " + ", ".join(f"MAKEDATE({y}, {n})" for y, n in mk),
      [[f_date(dt.date(two_digit(y), 1, 1) + dt.timedelta(days=n - 1)) for y, n in mk]])
query("TTTT", "SELECT MAKEDATE(2024, 0), MAKEDATE(-1, 5), MAKEDATE(10000, 1), MAKEDATE(NULL, 1)",
      [["NULL"] * 4])
comment("The dialect refuses a value past 9999-12-31 (it could not be printed).")
error("SELECT MAKEDATE(9999, 366)", "数值超界")

comment("MAKE_DATE: no two-digit years; a negative year counts BC (-1 is 1 BC,\n"
        "the astronomical year 0); 73 for a bad month, day or year 0.")
md = [(RNG.randint(1, 9999), RNG.randint(1, 12), 1) for _ in range(4)]
md = [(y, m, RNG.randint(1, (dt.date(y + (m == 12), m % 12 + 1, 1) - dt.date(y, m, 1)).days)) for y, m, _ in md]
md += [(2024, 2, 29), (24, 1, 1)]
query("T" * len(md), "SELECT " + ", ".join(f"MAKE_DATE({y}, {m}, {d})" for y, m, d in md),
      [["%04d-%02d-%02d" % t for t in md]])
query("T", "SELECT MAKE_DATE(-1, 1, 1)", ["0001-01-01 BC"])
for args in ["2024, 2, 30", "2023, 2, 29", "0, 1, 1", "2024, 13, 1", "2024, 0, 1", "2024, 1, 0", "10000, 1, 1"]:
    error(f"SELECT MAKE_DATE({args})", "数值超界")

comment("MAKE_TIMESTAMP: a DOUBLE second (its microseconds truncated), 24:00:00\n"
        "is the next midnight.")
query("TTTT", "SELECT MAKE_TIMESTAMP(2024, 5, 17, 24, 0, 0), MAKE_TIMESTAMP(2024, 5, 17, 10, 45, 59.5), "
      "MAKE_TIMESTAMP(2024, 12, 31, 24, 0, 0), MAKE_TIMESTAMP(2024, 5, 17, 10, 45, CAST(59.9999 AS DOUBLE))",
      [["2024-05-18 00:00:00.000", "2024-05-17 10:45:59.500", "2025-01-01 00:00:00.000", "2024-05-17 10:45:59.999"]])
query("R", "SELECT DATE_PART('us', MAKE_TIMESTAMP(2024, 5, 17, 10, 45, 59.999999))", ["59999999.000"])
for args in ["2024, 5, 17, 24, 0, 0.5", "2024, 5, 17, 24, 1, 0", "2024, 5, 17, 10, 45, 60", "2024, 13, 1, 0, 0, 0",
             "2024, 5, 17, 25, 0, 0", "2024, 5, 17, 10, 60, 0", "2024, 5, 17, 10, 0, -1", "2024, 2, 30, 0, 0, 0"]:
    error(f"SELECT MAKE_TIMESTAMP({args})", "数值超界")
comment("A second that is no number is refused like any other bad part.")
error("SELECT MAKE_TIMESTAMP(2024, 5, 17, 10, 0, CAST('NaN' AS DOUBLE))", "数值超界")
error("SELECT MAKE_TIME(10, 0, CAST('NaN' AS DOUBLE))", "数值超界")

comment("MAKE_TIMESTAMPTZ: the fields are the wall clock of def_timezone (+08:00)\n"
        "and the result is in it. With a zone text the dialect reads the fields\n"
        "as the wall clock that many hours west of UTC: 10:00 at 'GMT+08:00' is\n"
        "18:00 UTC, 2024-05-18 02:00 at +08:00.")
query("TTT", "SELECT MAKE_TIMESTAMPTZ(2024, 5, 17, 10, 0, 0), MAKE_TIMESTAMPTZ(2024, 5, 17, 10, 0, 0, 'GMT+08:00'), "
      "MAKE_TIMESTAMPTZ(2024, 5, 17, 10, 0, 0, 'GMT-03:30')",
      [[f_dtz(dt.datetime(2024, 5, 17, 10), 480),
        f_dtz(dt.datetime(2024, 5, 17, 10) + dt.timedelta(hours=8) + dt.timedelta(hours=8), 480),
        f_dtz(dt.datetime(2024, 5, 17, 10) - dt.timedelta(hours=3, minutes=30) + dt.timedelta(hours=8), 480)]])
query("T", "SELECT MAKE_TIMESTAMPTZ(2024, 5, 17, 10, 0, 0, '')", ["NULL"])
error("SELECT MAKE_TIMESTAMPTZ(2024, 5, 17, 10, 0, 0, 'GMT+15:00')", "不正确的时区设置")
error("SELECT MAKE_TIMESTAMPTZ(2024, 2, 30, 10, 0, 0)", "数值超界")

comment("MAKETIME and SEC_TO_TIME give NULL for bad parts, MAKE_TIME refuses them\n"
        "(73) but takes 24:00:00; TIME_TO_SEC gives whole seconds.")
query("TTTTT", "SELECT MAKETIME(23, 59, 59), MAKETIME(24, 0, 0), MAKETIME(-1, 0, 0), MAKETIME(10, 60, 0), "
      "MAKETIME(10, 0, 60)", [["23:59:59", "NULL", "NULL", "NULL", "NULL"]])
query("TTT", "SELECT MAKE_TIME(24, 0, 0), MAKE_TIME(10, 45, 30.5), MAKE_TIME(0, 0, 0)",
      [["24:00:00", "10:45:30.500", "00:00:00"]])
for args in ["-1, 0, 0", "24, 0, 0.001", "10, 60, 0", "10, 0, 60"]:
    error(f"SELECT MAKE_TIME({args})", "数值超界")
secs = [0, 86399] + [RNG.randint(0, 86399) for _ in range(3)]
query("T" * len(secs) + "TT", "SELECT " + ", ".join(f"SEC_TO_TIME({s})" for s in secs)
      + ", SEC_TO_TIME(86400), SEC_TO_TIME(-1)", [[f_time_ms(s * 1000) for s in secs] + ["NULL", "NULL"]])
query("IIII", "SELECT TIME_TO_SEC(TIME '10:00:00.999'), TIME_TO_SEC(TIME '23:59:59'), TIME_TO_SEC(TIME '00:00:00'), "
      "TIME_TO_SEC(CAST(NULL AS TIME))", [["36000", "86399", "0", "NULL"]])
query("IT", "SELECT id, SEC_TO_TIME(TIME_TO_SEC(t)) FROM dtr_t ORDER BY id",
      [[str(i), f_time_ms(ms_of(t))] for i, _, t, _, _ in rows] + [["6", "NULL"]])

statement("DROP TABLE dtr_t")

with open(OUT, "w", encoding="utf-8") as f:
    f.write("\n".join(out))
