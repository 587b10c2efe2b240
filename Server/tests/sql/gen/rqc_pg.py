"""What the query checker's scripts share: a throw-away PostgreSQL 15 server
(initdb in a temporary directory, the C locale, a Unix socket only; run as
the postgres user when the script runs as root), a batch runner over psql,
and the record writer that prints values the way `zsql --test` reads this
server's (I integers, R at 3 places, T text, NULL)."""
import hashlib
import os
import shutil
import subprocess
import tempfile

PG_BIN = "/usr/lib/postgresql/15/bin"
SEP = "\x1f"
MARK = "@@rqc@@"


def _as_pg(cmd):
    return ["runuser", "-u", "postgres", "--"] + cmd if os.getuid() == 0 else cmd


class Pg:
    """A PostgreSQL server for the lifetime of the object (use with `with`)."""

    def __enter__(self):
        if not os.access(os.path.join(PG_BIN, "postgres"), os.X_OK):
            raise SystemExit(f"PostgreSQL 15 is not installed in {PG_BIN} (apt-get install postgresql-15)")
        self.dir = tempfile.mkdtemp(prefix="rqc_pg_")
        os.chmod(self.dir, 0o755)
        if os.getuid() == 0:
            shutil.chown(self.dir, "postgres")
        data = os.path.join(self.dir, "data")
        subprocess.run(_as_pg([f"{PG_BIN}/initdb", "-D", data, "-U", "rqc", "--auth=trust", "--locale=C",
                               "-E", "UTF8"]), check=True, stdout=subprocess.DEVNULL)
        self.port = "5432"
        opts = f"-p {self.port} -k {self.dir} -c listen_addresses='' -c fsync=off"
        subprocess.run(_as_pg([f"{PG_BIN}/pg_ctl", "-D", data, "-o", opts, "-l",
                               os.path.join(self.dir, "log"), "-w", "start"]),
                       check=True, stdout=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run(_as_pg([f"{PG_BIN}/pg_ctl", "-D", os.path.join(self.dir, "data"), "-m", "immediate",
                               "stop"]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, statements):
        """Runs the statements in one session; returns for each either
        ("ok", rows) with rows as lists of texts (None for NULL) or
        ("error", message)."""
        script = []
        for s in statements:
            script.append(f"\\echo {MARK}")
            script.append(s.rstrip(";") + ";")
        script.append(f"\\echo {MARK}")
        path = os.path.join(self.dir, "batch.sql")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(script) + "\n")
        os.chmod(path, 0o644)
        p = subprocess.run(_as_pg([f"{PG_BIN}/psql", "-h", self.dir, "-p", self.port, "-U", "rqc", "-d",
                                   "postgres", "-X", "-q", "-A", "-t", "-F", SEP, "-P", "null=\x01",
                                   "-v", "ON_ERROR_STOP=0", "-f", path]),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="utf-8")
        chunks = p.stdout.split(MARK + "\n")[1:]
        if len(chunks) != len(statements) + 1:
            raise RuntimeError(f"psql output has {len(chunks) - 1} parts for {len(statements)} statements")
        out = []
        for c in chunks[:-1]:
            lines = [ln for ln in c.split("\n") if ln != ""]
            errs = [ln for ln in lines if ln.startswith("psql:") and ": ERROR:" in ln]
            if errs:
                out.append(("error", errs[0].split(": ERROR:", 1)[1].strip()))
                continue
            out.append(("ok", [[None if v == "\x01" else v for v in ln.split(SEP)] for ln in lines]))
        return out


def fmt(letter, v):
    """A PostgreSQL value as `zsql --test` prints this server's value."""
    if v is None:
        return "NULL"
    if letter == "I":
        return str(int(v))
    if letter == "R":
        return "%.3f" % float(v)
    return v if v != "" else "(empty)"


def record(sql, types, ordered, rows, hash_over):
    """The query record of a result; more than hash_over values are
    written as their count and MD5 (the hash-threshold form)."""
    vals = [[fmt(t, v) for t, v in zip(types, row)] for row in rows]
    if not ordered:
        vals.sort()
    flat = [v for row in vals for v in row]
    head = f"query {types} {'nosort' if ordered else 'rowsort'}\n{sql}\n----\n"
    if len(flat) > hash_over:
        h = hashlib.md5("".join(v + "\n" for v in flat).encode()).hexdigest()
        return head + f"{len(flat)} values hashing to {h}\n"
    return head + "".join(" ".join(row) + "\n" for row in vals)
