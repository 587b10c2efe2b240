"""Values between Python and the server's client forms.

Result values arrive as a 4-byte big-endian length and that many bytes
(length 0 is NULL); each column type id has its own decoder below.
Parameters go out as (type id, bytes); the encoders pick the type id from
the Python value.
"""
import datetime
import decimal
import struct

_EPOCH_DATE = datetime.date(1970, 1, 1)
_EPOCH_ORDINAL = _EPOCH_DATE.toordinal()
_EPOCH_DT = datetime.datetime(1970, 1, 1)
_EPOCH_UTC = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
_MS = datetime.timedelta(milliseconds=1)
_US = datetime.timedelta(microseconds=1)

_i8 = struct.Struct(">b").unpack
_i16 = struct.Struct(">h").unpack
_i32 = struct.Struct(">i").unpack
_i64 = struct.Struct(">q").unpack
_f32 = struct.Struct(">f").unpack
_f64 = struct.Struct(">d").unpack
_i32h = struct.Struct(">ih").unpack
_i64h = struct.Struct(">qh").unpack

# Type ids of the wire.
T_NULL, T_BOOLEAN, T_TINYINT, T_SMALLINT, T_INTEGER, T_BIGINT = 1, 2, 3, 4, 5, 6
T_NUMERIC, T_FLOAT, T_DOUBLE, T_DATE, T_TIME, T_TIMETZ = 7, 8, 9, 10, 11, 12
T_DATETIME, T_DATETIMETZ = 13, 14
T_CHAR, T_CLOB, T_BINARY, T_BLOB, T_BIT, T_VARBIT = 30, 32, 33, 34, 62, 63
T_ROWID = 45


class DecodeError(ValueError):
    """A value whose bytes do not fit its column type."""


def _zone(minutes):
    return datetime.timezone(datetime.timedelta(minutes=minutes))


def _text(b):
    # The empty string comes as one zero byte, told apart from NULL.
    if b == b"\x00":
        return ""
    return b.decode("utf-8", "replace")


def _blob(b):
    # An empty large object comes as one zero byte.
    return b"" if b == b"\x00" else bytes(b)


def _bool(b):
    if b == b"T":
        return True
    if b == b"F":
        return False
    raise DecodeError("BOOLEAN value %r" % (bytes(b),))


def _numeric(b):
    t = _text(b).strip()
    try:
        return decimal.Decimal(t)
    except decimal.InvalidOperation:
        raise DecodeError("NUMERIC value %r" % t) from None


def _date(b):
    days = _i32(b)[0]
    try:
        return datetime.date.fromordinal(_EPOCH_ORDINAL + days)
    except (ValueError, OverflowError):
        raise DecodeError("DATE %d days from 1970-01-01 is outside the years 1 to 9999" % days) from None


def _time(b):
    ms = _i32(b)[0]
    s, ms = divmod(ms, 1000)
    return datetime.time(s // 3600 % 24, s // 60 % 60, s % 60, ms * 1000)


def _timetz(b):
    # The UTC time of day in milliseconds and the zone in minutes: the local
    # time of day with the zone as its tzinfo.
    utc_ms, zone = _i32h(b)
    local = (utc_ms + zone * 60000) % 86400000
    s, ms = divmod(local, 1000)
    return datetime.time(s // 3600, s // 60 % 60, s % 60, ms * 1000, tzinfo=_zone(zone))


def _datetime(b):
    ms = _i64(b)[0]
    try:
        return _EPOCH_DT + ms * _MS
    except OverflowError:
        raise DecodeError("DATETIME %d ms from 1970 is outside the years 1 to 9999" % ms) from None


def _datetimetz(b):
    us, zone = _i64h(b)
    try:
        return (_EPOCH_UTC + us * _US).astimezone(_zone(zone))
    except OverflowError:
        raise DecodeError("DATETIME WITH TIME ZONE outside the years 1 to 9999") from None


def _bits(b):
    # The text form is already '0'/'1' characters; the binary form is a
    # 4-byte bit count n and (n + 7) / 8 bytes holding the bits right-aligned.
    if b == b"\x00":
        return ""
    if not b.strip(b"01"):
        return b.decode("ascii")
    n = int.from_bytes(b[:4], "big")
    v = int.from_bytes(b[4:], "big")
    return format(v, "0%db" % n) if n else ""


def _interval(unit):
    def dec(b):
        return _i32(b)[0] * unit
    return dec


class Months(int):
    """A year-month interval: a number of months (a timedelta cannot hold
    months). Sent as INTERVAL YEAR TO MONTH."""

    def __repr__(self):
        return "Months(%d)" % int(self)


def _months(b):
    return Months(_i32(b)[0])


def _interval_us(b):
    return datetime.timedelta(microseconds=_i64(b)[0])


_DAY = datetime.timedelta(days=1)
_HOUR = datetime.timedelta(hours=1)
_MINUTE = datetime.timedelta(minutes=1)

# Column type id -> decoder of the value bytes.
DECODERS = {
    T_BOOLEAN: _bool,
    T_TINYINT: lambda b: _i8(b)[0],
    T_SMALLINT: lambda b: _i16(b)[0],
    T_INTEGER: lambda b: _i32(b)[0],
    T_BIGINT: lambda b: _i64(b)[0],
    T_NUMERIC: _numeric,
    T_FLOAT: lambda b: _f32(b)[0],
    T_DOUBLE: lambda b: _f64(b)[0],
    T_DATE: _date,
    T_TIME: _time,
    T_TIMETZ: _timetz,
    T_DATETIME: _datetime,
    T_DATETIMETZ: _datetimetz,
    # Year-month intervals count months, which a timedelta cannot hold.
    15: _months, 16: _months, 17: _months,
    18: _interval(_DAY), 19: _interval(_HOUR), 20: _interval(_HOUR),
    21: _interval(_MINUTE), 22: _interval(_MINUTE), 23: _interval(_MINUTE),
    24: _interval_us, 25: _interval_us, 26: _interval_us, 27: _interval_us,
    T_CHAR: _text,
    T_CLOB: _text,
    T_BINARY: bytes,
    T_BLOB: _blob,
    T_BIT: _bits,
    T_VARBIT: _bits,
}

# Fixed lengths of the binary forms: a value of another length is refused.
_WIDTH = {T_BOOLEAN: 1, T_TINYINT: 1, T_SMALLINT: 2, T_INTEGER: 4, T_BIGINT: 8, T_FLOAT: 4, T_DOUBLE: 8,
          T_DATE: 4, T_TIME: 4, T_TIMETZ: 6, T_DATETIME: 8, T_DATETIMETZ: 10}
for _t in range(15, 24):
    _WIDTH[_t] = 4
for _t in range(24, 28):
    _WIDTH[_t] = 8


def decoder(type_id):
    """The function turning a value's bytes of this column type into Python."""
    d = DECODERS.get(type_id)
    w = _WIDTH.get(type_id)
    if d is None:
        return _text
    if w is None:
        return d

    def checked(b, d=d, w=w, t=type_id):
        if len(b) != w:
            raise DecodeError("type %d value of %d bytes, expected %d" % (t, len(b), w))
        return d(b)
    return checked


# ---------------------------------------------------------------- parameters

_p8 = struct.Struct(">b").pack
_p32 = struct.Struct(">i").pack
_p64 = struct.Struct(">q").pack
_pd = struct.Struct(">d").pack
_p32h = struct.Struct(">ih").pack
_p64h = struct.Struct(">qh").pack
_INT32 = (-(1 << 31), (1 << 31) - 1)
_INT64 = (-(1 << 63), (1 << 63) - 1)


def _enc_int(v):
    if _INT32[0] <= v <= _INT32[1]:
        return T_INTEGER, _p32(v)
    if _INT64[0] <= v <= _INT64[1]:
        return T_BIGINT, _p64(v)
    # Beyond 64 bits: the server reads the text as a number.
    return T_CHAR, str(v).encode()


def _enc_str(v):
    # A length of 0 would be NULL: the empty string goes as one zero byte.
    return T_CHAR, v.encode("utf-8") if v else b"\x00"


def _enc_bytes(v):
    v = bytes(v)
    if not v:
        # Empty bytes as the empty BLOB (one zero byte): BINARY has no form for them.
        return T_BLOB, b"\x00"
    return T_BINARY, v


def _enc_decimal(v):
    if not v.is_finite():
        raise ValueError("the server has no NUMERIC value %s" % v)
    return T_CHAR, format(v, "f").encode()


def _tz_minutes(off):
    minutes, rest = divmod(off, datetime.timedelta(minutes=1))
    if rest:
        raise ValueError("a time zone offset must be whole minutes")
    return minutes


def _enc_datetime(v):
    off = v.utcoffset()
    if off is None:
        us = (v - _EPOCH_DT) // _US
        return T_DATETIME, _p64(us)
    us = (v - _EPOCH_UTC) // _US
    return T_DATETIMETZ, _p64h(us, _tz_minutes(off))


def _enc_date(v):
    return T_DATE, _p32(v.toordinal() - _EPOCH_ORDINAL)


def _enc_time(v):
    ms = ((v.hour * 60 + v.minute) * 60 + v.second) * 1000 + v.microsecond // 1000
    off = v.utcoffset()
    if off is None:
        return T_TIME, _p32(ms)
    zone = _tz_minutes(off)
    return T_TIMETZ, _p32h((ms - zone * 60000) % 86400000, zone)


def _enc_timedelta(v):
    return 24, _p64(v // _US)


ENCODERS = {
    Months: lambda v: (16, _p32(v)),
    bool: lambda v: (T_BOOLEAN, b"\x01" if v else b"\x00"),
    int: _enc_int,
    float: lambda v: (T_DOUBLE, _pd(v)),
    str: _enc_str,
    bytes: _enc_bytes,
    bytearray: _enc_bytes,
    memoryview: _enc_bytes,
    decimal.Decimal: _enc_decimal,
    datetime.datetime: _enc_datetime,
    datetime.date: _enc_date,
    datetime.time: _enc_time,
    datetime.timedelta: _enc_timedelta,
}


def encoder(value):
    """The encoder of a parameter value, by its type (subclasses too)."""
    e = ENCODERS.get(type(value))
    if e is not None:
        return e
    for cls in type(value).__mro__:
        e = ENCODERS.get(cls)
        if e is not None:
            return e
    return None


def encode(value):
    """(type id, bytes) of one non-None parameter value."""
    e = encoder(value)
    if e is None:
        raise TypeError("no parameter form for a value of type %s" % type(value).__name__)
    return e(value)
