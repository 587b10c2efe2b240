#!/usr/bin/env bash
# Instructions per statement of one or more builds of the server program,
# counted by callgrind, for four statements under auto-commit: a point
# SELECT by primary key on a 1,000-row table (SELECT v FROM t WHERE id = k,
# random k, fixed seed), a single-row INSERT (INSERT INTO t2 VALUES (id,
# 'row id')), an UPDATE and a DELETE of one row by primary key (of the
# 2N-row tables the INSERTs and the warm-up filled). A fifth figure is the
# planning of a 10-table join (EXPLAIN of a chain of ten references to t
# joined on their keys, a random key each), over N/4 and N/2 statements.
# With ZP_CG_TRIGGERS=1 (builds that have triggers) two more: a single-row
# INSERT into a table with a BEFORE INSERT row trigger setting :NEW.v, and
# one into a table with an AFTER INSERT row trigger inserting into an audit
# table, both without the zeroing of new blocks (see the INSERT figure).
# Instruction counts repeat from run to run where wall-clock rates on a shared
# machine spread by tens of percent, so two builds can be compared to a
# fraction of a percent.
#
#   Server/bench/callgrind_stmt.sh [-n N] [-r runs] [-o dir] program...
#
# Each program runs `runs` times (default 2) in a new system in a temporary
# directory, under callgrind collecting only inside request_handler, the
# worker's handling of one client request: the session's background threads
# (checkpoints, timers, the network loop) count nothing. After the tables
# and a warm-up of 2N inserts, the client runs N and then 2N statements of
# each kind, each batch in one session, and the counters are dumped after
# each batch; (count of 2N - count of N) / N is the figure per statement, so
# that what a session costs once cancels. The INSERT figure is also given
# without the zeroing of newly used blocks (memset): how many blocks are new
# depends on what the background writers freed, which moves the raw INSERT
# figure by a few percent between runs of the same program.
#
# Prints a line per run and the mean per program, with the ratio to the first
# program. With -o the callgrind files stay in dir (one per batch, named
# <program no>.<run>.cg.<dump no>) for callgrind_annotate; the client is
# build/release/Server/tools/zsql/zsql unless ZSQL names another. Start it
# under `taskset -c ...` to keep it off cores others need.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
n=2000
runs=2
keep=""
while getopts "n:r:o:" opt; do
  case $opt in
    n) n=$OPTARG ;;
    r) runs=$OPTARG ;;
    o) keep=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -ge 1 ] || { echo "usage: $0 [-n N] [-r runs] [-o dir] program..." >&2; exit 2; }
zsql=${ZSQL:-$here/../../build/release/Server/tools/zsql/zsql}
[ -x "$zsql" ] || { echo "no client program at $zsql" >&2; exit 2; }
command -v valgrind >/dev/null && command -v callgrind_control >/dev/null ||
  { echo "valgrind is missing: apt-get install -y valgrind" >&2; exit 2; }
for p in "$@"; do [ -x "$p" ] || { echo "no server program at $p" >&2; exit 2; }; done
[ -z "$keep" ] || mkdir -p "$keep"
exec python3 - "$zsql" "$n" "$runs" "$keep" "$@" <<'PY'
import glob, os, random, re, shutil, signal, socket, subprocess, sys, tempfile, time

zsql, n, runs, keep, progs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:]
TRIGGERS = os.environ.get("ZP_CG_TRIGGERS") == "1"
PHASES = ["setup", "warm", "sel1", "sel2", "join1", "join2", "ins1", "ins2", "upd1", "upd2", "del1", "del2"]
if TRIGGERS:
    PHASES += ["trb1", "trb2", "tra1", "tra2"]
SETTINGS = ("data_buff_mem=8,swap_buff_mem=64,system_sga_mem=32,def_data_space_size=64,def_temp_space_size=64,"
            "def_undo_space_size=64,def_redo_file_size=32")
PASSWORD = "Callgrind-Stmt-1"
ROWS = 1000

def free_port():
    while True:
        p = random.randint(20000, 39999)
        s = socket.socket()
        try:
            s.bind(("127.0.0.1", p))
            return p
        except OSError:
            pass
        finally:
            s.close()

def write_batches(d):
    """The statement files, the same for every program and run."""
    rng = random.Random(20261216)
    files = {}
    def put(name, lines):
        files[name] = os.path.join(d, name + ".sql")
        with open(files[name], "w") as f:
            # A PL text (a trigger) ends with a line holding only '/'.
            f.write("".join(l + ("\n" if l.endswith("\n/") else ";\n") for l in lines))
    tables = [("t2", n), ("t3", 2 * n), ("tw", 2 * n)]
    setup = ["CREATE TABLE t (id INT PRIMARY KEY, v VARCHAR(20))"]
    setup += ["CREATE TABLE %s (id BIGINT PRIMARY KEY, v VARCHAR(30))" % t for t, _ in tables]
    for lo in range(1, ROWS + 1, 100):
        setup.append("INSERT INTO t VALUES " + ", ".join("(%d, 'value %d')" % (i, i) for i in range(lo, lo + 100)))
    put("setup", setup)
    ins = lambda t, k: ["INSERT INTO %s VALUES (%d, 'row %d')" % (t, i, i) for i in range(1, k + 1)]
    put("warm", ins("tw", 2 * n))
    put("sel1", ["SELECT v FROM t WHERE id = %d" % rng.randint(1, ROWS) for _ in range(n)])
    put("sel2", ["SELECT v FROM t WHERE id = %d" % rng.randint(1, ROWS) for _ in range(2 * n)])
    def join10():
        k = rng.randint(1, ROWS)
        return ("EXPLAIN SELECT j1.v, j10.v FROM t j1" +
                "".join(" JOIN t j%d ON j%d.id = j%d.id" % (i, i, i - 1) for i in range(2, 11)) +
                " WHERE j1.id = %d" % k)
    put("join1", [join10() for _ in range(n // 4)])
    put("join2", [join10() for _ in range(n // 2)])
    put("ins1", ins("t2", n))
    put("ins2", ins("t3", 2 * n))
    put("upd1", ["UPDATE t3 SET v = 'upd %d' WHERE id = %d" % (i, i) for i in range(1, n + 1)])
    put("upd2", ["UPDATE t3 SET v = 'upd %d' WHERE id = %d" % (i, i) for i in range(1, 2 * n + 1)])
    put("del1", ["DELETE FROM tw WHERE id = %d" % i for i in range(1, n + 1)])
    put("del2", ["DELETE FROM t3 WHERE id = %d" % i for i in range(1, 2 * n + 1)])
    if TRIGGERS:
        setup += ["CREATE TABLE %s (id BIGINT PRIMARY KEY, v VARCHAR(30))" % t for t in ("tb1", "tb2", "ta1", "ta2")]
        setup.append("CREATE TABLE aud (id BIGINT, ev VARCHAR(10))")
        for t in ("tb1", "tb2"):
            setup.append("CREATE TRIGGER %s_tr BEFORE INSERT ON %s FOR EACH ROW BEGIN :NEW.v := 'b' || :NEW.id; END;\n/" % (t, t))
        for t in ("ta1", "ta2"):
            setup.append("CREATE TRIGGER %s_tr AFTER INSERT ON %s FOR EACH ROW BEGIN INSERT INTO aud VALUES (:NEW.id, 'I'); END;\n/" % (t, t))
        put("setup", setup)
        put("trb1", ins("tb1", n))
        put("trb2", ins("tb2", 2 * n))
        put("tra1", ins("ta1", n))
        put("tra2", ins("ta2", 2 * n))
    return files

def read_dump(path):
    """Total instructions and the exclusive ones of memset in a callgrind file."""
    names, total, memset, fn, after_calls = {}, 0, 0, "", False
    with open(path) as f:
        for line in f:
            if line.startswith(("fn=", "cfn=")):  # a name is given at its first use, then its number
                m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line.rstrip("\n"))
                if m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
                if line.startswith("fn="):
                    fn = names.get(m.group(1), "")
            elif line.startswith("calls="):
                after_calls = True
            elif line[:1].isdigit() or line[:1] in "+-*":
                if after_calls:  # the inclusive cost of a call, not the function's own
                    after_calls = False
                elif fn.startswith("__memset"):
                    memset += int(line.split()[-1])
            elif line.startswith(("summary:", "totals:")):
                total = int(line.split()[1])
    return total, memset

def run_once(prog, label, files, out):
    root = tempfile.mkdtemp(prefix="zp_cg_")
    proc = None
    try:
        os.makedirs(root + "/bin")
        os.makedirs(root + "/SETUP")
        with open(root + "/SETUP/datafile.ini", "w") as f:
            f.write("#DATA_FILES\n/DATA/DATA1.DBF\n#TEMP_FILES\n/TEMP/TEMP1.DBF\n#UNDO_FILES\n/UNDO/UNDO1.DBF\n")
        shutil.copy(prog, root + "/bin/zeptdb")
        port = free_port()
        cg = os.path.join(out, label + ".cg")
        env = dict(os.environ, ZEPT_INIT_PASSWORD=PASSWORD, ZSQL_PASSWORD=PASSWORD)
        with open(root + "/run.out", "wb") as o:
            proc = subprocess.Popen(["valgrind", "--tool=callgrind", "--collect-atstart=no",
                                     "--toggle-collect=request_handler(DBC*)", "--callgrind-out-file=" + cg,
                                     "--log-file=" + root + "/valgrind.log", "bin/zeptdb", "--child",
                                     "--start-ini=%s,listen_port=%d" % (SETTINGS, port)],
                                    cwd=root, env=env, stdout=o, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 900  # a new system under valgrind: minutes on a busy machine
        while b"Listening at port" not in open(root + "/run.out", "rb").read():
            if proc.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("%s: the server did not start; see its output:\n%s" %
                                 (label, open(root + "/run.out", errors="replace").read()[-2000:]))
            time.sleep(1)
        counts = {}
        for phase in PHASES:
            r = subprocess.run([zsql, "-h", "127.0.0.1", "-P", str(port), "-u", "SYSDBA", files[phase]],
                               env=env, capture_output=True, text=True)
            if r.returncode != 0:
                raise SystemExit("%s: %s failed: %s" % (label, phase, (r.stderr or r.stdout)[-1000:]))
            if phase.startswith("sel") and r.stdout.count("(1 row)") != n * int(phase[-1]):
                raise SystemExit("%s: %s did not return one row per statement" % (label, phase))
            subprocess.run(["callgrind_control", "-d", phase, str(proc.pid)], check=True, capture_output=True)
            counts[phase] = None
        for path in glob.glob(cg + ".*"):
            head = open(path).read(4096)
            m = re.search(r"^desc: Trigger: dump (\w+)$", head, re.M)
            if m and m.group(1) in counts:
                counts[m.group(1)] = read_dump(path)
        if None in counts.values():
            raise SystemExit("%s: a callgrind dump is missing" % label)
        return counts
    finally:
        if proc is not None and proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=300)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        shutil.rmtree(root, ignore_errors=True)

def per_stmt(c, kind, k=n):
    (a, ma), (b, mb) = c[kind + "1"], c[kind + "2"]
    return (b - a) / k, ((b - mb) - (a - ma)) / k

work = tempfile.mkdtemp(prefix="zp_cg_work_")
try:
    out = keep or work
    files = write_batches(work)
    means = []
    print("instructions per statement, (count of %d - count of %d) / %d:" % (2 * n, n, n))
    heads = ["point SELECT", "INSERT", "INSERT w/o memset", "10-table plan", "UPDATE", "DELETE"]
    if TRIGGERS:
        heads += ["BEFORE-row trg INSERT w/o memset", "AFTER-row audit INSERT w/o memset"]
    print("%-4s %-4s " % ("prog", "run") + " ".join("%*s" % (max(12, len(h)), h) for h in heads) + "   program")
    def line(vals):
        return " ".join("%*.1f" % (max(12, len(h)), v) for h, v in zip(heads, vals))
    for i, prog in enumerate(progs, 1):
        rows = []
        for r in range(1, runs + 1):
            c = run_once(prog, "%d.%d" % (i, r), files, out)
            sel, ins, join = per_stmt(c, "sel"), per_stmt(c, "ins"), per_stmt(c, "join", n // 4)
            vals = [sel[0], ins[0], ins[1], join[0], per_stmt(c, "upd")[0], per_stmt(c, "del")[0]]
            if TRIGGERS:
                vals += [per_stmt(c, "trb")[1], per_stmt(c, "tra")[1]]
            rows.append(vals)
            print("%-4d %-4d " % (i, r) + line(vals) + "   " + prog, flush=True)
        means.append([sum(x) / len(rows) for x in zip(*rows)])
    print("\nmeans and ratios to program 1:")
    for i, (prog, m) in enumerate(zip(progs, means), 1):
        ratios = "  ".join("%.4f" % (v / b) for v, b in zip(m, means[0]))
        print("%-4d      " % i + line(m) + "   ratios " + ratios + "   " + prog)
    if keep:
        print("\ncallgrind files in %s (callgrind_annotate --inclusive=yes FILE)" % keep)
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
