#!/usr/bin/env python3
"""Runs the example sessions of README.md against a fresh server.

A session is an indented block whose first line starts with "$ ". Each "$ "
line is a command for bash; the lines after it that are indented further
continue it, and the lines up to the next "$ " are its expected output
(standard output and standard error together). An expected line ending in
"..." matches any line that begins with the text before it. A command
without expected lines must print nothing. Every command must end with
status 0, but one whose expected output starts with an error ("ERROR ", "[E" or
"zsql:").

All sessions run in order in one directory that holds the server's home as
./home, as `make run` makes it, and the repository's clients/:
scripts/run-server.sh starts the server on a free port with
ZEPT_INI="listen_port=<port>" and stops it with SIGTERM. The
commands run in one bash process, so variables and the working directory
carry from one command to the next; `zsql` is the built client with -P set
to the server's port, and the standard input of the sessions holds the
SYSDBA password once (for `read -rs ZSQL_PASSWORD`). The README directs the
run with HTML comments, which do not show:
  <!-- session: restart -->   stop the server and start it again
  <!-- session: stop -->      stop the server (the sessions after it start
                              and stop their own)
The fresh home is held to the size `make run` promises. Every process the
run started is killed at its end, also on failure.

Usage: readme_sessions.py --build BUILD_DIR [--readme README.md] [--keep]
"""
import argparse
import fcntl
import os
import queue
import random
import re
import secrets
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SRC = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SLOW = float(os.environ.get("ZP_TEST_SLOWDOWN", "1"))
# A fresh home made by make run takes at most 400 MiB with the program; the
# release program is under 40 MiB, so everything but the program is held to
# 360 MiB (a sanitizer build's program is several times larger).
HOME_LIMIT = 360 * 1024 * 1024


def parse_sessions(text):
    """[(directive or None, [(command, [expected lines])])] in README order."""
    items = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"\s*<!--\s*session:\s*(\w+)\s*-->\s*$", lines[i])
        if m:
            items.append((m.group(1), None))
            i += 1
            continue
        # An indented block after a blank line.
        if lines[i].startswith("    $ ") and (i == 0 or not lines[i - 1].strip()):
            block = []
            while i < len(lines) and (lines[i].startswith("    ") or
                                      (not lines[i].strip() and i + 1 < len(lines) and
                                       lines[i + 1].startswith("    "))):
                block.append(lines[i][4:])
                i += 1
            cmds = []
            for ln in block:
                if ln.startswith("$ "):
                    cmds.append([ln[2:], []])
                elif ln.startswith("    ") and not cmds[-1][1]:
                    cmds[-1][0] += "\n" + ln
                else:
                    cmds[-1][1].append(ln)
            items.append((None, [(c, out) for c, out in cmds]))
            continue
        i += 1
    return items


_port_locks = []


def free_port():
    """A port in [20000, 32000) that no other test process holds and that is
    free now, as the test programs pick theirs (Server/tools/common/
    test_ports.h): the lock file stays held while this process runs, so no
    other test takes the port while the sessions' server is stopped, and the
    range lies below the kernel's ephemeral ports, which clients' own ends
    of connections take."""
    lock_dir = "/tmp/zp-test-ports"
    os.makedirs(lock_dir, mode=0o1777, exist_ok=True)
    rnd = random.Random(os.getpid())
    for _ in range(4000):
        port = 20000 + rnd.randrange(12000)
        try:
            fd = os.open(os.path.join(lock_dir, str(port)), os.O_RDWR | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            with socket.socket() as s:
                s.bind(("127.0.0.1", port))
        except OSError:
            os.close(fd)
            continue
        _port_locks.append(fd)
        return port
    raise SystemExit("no free port in 20000..31999")


class Server:
    """The server as make run runs it: run-server.sh in the foreground.

    The zsql on the sessions' path (work/bin/zsql) is the built client with
    -P set to the server's port."""

    def __init__(self, build, work, password):
        self.build, self.work, self.password = build, work, password
        self.proc = None
        self.port = None
        self.out_path = os.path.join(work, "server.out")

    def start(self):
        # A port found free may be taken by another test before the server
        # binds it: the start is tried again on another port.
        for _ in range(3):
            self.port = free_port()
            wrapper = os.path.join(self.work, "bin", "zsql")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec %s -P %d \"$@\"\n" % (
                    shlex.quote(os.path.join(self.build, "Server/tools/zsql/zsql")), self.port))
            os.chmod(wrapper, 0o755)
            if self.try_start():
                return
        raise SystemExit("no port to listen on:\n" + tail(self.out_path))

    def try_start(self):
        """True once the server listens, false when its port was taken."""
        env = dict(os.environ, ZEPT_INIT_PASSWORD=self.password)
        out = open(self.out_path, "a")
        start_at = out.tell()
        self.proc = subprocess.Popen(
            ["bash", os.path.join(SRC, "scripts/run-server.sh"), self.build,
             os.path.join(self.work, "home"), "listen_port=%d" % self.port],
            stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT, env=env,
            start_new_session=True)
        out.close()
        deadline = time.time() + 120 * SLOW
        while time.time() < deadline:
            with open(self.out_path) as f:
                f.seek(start_at)
                text = f.read()
            if "Listening at port %d" % self.port in text:
                return True
            if self.proc.poll() is not None:
                self.proc = None
                if "Socket bind error" in text:
                    return False
                raise SystemExit("the server ended before it listened:\n" + tail(self.out_path))
            time.sleep(0.1)
        raise SystemExit("the server did not listen in time:\n" + tail(self.out_path))

    def stop(self):
        if not self.proc:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(60 * SLOW)
        except subprocess.TimeoutExpired:
            raise SystemExit("the server did not stop on SIGTERM:\n" + tail(self.out_path))
        self.proc = None
        if rc != 0:
            raise SystemExit("run-server.sh ended with %d:\n%s" % (rc, tail(self.out_path)))


def tail(path, n=30):
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-n:])
    except OSError:
        return ""


def kill_leftovers(work):
    """SIGKILL every process whose program or working directory is under work."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        for link in ("exe", "cwd"):
            try:
                target = os.readlink("/proc/%s/%s" % (pid, link))
            except OSError:
                continue
            if target == work or target.startswith(work + "/"):
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except OSError:
                    pass
                break


def matches(expected, actual):
    if len(expected) != len(actual):
        return False
    for e, a in zip(expected, actual):
        if e.endswith("...") and a.startswith(e[:-3]):
            continue
        if e.rstrip() != a.rstrip():
            return False
    return True


def home_bytes(home):
    """Disk bytes of the files of a home but its program."""
    total = 0
    program = os.path.join(home, "BIN", "zeptdb")
    for root, _, files in os.walk(home):
        for f in files:
            if os.path.join(root, f) == program:
                continue
            try:
                total += os.lstat(os.path.join(root, f)).st_blocks * 512
            except OSError:
                pass
    return total


def run(args):
    with open(args.readme) as f:
        items = parse_sessions(f.read())
    if not any(cmds for _, cmds in items):
        raise SystemExit("no example session in " + args.readme)
    build = os.path.abspath(args.build)
    work = os.path.realpath(tempfile.mkdtemp(prefix="zp_readme_"))
    password = "Rd" + secrets.token_hex(6) + "#7"
    server = Server(build, work, password)
    failures = 0
    n = 0
    sh = None
    try:
        os.makedirs(os.path.join(work, "bin"))
        # The sessions run where `make run` puts the home, the repository's
        # top directory: its clients/ (the Python module) is there too.
        os.symlink(os.path.join(SRC, "clients"), os.path.join(work, "clients"))
        server.start()
        size = home_bytes(os.path.join(work, "home"))
        print("fresh home without its program: %.0f MiB" % (size / 2**20))
        if size > HOME_LIMIT:
            print("FAIL: a fresh home takes %d bytes besides its program, more than %d" % (size, HOME_LIMIT))
            failures += 1
        # One bash runs every command, reading them from a pipe; its
        # standard input holds the password. A marker line after each
        # command ends the command's output and carries its status.
        marker = "__readme_%s__" % secrets.token_hex(4)
        env = dict(os.environ, PATH=os.path.join(work, "bin") + ":" + os.environ.get("PATH", ""),
                   HOME=work, LC_ALL="C.UTF-8")
        env.pop("ZSQL_PASSWORD", None)
        pw_file = os.path.join(work, "password.in")
        with open(pw_file, "w") as f:
            f.write(password + "\n")
        rfd, wfd = os.pipe()
        with open(pw_file) as stdin:
            sh = subprocess.Popen(["bash", "--norc", "--noprofile", "/dev/fd/%d" % rfd], cwd=work, env=env,
                                  pass_fds=(rfd,), stdin=stdin, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, start_new_session=True)
        os.close(rfd)
        lines = queue.Queue()

        def reader():
            for raw in sh.stdout:
                lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
            lines.put(None)

        threading.Thread(target=reader, daemon=True).start()
        for directive, cmds in items:
            if directive:
                if directive == "restart":
                    server.stop()
                    server.start()
                elif directive == "stop":
                    server.stop()
                else:
                    raise SystemExit("unknown session directive: " + directive)
                continue
            for cmd, expected in cmds:
                n += 1
                os.write(wfd, (cmd + "\n__rc=$?; printf '%s %%d\\n' $__rc\n" % marker).encode())
                actual, rc = [], "no end (timeout or the shell ended)"
                deadline = time.time() + 120 * SLOW
                while True:
                    try:
                        ln = lines.get(timeout=max(0.1, deadline - time.time()))
                    except queue.Empty:
                        break
                    if ln is None:
                        break
                    at = ln.find(marker + " ")
                    if at >= 0:
                        if at > 0:
                            actual.append(ln[:at])
                        rc = int(ln[at + len(marker) + 1:])
                        break
                    actual.append(ln)
                may_fail = bool(expected) and expected[0].startswith(("[E", "ERROR ", "zsql:"))
                if not isinstance(rc, int) or (rc != 0 and not may_fail) or not matches(expected, actual):
                    failures += 1
                    print("FAIL (exit %s): $ %s" % (rc, cmd))
                    print("  expected:\n" + "".join("    %s\n" % x for x in expected) +
                          "  got:\n" + "".join("    %s\n" % x for x in actual))
                    if not isinstance(rc, int):
                        raise SystemExit("the sessions cannot go on")
                else:
                    print("ok: $ %s" % cmd.split("\n")[0])
        os.close(wfd)
        sh.wait(30 * SLOW)
        server.stop()
    finally:
        if sh and sh.poll() is None:
            try:
                os.killpg(sh.pid, signal.SIGKILL)
            except OSError:
                pass
        if server.proc:
            try:
                os.killpg(server.proc.pid, signal.SIGTERM)
                server.proc.wait(30 * SLOW)
            except (OSError, subprocess.TimeoutExpired):
                pass
        kill_leftovers(work)
        if failures or args.keep:
            print("work directory kept: " + work if args.keep else "server output:\n" + tail(server.out_path))
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    print("%d commands, %d failed" % (n, failures))
    return 1 if failures else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--readme", default=os.path.join(SRC, "README.md"))
    ap.add_argument("--keep", action="store_true")
    sys.exit(run(ap.parse_args()))


if __name__ == "__main__":
    main()
