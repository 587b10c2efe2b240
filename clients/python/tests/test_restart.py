"""A connection whose server dies raises OperationalError; the server that
the fixture starts again, now with a certificate, takes a TLS login that
verifies it. Needs ZEPTDB_ROOT and ZEPTDB_HOME: the installation zsql_e2e made, whose
server.out names the server's process id and which restarts an ended server
(appending a line to server.exits)."""
import os
import signal
import socket
import subprocess
import time
import unittest

import zeptdb

from util import SLOWDOWN, connect, settings


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Restart(unittest.TestCase):
    def setUp(self):
        self.root = os.environ.get("ZEPTDB_ROOT")
        self.home = os.environ.get("ZEPTDB_HOME")
        if not self.root or not self.home:
            self.skipTest("no installation: ZEPTDB_ROOT or ZEPTDB_HOME is not set")

    def server_pid(self):
        runs = len(read(os.path.join(self.root, "server.exits")).splitlines())
        out = os.path.join(self.root, "server%s.out" % ("." + str(runs) if runs else ""))
        text = read(out)
        key = "database server PID="
        at = text.find(key)
        self.assertGreaterEqual(at, 0, "no process id in " + out)
        return int(text[at + len(key):].split()[0])

    def wait_listening(self, exits):
        s = settings()
        deadline = time.monotonic() + 120 * SLOWDOWN
        while time.monotonic() < deadline:
            if len(read(os.path.join(self.root, "server.exits")).splitlines()) >= exits:
                try:
                    return connect()
                except zeptdb.OperationalError:
                    pass
            time.sleep(0.1)
        self.fail("the server did not come back on port %d" % s["port"])

    def make_certificate(self):
        # Where the server reads them at its start: BIN/tls of its work
        # directory, the database home.
        d = os.path.join(self.home, "BIN", "tls")
        os.makedirs(d, exist_ok=True)
        crt = os.path.join(d, "database.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=zeptdb-python-test", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", os.path.join(d, "database.key"), "-out", crt],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return crt

    def test_dropped_connection_then_tls_login(self):
        crt = self.make_certificate()
        conn = connect()
        cur = conn.cursor()
        cur.execute("SELECT 1 FROM DUAL")
        self.assertEqual(cur.fetchall(), [(1,)])
        exits = len(read(os.path.join(self.root, "server.exits")).splitlines())
        os.kill(self.server_pid(), signal.SIGKILL)
        with self.assertRaises(zeptdb.OperationalError):
            # The first request may still be written; its reply never comes.
            for _ in range(3):
                cur.execute("SELECT 1 FROM DUAL")
                time.sleep(0.2)
        self.assertTrue(conn.closed)
        with self.assertRaises(zeptdb.InterfaceError):
            cur.execute("SELECT 1 FROM DUAL")

        plain = self.wait_listening(exits + 1)
        plain.close()
        s = settings()
        with connect(tls=True, tls_ca=crt) as tls:
            c = tls.cursor()
            c.execute("SELECT ? || 'b' FROM DUAL", ("a",))
            self.assertEqual(c.fetchall(), [("ab",)])
            self.assertEqual(tls._sock.version()[:3], "TLS")
        # The certificate is checked: without its authority the login fails.
        with self.assertRaises(zeptdb.OperationalError):
            connect(tls=True)
        # A server that is not there.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            free = probe.getsockname()[1]
        with self.assertRaises(zeptdb.OperationalError):
            zeptdb.connect(host=s["host"], port=free, user=s["user"], password=s["password"], timeout=5)


if __name__ == "__main__":
    unittest.main()
