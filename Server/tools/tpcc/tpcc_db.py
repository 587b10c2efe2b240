"""One session of the kit on either engine, with the same few calls:
execute (rows of a query), call (a stored procedure's OUT values), load
(rows into a table in bulk), and retryable (an error that a rerun of the
transaction may pass: a deadlock, a lock time-out, a serialization
failure).

This server is reached through the project's Python driver
(clients/python/zeptdb); PostgreSQL through its C client library libpq,
loaded with ctypes, so the kit needs nothing outside the standard library
and the two client libraries.
"""
import ctypes
import ctypes.util
import datetime
import os
import re
import subprocess
import sys

_HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(_HERE, "..", "..", "..", "clients", "python"))
import zeptdb  # noqa: E402

# This server's error codes that a rerun may pass: deadlock, lock conflict or
# time-out, serialization failure, object lock time-out.
ZEPT_RETRY = {14001, 19013, 30372, 30900}
# PostgreSQL's: serialization failure, deadlock.
PG_RETRY = {"40001", "40P01"}


class DbError(Exception):
    """An error of the server: code (this server's number or PostgreSQL's
    SQLSTATE) and whether a rerun may pass."""

    def __init__(self, text, code, retry):
        super().__init__(text)
        self.code = code
        self.retry = retry


class Lost(Exception):
    """The connection is gone (the server stopped or was killed)."""


class Zept:
    engine = "zept"

    def __init__(self, host, port, user, password, timeout=120, zsql=None):
        self.addr = (host, str(port), user, password)
        self.zsql = zsql
        try:
            self.conn = zeptdb.connect(host=host, port=int(port), user=user, password=password, autocommit=True,
                                       timeout=timeout)
        except zeptdb.OperationalError as e:
            raise Lost(str(e)) from None
        self.cur = self.conn.cursor()

    def close(self):
        try:
            self.conn.close()
        except zeptdb.Error:
            pass

    def _fail(self, e):
        if self.conn.closed:
            raise Lost(str(e)) from None
        code = getattr(e, "code", None)
        raise DbError(str(e), code, code in ZEPT_RETRY) from None

    def execute(self, sql, params=None):
        try:
            self.cur.execute(sql, params)
            return self.cur.fetchall() if self.cur.description else []
        except zeptdb.Error as e:
            self._fail(e)

    def call(self, name, params, n_out):
        """Calls the procedure with params followed by n_out OUT
        parameters; their values."""
        try:
            return self.cur.callproc(name, list(params) + [None] * n_out)[len(params):]
        except zeptdb.Error as e:
            self._fail(e)

    def load(self, table, cols, rows, batch=5000):
        """Loads rows into table: through zsql's LOAD from its standard
        input when the kit was given zsql (fields separated by '|', which
        no generated text holds), else by INSERT batches of `batch` rows,
        one transaction each (the server bounds the changes of one
        transaction)."""
        if self.zsql:
            return self._zsql_load(table, cols, rows)
        sql = "INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(cols), ", ".join("?" * len(cols)))
        try:
            self.conn.autocommit = False
            for lo in range(0, len(rows), batch):
                self.cur.executemany(sql, rows[lo:lo + batch])
                self.conn.commit()
            self.conn.autocommit = True
        except zeptdb.Error as e:
            self._fail(e)

    def _zsql_load(self, table, cols, rows):
        host, port, user, password = self.addr
        env = dict(os.environ, ZSQL_PASSWORD=password)
        p = subprocess.Popen([self.zsql, "-h", host, "-P", port, "-u", user, "-e",
                              "\\load %s FROM - SEP '|'" % table], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env)
        try:
            text = p.communicate("".join("|".join(_load_text(v) for v in r) + "\n" for r in rows).encode())[0]
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        text = text.decode(errors="replace")
        m = re.search(r"(\d+) rows received, (\d+) rejected", text)
        if p.returncode != 0 or not m or int(m.group(1)) != len(rows) or m.group(2) != "0":
            raise DbError("zsql LOAD of %s: %s" % (table, text.strip()[-2000:]), None, False)


def _load_text(v):
    if v is None:
        return ""
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d %H:%M:%S")
    return str(v)


# ---------------------------------------------------------------- libpq

_PGRES_COMMAND_OK, _PGRES_TUPLES_OK, _PGRES_COPY_IN = 1, 2, 4
_CONNECTION_OK = 0
_PG_DIAG_SQLSTATE = ord("C")
_pq = None


def _libpq():
    global _pq
    if _pq is None:
        name = ctypes.util.find_library("pq") or "libpq.so.5"
        lib = ctypes.CDLL(name)
        vp, cp, ci = ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int
        for fn, res, args in [
                ("PQconnectdb", vp, [cp]), ("PQstatus", ci, [vp]), ("PQerrorMessage", cp, [vp]),
                ("PQfinish", None, [vp]), ("PQexec", vp, [vp, cp]),
                ("PQexecParams", vp, [vp, cp, ci, vp, ctypes.POINTER(cp), vp, vp, ci]),
                ("PQresultStatus", ci, [vp]), ("PQresultErrorMessage", cp, [vp]),
                ("PQresultErrorField", cp, [vp, ci]), ("PQclear", None, [vp]), ("PQntuples", ci, [vp]),
                ("PQnfields", ci, [vp]), ("PQgetvalue", cp, [vp, ci, ci]), ("PQgetisnull", ci, [vp, ci, ci]),
                ("PQputCopyData", ci, [vp, cp, ci]), ("PQputCopyEnd", ci, [vp, cp]), ("PQgetResult", vp, [vp])]:
            f = getattr(lib, fn)
            f.restype = res
            f.argtypes = args
        _pq = lib
    return _pq


def _copy_text(v):
    if v is None:
        return "\\N"
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%d %H:%M:%S")
    return str(v)


class Pg:
    engine = "pg"

    def __init__(self, conninfo):
        self.pq = _libpq()
        self.conn = self.pq.PQconnectdb(conninfo.encode())
        if self.pq.PQstatus(self.conn) != _CONNECTION_OK:
            msg = self.pq.PQerrorMessage(self.conn).decode(errors="replace")
            self.pq.PQfinish(self.conn)
            raise Lost(msg)

    def close(self):
        if self.conn:
            self.pq.PQfinish(self.conn)
            self.conn = None

    def _result(self, res):
        pq = self.pq
        if not res:
            raise Lost(pq.PQerrorMessage(self.conn).decode(errors="replace"))
        try:
            st = pq.PQresultStatus(res)
            if st == _PGRES_TUPLES_OK:
                n, m = pq.PQntuples(res), pq.PQnfields(res)
                return [tuple(None if pq.PQgetisnull(res, i, j) else pq.PQgetvalue(res, i, j).decode()
                              for j in range(m)) for i in range(n)]
            if st == _PGRES_COMMAND_OK:
                return []
            state = pq.PQresultErrorField(res, _PG_DIAG_SQLSTATE)
            state = state.decode() if state else None
            msg = pq.PQresultErrorMessage(res).decode(errors="replace").strip()
            if state is None:
                raise Lost(msg)
            raise DbError(msg, state, state in PG_RETRY)
        finally:
            pq.PQclear(res)

    def execute(self, sql, params=None):
        if not params:
            return self._result(self.pq.PQexec(self.conn, sql.encode()))
        vals = (ctypes.c_char_p * len(params))(*[None if p is None else str(p).encode() for p in params])
        return self._result(self.pq.PQexecParams(self.conn, sql.encode(), len(params), None, vals, None, None, 0))

    def call(self, name, params, n_out):
        """CALL with params and n_out NULLs for the OUT parameters, which
        come back as the call's row."""
        allp = list(params) + [None] * n_out
        rows = self.execute("CALL %s(%s)" % (name, ", ".join("$%d" % (i + 1) for i in range(len(allp)))), allp)
        return list(rows[0]) if rows else [None] * n_out

    def load(self, table, cols, rows, batch=None):
        """COPY FROM STDIN in text format, one transaction."""
        pq = self.pq
        res = pq.PQexec(self.conn, ("COPY %s (%s) FROM STDIN" % (table, ", ".join(cols))).encode())
        st = pq.PQresultStatus(res)
        if st != _PGRES_COPY_IN:
            self._result(res)
            raise Lost("COPY did not start")
        pq.PQclear(res)
        chunk = []
        size = 0
        for row in rows:
            line = "\t".join(_copy_text(v) for v in row) + "\n"
            chunk.append(line)
            size += len(line)
            if size > (1 << 20):
                data = "".join(chunk).encode()
                if pq.PQputCopyData(self.conn, data, len(data)) != 1:
                    raise Lost(pq.PQerrorMessage(self.conn).decode(errors="replace"))
                chunk, size = [], 0
        if chunk:
            data = "".join(chunk).encode()
            if pq.PQputCopyData(self.conn, data, len(data)) != 1:
                raise Lost(pq.PQerrorMessage(self.conn).decode(errors="replace"))
        pq.PQputCopyEnd(self.conn, None)
        while True:
            res = pq.PQgetResult(self.conn)
            if not res:
                break
            self._result(res)
