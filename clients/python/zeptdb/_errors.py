"""The DB-API exception classes and the reading of the server's error texts.

A server error text starts with "[E<code>]" or "[E<code> L<line> C<column>]";
further errors of the same statement follow on lines of their own, the
parse position usually on one of them.
"""
import re


class Warning(Exception):  # noqa: A001 (the DB-API name)
    pass


class Error(Exception):
    """Base of the driver's errors. code: the server's error code (None for
    errors raised by the driver itself); line, column: where in the statement
    text the server placed the error (None when it named no place)."""

    def __init__(self, message, code=None, line=None, column=None):
        super().__init__(message)
        self.message = message
        self.code = code
        self.line = line
        self.column = column

    @property
    def position(self):
        """(line, column) of the error in the statement, from 1, or None."""
        return None if self.line is None else (self.line, self.column)


class InterfaceError(Error):
    pass


class DatabaseError(Error):
    pass


class DataError(DatabaseError):
    pass


class OperationalError(DatabaseError):
    pass


class IntegrityError(DatabaseError):
    pass


class InternalError(DatabaseError):
    pass


class ProgrammingError(DatabaseError):
    pass


class NotSupportedError(DatabaseError):
    pass


_HEAD = re.compile(r"\[E(-?\d+)(?: L(\d+) C(\d+))?\]")

# Codes by class (ERROR_CODES.md lists them all).
_INTEGRITY = {13001, 30134, 30233, 30365, 30366}
_OPERATIONAL = {14001, 14011, 19013, 19196, 30572, 30573}
_PROGRAMMING = {19132, 5021, 30070, 30079, 30109, 30110, 30128, 30131, 30158, 30181, 30199, 30206, 30216,
                30220, 30240, 30280, 30586, 30952, 30953, 10012}
_DATA = {19005, 31212, 31213}


def error_class(code):
    """The DB-API class of a server error code: constraint violations are
    IntegrityError, bad values (17xxx data exceptions, division by zero,
    values too long) DataError, syntax and unknown objects ProgrammingError,
    deadlocks, lock time-outs and protocol failures OperationalError, and any
    other code DatabaseError."""
    if code in _INTEGRITY:
        return IntegrityError
    if code in _DATA or 17000 <= code < 18000:
        return DataError
    if code in _PROGRAMMING:
        return ProgrammingError
    if code in _OPERATIONAL:
        return OperationalError
    return DatabaseError


def server_error(text):
    """The exception for an error text of the server."""
    code = line = column = None
    for m in _HEAD.finditer(text):
        if code is None:
            code = int(m.group(1))
        if m.group(2) is not None:
            line, column = int(m.group(2)), int(m.group(3))
            break
    cls = DatabaseError if code is None else error_class(code)
    return cls(text.strip(), code, line, column)
