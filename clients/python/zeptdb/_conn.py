"""Connection and cursor over the client protocol.

All integers on the wire are big-endian. A request is '?', the 32-bit
length of the statement text, the text and one more byte, then the
parameter block: a 32-bit count word (groups << 16 | parameters per
group, 0 for none), the first group's parameter descriptions with their
values, and the values of the further groups in length-prefixed blocks
(each value: a type byte, a 32-bit length, the bytes). The server answers
with messages up to 'K'.
"""
import socket
import ssl
import struct

from . import _values
from ._errors import (DatabaseError, Error, InterfaceError, OperationalError, ProgrammingError, Warning,
                      server_error)

PROTOCOL_VERSION = 303
_MAX_LOGIN = 1023        # the login packet must arrive in one read of the server
_MAX_PER_GROUP = 2048    # the server's default limit of parameters per group
_MAX_VALUES = 3276800    # and of values of one request
_MAX_GROUPS = 32767      # the count word is signed: groups stay below 2^15
_BLOCK_BYTES = 1 << 20   # bulk values are sent in blocks of about this size

_u32 = struct.Struct(">I")
_i32 = struct.Struct(">i")
_i16 = struct.Struct(">h")
_desc = struct.Struct(">hhhi")   # name length, direction, type id, data length
_bulk = struct.Struct(">bi")     # type byte, data length
_i64 = struct.Struct(">q")


def _login_word(key, value):
    # Words are split at spaces and '='; a word in apostrophes may hold both
    # but no apostrophe, since the login text has no escape for it.
    if value is None or value == "":
        return ""
    value = str(value)
    plain = not any(c in value for c in " =") and not value.startswith("'")
    if not plain and "'" in value:
        raise InterfaceError("the %s cannot be sent: it holds an apostrophe and a space, '=' or a leading "
                             "apostrophe" % key.lower())
    return " %s=%s" % (key, value if plain else "'" + value + "'")


def login_text(user, password, database, autocommit):
    """The login packet's text (no trailing zero byte)."""
    text = "LOGIN VERSION=%d" % PROTOCOL_VERSION
    text += _login_word("DATABASE", database)
    text += _login_word("USER", user)
    text += _login_word("PASSWORD", password)
    text += _login_word("CHAR_SET", "UTF8")
    text += _login_word("AUTO_COMMIT", "TRUE" if autocommit else "FALSE")
    return text


class _Result:
    __slots__ = ("cols", "rows")

    def __init__(self, cols):
        self.cols = cols
        self.rows = []


class _Reply:
    __slots__ = ("sets", "count", "error", "warnings", "messages", "key", "outs")

    def __init__(self):
        self.sets = []
        self.outs = []
        self.count = -1
        self.error = None
        self.warnings = []
        self.messages = []
        self.key = None


class Connection:
    """One session on the server (see zeptdb.connect)."""

    Warning = Warning
    Error = Error
    InterfaceError = InterfaceError
    DatabaseError = DatabaseError
    OperationalError = OperationalError
    ProgrammingError = ProgrammingError

    def __init__(self, host, port, user, password, database, tls, tls_ca, ssl_context, autocommit, timeout,
                 connect_timeout):
        from . import _errors
        for name in ("DataError", "IntegrityError", "InternalError", "NotSupportedError"):
            setattr(self, name, getattr(_errors, name))
        self._sock = None
        self._buf = bytearray()
        self._pos = 0
        self._autocommit = bool(autocommit)
        if not user or not password:
            raise InterfaceError("a user and a password are required")
        text = login_text(user, password, database, self._autocommit).encode("utf-8")
        if len(text) > _MAX_LOGIN:
            raise InterfaceError("the login text is longer than %d bytes" % _MAX_LOGIN)
        ct = timeout if connect_timeout is None else connect_timeout
        try:
            sock = socket.create_connection((host, int(port)), timeout=ct)
        except OSError as e:
            raise OperationalError("cannot connect to %s:%s: %s" % (host, port, e.strerror or e)) from None
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._sock = sock
            if tls or ssl_context is not None or tls_ca is not None:
                self._start_tls(host, tls_ca, ssl_context)
            self._send(text)
            self._read_login()
            self._sock.settimeout(timeout)
        except BaseException:
            self._drop()
            raise

    # ------------------------------------------------------------ transport

    def _start_tls(self, host, tls_ca, ctx):
        self._send(b"~tls~")
        if self._byte() != 0x4B:
            raise OperationalError("the server refused TLS")
        if ctx is None:
            ctx = ssl.create_default_context(cafile=tls_ca)
        try:
            self._sock = ctx.wrap_socket(self._sock, server_hostname=host)
        except ssl.SSLError as e:
            raise OperationalError("TLS handshake failed: %s" % e) from None
        except OSError as e:
            raise OperationalError("TLS handshake failed: %s" % (e.strerror or e)) from None

    def _read_login(self):
        a = self._byte()
        if a == 0x4E:  # 'N' and a 32-bit 0 come first from protocol 301 on
            self._need(4)
            self._pos += 4
            a = self._byte()
        if a == 0x46:  # 'F': refused
            raise OperationalError("login refused: %s" % self._text())
        if a != 0x4B:
            raise OperationalError("unexpected login answer byte 0x%02X" % a)

    def _drop(self):
        s, self._sock = self._sock, None
        self._buf = bytearray()
        self._pos = 0
        if s is not None:
            try:
                s.close()
            except OSError:
                pass

    def _lost(self, why):
        self._drop()
        return OperationalError("connection lost: %s" % why)

    def _send(self, data):
        try:
            self._sock.sendall(data)
        except socket.timeout:
            raise self._lost("timed out sending to the server") from None
        except OSError as e:
            raise self._lost(e.strerror or str(e)) from None

    def _need(self, n):
        """Makes n unread bytes available at self._pos."""
        buf = self._buf
        if len(buf) - self._pos >= n:
            return
        if self._pos:
            del buf[:self._pos]
            self._pos = 0
        while len(buf) < n:
            try:
                chunk = self._sock.recv(max(262144, n - len(buf)))
            except socket.timeout:
                raise self._lost("timed out waiting for the server") from None
            except OSError as e:
                raise self._lost(e.strerror or str(e)) from None
            if not chunk:
                raise self._lost("closed by the server")
            buf += chunk

    def _byte(self):
        self._need(1)
        b = self._buf[self._pos]
        self._pos += 1
        return b

    def _int(self):
        self._need(4)
        v = _i32.unpack_from(self._buf, self._pos)[0]
        self._pos += 4
        return v

    def _bytes(self, n):
        self._need(n)
        p = self._pos
        self._pos = p + n
        return bytes(self._buf[p:p + n])

    def _text(self):
        n = self._int()
        if n < 0 or n > (1 << 30):
            raise self._lost("text length %d out of range" % n)
        return self._bytes(n).rstrip(b"\x00").decode("utf-8", "replace")

    def _value(self):
        n = _u32.unpack(self._bytes(4))[0]
        if n > (1 << 30):
            raise self._lost("value length %d out of range" % n)
        return None if n == 0 else self._bytes(n)

    # ------------------------------------------------------------ requests

    def _check(self):
        if self._sock is None:
            raise InterfaceError("the connection is closed")

    def _request(self, sql, head, blocks=()):
        """Sends one request (its text, the count word and first group in
        head, the bulk blocks) and reads its reply."""
        self._check()
        text = sql.encode("utf-8")
        data = [b"?", _i32.pack(len(text)), text, b"\x00", head]
        data.extend(blocks)
        self._send(b"".join(data))
        return self._read_reply()

    def _read_reply(self):
        r = _Reply()
        rs = None
        while True:
            m = self._byte()
            if m == 0x52:  # 'R'
                if rs is None:
                    raise self._lost("row without a column header")
                rs.rows.append(self._row(rs.cols))
            elif m == 0x4B:  # 'K'
                return r
            elif m == 0x41:  # 'A'
                rs = _Result(self._header())
                r.sets.append(rs)
            elif m in (0x55, 0x44):  # 'U', 'D'
                n = self._int()
                r.count = n if r.count < 0 else r.count + n
            elif m == 0x45:  # 'E'
                r.error = self._text()
            elif m == 0x57:  # 'W'
                r.warnings.append(self._text())
            elif m == 0x4D:  # 'M'
                r.messages.append(self._text())
            elif m == 0x49:  # 'I': the ROWID text, the key column and its value
                self._text()
                col = self._int()
                if col >= 0:
                    r.key = _i64.unpack(self._bytes(8))[0]
            elif m in (0x50, 0x4F):  # 'P', 'O': output values of a call
                r.outs.append(self._out_value(m))
            elif m == 0x24:  # '$': parameter descriptions
                for _ in range(self._int()):
                    self._bytes(self._int())
                    self._bytes(12)
            elif m == 0x3C:  # '<': the statement asks for a row stream
                # (an import function called from a query) that this
                # request does not carry: declined as a cancelled stream
                # (no resume number, then -1 for the first length); the
                # statement fails and the session goes on.
                self._send(_i64.pack(0))
                self._bytes(8)
                self._send(_i32.pack(-1))
                r.warnings.append("the statement asked for a row stream "
                                  "that this request does not send; declined")
            else:
                raise self._lost("unknown reply message byte 0x%02X" % m)

    def _out_value(self, letter):
        """One output value of a call: (position of its parameter, from 0,
        or None for a function's value 'O', the value). A cursor gives its
        name as text."""
        index = self._int() if letter == 0x50 else None
        t = self._int()
        if t == 1008:  # a cursor: its header comes twice, then its name
            if letter == 0x50:
                self._bytes(9)
            raw = self._value()
            return index, None if raw is None else raw.rstrip(b"\x00").decode("utf-8", "replace")
        if t in (2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 30, 32, 34):
            raw = self._value()
        else:
            # Other types send a value only when it is NULL (a zero length); a
            # zero byte cannot start a message, so it tells the two apart.
            self._need(1)
            if self._buf[self._pos] == 0:
                self._value()
            return index, None
        if raw is None:
            return index, None
        try:
            return index, _values.decoder(t)(raw)
        except _values.DecodeError as e:
            raise DatabaseError(str(e)) from None

    def _header(self):
        n = self._int()
        if n < 0 or n > 65535:
            raise self._lost("column count %d out of range" % n)
        cols = []
        for _ in range(n):
            names = []
            for _k in range(4):
                self._need(2)
                ln = _i16.unpack_from(self._buf, self._pos)[0]
                self._pos += 2
                names.append(self._bytes(ln).decode("utf-8", "replace") if ln > 0 else "")
            self._need(12)
            t, mod, flags = struct.unpack_from(">iii", self._buf, self._pos)
            self._pos += 12
            # The label (the alias), else the column name.
            cols.append((names[3] or names[2], t, mod, flags, _values.decoder(t)))
        return cols

    def _row(self, cols):
        # Fast path: the whole row is in the buffer; else the buffer is
        # refilled and the row read again from its start.
        start = self._pos
        while True:
            buf = self._buf
            pos = start
            end = len(buf)
            row = []
            want = 0
            for c in cols:
                if pos + 4 > end:
                    want = pos + 4
                    break
                n = (buf[pos] << 24) | (buf[pos + 1] << 16) | (buf[pos + 2] << 8) | buf[pos + 3]
                pos += 4
                if n == 0:
                    row.append(None)
                    continue
                if n > (1 << 30):
                    raise self._lost("value length %d out of range" % n)
                if pos + n > end:
                    want = pos + n
                    break
                try:
                    row.append(c[4](bytes(buf[pos:pos + n])))
                except _values.DecodeError as e:
                    self._pos = pos + n
                    self._skip_row_rest(cols[len(row) + 1:])
                    self._skip_reply()
                    raise DatabaseError(str(e)) from None
                pos += n
            if want:
                # Read more: at least what this row still misses.
                self._pos = start
                self._need(want - start)
                start = self._pos
                continue
            self._pos = pos
            return tuple(row)

    def _skip_row_rest(self, cols):
        for _ in cols:
            self._value()

    def _skip_reply(self):
        # After a value this driver cannot read: the rest of the reply is
        # read and dropped so that the connection stays usable.
        try:
            self._read_reply()
        except Exception:
            self._drop()

    # ------------------------------------------------------------ DB-API

    def cursor(self):
        self._check()
        return Cursor(self)

    def commit(self):
        self._check()
        if not self._autocommit:
            self._run("COMMIT")

    def rollback(self):
        self._check()
        if not self._autocommit:
            self._run("ROLLBACK")

    def close(self):
        """Closes the session; an open transaction is rolled back by the server."""
        self._drop()

    @property
    def closed(self):
        return self._sock is None

    @property
    def autocommit(self):
        return self._autocommit

    @autocommit.setter
    def autocommit(self, on):
        on = bool(on)
        self._check()
        if on != self._autocommit:
            # Switching on commits what the session has done so far.
            if on:
                self._run("COMMIT")
            self._run("SET AUTO_COMMIT " + ("ON" if on else "OFF"))
            self._autocommit = on

    def _run(self, sql):
        r = self._request(sql, b"\x00\x00\x00\x00")
        if r.error is not None:
            raise server_error(r.error)
        return r

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        # As a context manager: commit on success, roll back on an error,
        # and close.
        try:
            if self._sock is not None:
                if exc_type is None:
                    self.commit()
                else:
                    self.rollback()
        finally:
            self.close()


def _encode_row(params):
    out = []
    for v in params:
        if v is None:
            out.append(None)
        else:
            try:
                out.append(_values.encode(v))
            except (TypeError, ValueError) as e:
                raise ProgrammingError(str(e)) from None
    return out


def _first_group(values, types):
    parts = []
    for i, tv in enumerate(values):
        if tv is None:
            parts.append(_desc.pack(0, 0, types[i], 0))
        else:
            parts.append(_desc.pack(0, 0, tv[0], len(tv[1])))
            parts.append(tv[1])
    return parts


class Cursor:
    """Runs statements and holds their results. The rows of a result are
    read whole when the statement runs; fetch* hands them out."""

    def __init__(self, conn):
        self.connection = conn
        self.arraysize = 1
        self.messages = []
        self._reset()
        self._closed = False

    def _reset(self):
        self.description = None
        self.rowcount = -1
        self.lastrowid = None
        self.return_value = None
        self._outs = []
        self._sets = []
        self._rows = []
        self._next = 0

    def _conn(self):
        if self._closed:
            raise InterfaceError("the cursor is closed")
        self.connection._check()
        return self.connection

    def close(self):
        self._closed = True
        self._reset()

    def setinputsizes(self, sizes):
        pass

    def setoutputsize(self, size, column=None):
        pass

    def _take(self, r):
        self.messages = [(Warning, w) for w in r.warnings]
        if r.error is not None:
            raise server_error(r.error)
        self.lastrowid = r.key
        self._outs = r.outs
        self._sets = r.sets
        self._select_set(count=r.count)

    def _select_set(self, count=-1):
        self._next = 0
        if self._sets:
            rs = self._sets.pop(0)
            self.description = tuple((c[0], c[1], None, None, None, None, not (c[3] & 2)) for c in rs.cols)
            self._rows = rs.rows
            self.rowcount = len(rs.rows)
        else:
            self.description = None
            self._rows = []
            self.rowcount = count

    def execute(self, operation, parameters=None):
        """Runs one statement; parameters: a sequence of values for its '?' marks."""
        conn = self._conn()
        self._reset()
        if parameters is None or len(parameters) == 0:
            head = b"\x00\x00\x00\x00"
        else:
            if isinstance(parameters, dict):
                raise ProgrammingError("parameters are positional ('?'): give a sequence")
            values = _encode_row(parameters)
            if len(values) > _MAX_PER_GROUP:
                raise ProgrammingError("more than %d parameters" % _MAX_PER_GROUP)
            types = [_values.T_CHAR] * len(values)
            head = b"".join([_i32.pack(len(values))] + _first_group(values, types))
        self._take(conn._request(operation, head))
        return self

    def callproc(self, procname, parameters=()):
        """Calls the stored procedure procname (a name, not checked: it is
        written into the statement as given) with one '?' per parameter and
        returns a copy of parameters in which the OUT and IN OUT ones hold
        the values the call gave back. A function called so gives its value
        back as well: it is the cursor's return_value (None otherwise)."""
        params = list(parameters)
        self.execute("CALL %s(%s)" % (procname, ", ".join("?" * len(params))), params)
        for index, value in self._outs:
            if index is None:
                self.return_value = value
            elif 0 <= index < len(params):
                params[index] = value
        return params

    def executemany(self, operation, seq_of_parameters):
        """Runs one statement for each parameter row. The rows go to the
        server in batches (one request carries thousands of rows); rowcount
        is the sum of the rows the statement touched (-1 when the server counts
        none, as for INSERT)."""
        conn = self._conn()
        self._reset()
        rows = seq_of_parameters if isinstance(seq_of_parameters, (list, tuple)) else list(seq_of_parameters)
        if not rows:
            self.rowcount = 0
            return self
        width = len(rows[0])
        if width == 0:
            total = 0
            for _ in rows:
                self.execute(operation)
                total += max(self.rowcount, 0)
            self.rowcount = total
            return self
        if width > _MAX_PER_GROUP:
            raise ProgrammingError("more than %d parameters" % _MAX_PER_GROUP)
        per = min(_MAX_GROUPS, _MAX_VALUES // width)
        total = -1  # the server sends no count for INSERT
        warnings = []
        for lo in range(0, len(rows), per):
            r = conn._request(operation, *self._batch(rows[lo:lo + per], width))
            warnings.extend(r.warnings)
            if r.error is not None:
                self.messages = [(Warning, w) for w in warnings]
                raise server_error(r.error)
            if r.count >= 0:
                total = r.count if total < 0 else total + r.count
        self.messages = [(Warning, w) for w in warnings]
        self.rowcount = total
        return self

    @staticmethod
    def _batch(rows, width):
        """The count word with the first group, and the bulk blocks, of
        parameter rows."""
        enc_cache = {}
        get_enc = _values.encoder
        T_INTEGER, T_BIGINT, T_CHAR = _values.T_INTEGER, _values.T_BIGINT, _values.T_CHAR
        cols = [[] for _ in range(width)]
        for row in rows:
            if len(row) != width:
                raise ProgrammingError("parameter rows of different lengths")
            for i in range(width):
                v = row[i]
                if v is None:
                    cols[i].append(None)
                    continue
                tp = type(v)
                e = enc_cache.get(tp)
                if e is None:
                    e = get_enc(v)
                    if e is None:
                        raise ProgrammingError("no parameter form for a value of type %s" % tp.__name__)
                    enc_cache[tp] = e
                try:
                    cols[i].append(e(v))
                except (TypeError, ValueError) as ex:
                    raise ProgrammingError(str(ex)) from None
        # One type per column where the values allow it: integers that need
        # 64 bits widen the whole column; NULLs take the column's type.
        types = []
        for i, col in enumerate(cols):
            seen = set(tv[0] for tv in col if tv is not None)
            if seen == {T_INTEGER, T_BIGINT}:
                col[:] = [None if tv is None else (T_BIGINT, _i64.pack(_i32.unpack(tv[1])[0]))
                          if tv[0] == T_INTEGER else tv for tv in col]
                seen = {T_BIGINT}
            types.append(seen.pop() if len(seen) == 1 else T_CHAR)
        n = len(rows)
        first = [cols[i][0] for i in range(width)]
        head = b"".join([_i32.pack((n << 16) | width)] + _first_group(first, types))
        blocks = []
        part, size = [], 0
        pack = _bulk.pack
        null_heads = [pack(t, 0) for t in types]
        for r in range(1, n):
            for i in range(width):
                tv = cols[i][r]
                if tv is None:
                    part.append(null_heads[i])
                    size += 5
                else:
                    b = tv[1]
                    part.append(pack(tv[0], len(b)))
                    part.append(b)
                    size += 5 + len(b)
            if size >= _BLOCK_BYTES:
                blocks.append(_i32.pack(size))
                blocks.append(b"".join(part))
                part, size = [], 0
        if part:
            blocks.append(_i32.pack(size))
            blocks.append(b"".join(part))
        return head, blocks

    def fetchone(self):
        self._conn()
        if self.description is None:
            raise ProgrammingError("the statement returned no rows")
        if self._next >= len(self._rows):
            return None
        row = self._rows[self._next]
        self._next += 1
        return row

    def fetchmany(self, size=None):
        self._conn()
        if self.description is None:
            raise ProgrammingError("the statement returned no rows")
        n = self.arraysize if size is None else size
        out = self._rows[self._next:self._next + n]
        self._next += len(out)
        return out

    def fetchall(self):
        self._conn()
        if self.description is None:
            raise ProgrammingError("the statement returned no rows")
        out = self._rows[self._next:]
        self._next = len(self._rows)
        return out

    def nextset(self):
        """Moves to the next result of the statement; None when there is none."""
        self._conn()
        if not self._sets:
            self._reset()
            return None
        self._select_set()
        return True

    def __iter__(self):
        return self

    def __next__(self):
        row = self.fetchone()
        if row is None:
            raise StopIteration
        return row

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
