#!/usr/bin/env python3
"""Runs the driver's tests as a test program of zsql_e2e, which starts a
fresh server and calls this with its address:

  run_e2e.py --host H --port P --user U --password PW --root INSTALL --home HOME

The tests get the address in ZEPTDB_HOST, ZEPTDB_PORT, ZEPTDB_USER and
ZEPTDB_PASSWORD, the installation in ZEPTDB_ROOT and the database home in ZEPTDB_HOME, and import the driver
from the source tree. Exit status 0 when every test passed."""
import os
import subprocess
import sys


def main(argv):
    args = dict(zip(argv[0::2], argv[1::2]))
    here = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ)
    env.update(ZEPTDB_HOST=args["--host"], ZEPTDB_PORT=args["--port"], ZEPTDB_USER=args["--user"],
               ZEPTDB_PASSWORD=args["--password"], ZEPTDB_ROOT=args["--root"],
               ZEPTDB_HOME=args["--home"])
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(here), here] + ([env["PYTHONPATH"]]
                                                                         if env.get("PYTHONPATH") else []))
    # The fixture's preload (no syncs) stays with the server, not with Python.
    env.pop("LD_PRELOAD", None)
    return subprocess.call([sys.executable, "-m", "unittest", "discover", "-v", "-s", here, "-p", "test_*.py"],
                           env=env)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
