"""ZeptDB driver for Python: a DB-API 2.0 module over the server's client
protocol, in pure Python (standard library only).

    import zeptdb
    conn = zeptdb.connect(host="127.0.0.1", port=5138, user="SYSDBA", password="...")
    cur = conn.cursor()
    cur.execute("SELECT id, name FROM t WHERE id > ?", (10,))
    rows = cur.fetchall()
    conn.commit()

Parameters are positional, marked `?` in the statement text (paramstyle
"qmark"). See README.md for the type mapping and the connection options.
"""
import datetime
import time as _time

from ._errors import (DatabaseError, DataError, Error, IntegrityError, InterfaceError, InternalError,
                      NotSupportedError, OperationalError, ProgrammingError, Warning)
from ._conn import Connection, Cursor
from . import _values
from ._values import Months

apilevel = "2.0"
threadsafety = 1  # threads may share the module, not connections
paramstyle = "qmark"

__version__ = "1.0"

__all__ = [
    "connect", "Connection", "Cursor", "apilevel", "threadsafety", "paramstyle",
    "Warning", "Error", "InterfaceError", "DatabaseError", "DataError", "OperationalError", "IntegrityError",
    "InternalError", "ProgrammingError", "NotSupportedError",
    "Months", "Date", "Time", "Timestamp", "DateFromTicks", "TimeFromTicks", "TimestampFromTicks", "Binary",
    "STRING", "BINARY", "NUMBER", "DATETIME", "ROWID",
]


def connect(host="127.0.0.1", port=5138, user=None, password=None, database=None, *, tls=False,
            tls_ca=None, ssl_context=None, autocommit=False, timeout=60.0, connect_timeout=None):
    """Opens a connection and logs in.

    host, port: the server's address. user, password: the login (both are
    required by the server). database: the database to open (the server's
    default, SYSTEM, when None). tls: True runs the login and everything
    after it through TLS; the server's certificate is verified against the
    system's trusted authorities, or against the file tls_ca, or as the
    given ssl.SSLContext says (ssl_context implies tls). autocommit: each
    statement commits on its own when true; otherwise commit() and
    rollback() end transactions. timeout: seconds any reply may take
    (None: no limit); connect_timeout: seconds for the TCP connection and
    the login (default: timeout).

    Raises OperationalError when the server cannot be reached or refuses
    the login, InterfaceError when a value cannot be written in the login.
    """
    return Connection(host=host, port=port, user=user, password=password, database=database, tls=tls,
                      tls_ca=tls_ca, ssl_context=ssl_context, autocommit=autocommit, timeout=timeout,
                      connect_timeout=connect_timeout)


# Type constructors of the DB-API.
Date = datetime.date
Time = datetime.time
Timestamp = datetime.datetime
Binary = bytes


def DateFromTicks(ticks):
    return Date(*_time.localtime(ticks)[:3])


def TimeFromTicks(ticks):
    return Time(*_time.localtime(ticks)[3:6])


def TimestampFromTicks(ticks):
    return Timestamp(*_time.localtime(ticks)[:6])


class _TypeSet(frozenset):
    """A DB-API type object: equal to every column type id it groups."""

    def __eq__(self, other):
        if isinstance(other, int):
            return other in self
        return frozenset.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = frozenset.__hash__


STRING = _TypeSet({_values.T_CHAR, _values.T_CLOB})
BINARY = _TypeSet({_values.T_BINARY, _values.T_BLOB})
NUMBER = _TypeSet({_values.T_BOOLEAN, _values.T_TINYINT, _values.T_SMALLINT, _values.T_INTEGER,
                   _values.T_BIGINT, _values.T_NUMERIC, _values.T_FLOAT, _values.T_DOUBLE})
DATETIME = _TypeSet({_values.T_DATE, _values.T_TIME, _values.T_TIMETZ, _values.T_DATETIME,
                     _values.T_DATETIMETZ} | set(range(15, 28)))
ROWID = _TypeSet({_values.T_ROWID})
