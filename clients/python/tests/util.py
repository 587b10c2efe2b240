"""What the driver's tests share: the server's address from the environment
(ZEPTDB_HOST, ZEPTDB_PORT, ZEPTDB_USER, ZEPTDB_PASSWORD; run_e2e.py sets
them for the server it was given) and a connection helper."""
import os
import unittest

import zeptdb


def settings():
    port = os.environ.get("ZEPTDB_PORT")
    if not port:
        raise unittest.SkipTest("no server: ZEPTDB_PORT is not set")
    return dict(host=os.environ.get("ZEPTDB_HOST", "127.0.0.1"), port=int(port),
                user=os.environ.get("ZEPTDB_USER", "SYSDBA"), password=os.environ["ZEPTDB_PASSWORD"])


def connect(**kw):
    args = settings()
    args.update(kw)
    return zeptdb.connect(**args)


# Deadlines of the tests are multiplied by this factor on slow builds.
SLOWDOWN = float(os.environ.get("ZP_TEST_SLOWDOWN", "1") or 1)
