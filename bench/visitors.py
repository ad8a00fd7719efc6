#!/usr/bin/env python3
"""Many visitors at once on one world: throughput, latency and lock waits.

    python3 bench/visitors.py                     (from the top of the repository)
    python3 bench/visitors.py --scenario movers
    taskset -c 0,1 python3 bench/visitors.py      (as on a machine with two cores)
    python3 bench/visitors.py --baseline 5d5b7e3  (beside an earlier commit)
    python3 bench/visitors.py --baseline 426701e --baseline 5d5b7e3+bench/fair-peer.patch
    python3 bench/visitors.py --scenario holds --baseline 426701e

It builds the program and undermoot-admin (Release, in build-bench/, as
bench/run.py does; --bin DIR takes both from DIR instead), the lock timing
shim bench/lockwait.c and the stand-in bench/standin.c (with cc), and makes
a world of 50 caverns (each with two tunnels and a full wall, as
bench/run.py's) in a new folder under build-bench/, which must not be on
tmpfs: the figures are for a world on the machine's disk.

Scenario "visitors" (the default): for each N of --visitors, N runs of the
program on pipes, each given a script of --commands commands drawn at random
(seeded by --seed and the visitor's number) with the weights WRITE 3, MOVE 4,
BUILD 1, DIG 2 and a word that is no command 1:

- WRITE: 1 to 3 lines then END, or (one time in five) seven lines;
- MOVE: at "WHICH NUMBER" one of the tunnels listed, picked at random;
- BUILD: a name and a creator if asked (in a full world it finds no rock);
- DIG: one time in ten the name of a cavern of the world, otherwise a name
  that no cavern has (DIG succeeds at most once per visit).

Every visitor is brought to its first command prompt; then all start at
once and each answer is sent as soon as its "? " prompt has arrived. A
command is timed from its last answer to the next command prompt: a WRITE
from END or its seventh line, a MOVE from the tunnel number (or from MOVE
when it asks nothing). Commands per second count from the start to the
last visitor's last command prompt. The visitors are driven by a few driver
processes (half the cores the benchmark may use, at most one per visitor),
each with one epoll loop; the same drivers against the stand-in, which
answers the same dialogue without any file, give the driver's own ceiling.
After each run `undermoot-admin check` looks at the world.

Scenario "movers": for each M of --movers, M greedy movers (each run given
all its answers at once: NO, then --moves times MOVE and a tunnel number,
then OUT; its output read as fast as it comes) and, once they are all
moving, one writer visitor driven step by step through --writes WRITEs of 1
to 3 lines. It prints, per run, the writer's exclusive lock waits and the
movers' moves per second.

Scenario "holds": for each cavern of --hold-caverns (by default 13, whose
page boundary falls inside its wall, and 12, which crosses none), one
visitor walks there and gives --writes WRITEs of one line each (all its
answers at once; the full wall scrolls at every one). It prints the
exclusive lock's hold per section (p50, p99), that is the time a WRITE
keeps every other visitor out.

Lock waits come from the shim, loaded with LD_PRELOAD into the program's
runs (in "movers" only into the writer's), so that nothing is added to the
program. It records every flock call and every fcntl F_SETLK, F_SETLKW,
F_OFD_SETLK and F_OFD_SETLKW call (kind, range, start, duration) in memory
and writes them to the file named by UNDERMOOT_LOCK_TIMES at exit. They are
shown two ways:

- per call: each blocking acquisition (flock without LOCK_NB, F_SETLKW,
  F_OFD_SETLKW) by interface, kind and, for ranges, l_start and l_len;
- per section: a run's lock calls split into sections, each ending with
  the unlock of the world (a flock unlock, or the unlock of the byte at
  2^62); the section's wait is the sum of the durations of all its
  acquisitions (the bytes a run queues on before the world included), its
  kind that of its acquisition of the world (exclusive or shared) and its
  hold the time from the end of that acquisition to the start of the
  world's unlock; and its lock calls, counted from the one after the
  previous section's end to the world's unlock (F_OFD_GETLK questions,
  refused tries and unlocks included).

Only sections and calls that begin between the start and the end of the
timed part count. The figures are medians over --runs runs of each run's
figure (p50, p99 and max by nearest rank; with the writer's 50 waits its p99
is its max); the movers scenario also prints every run and the longest wait
of any run.

With --baseline COMMIT, that commit of the checkout's own history is built
too (Release, in a scratch worktree in a temporary folder, removed at the
end) and every run of the working tree's program is paired with a run of the
commit's, the builds going first in turn, on a fresh world each; COMMIT+PATCH
builds the commit with the patch PATCH (a path in this checkout) applied,
and --baseline may be given more than once. Each N (each M of movers) then
shows every build, and the summary puts their figures side by side with the
ratio of the working tree's to each baseline's.

bench/fair-peer.patch makes 5d5b7e3 (the last build that locked with
flock(2)) flush each change with fdatasync once its lock is let go, as the
program of today does: the peer with the same promise to a visitor told a
change is stored, and none of today's fairness.

It is not part of the test suite."""

import argparse
import collections
import contextlib
import math
import multiprocessing
import os
import random
import re
import resource
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in bench/ for the import below
from run import BUILD, CAVERNS, ROOT, full_world  # noqa: E402

BENCH = os.path.join(ROOT, "bench")
SHIM = os.path.join(BUILD, "lockwait.so")
STANDIN = os.path.join(BUILD, "standin")

KINDS = ("WRITE", "MOVE", "BUILD", "DIG", "other")
WEIGHTS = (3, 4, 1, 2, 1)
UNKNOWN = ("LOOK", "HELP", "write", "DIGG", "OUTSIDE", "")

COMMAND_PROMPT = b"WHAT WOULD YOU LIKE TO DO NEXT? "
INTRODUCTION_PROMPT = b"(YES OR NO)? "
NUMBER_PROMPT = b"WHICH NUMBER? "
DIG_PROMPT = b"WANT THEM TO DIG TO?\r\n? "
NAME_PROMPT = b"NAME OF THE NEW CAVERN BE?\r\n? "
CREATOR_PROMPTS = (b"AND YOUR NAME IS? ", b"UP TO 20 LETTERS\r\n? ")
FAREWELL = b"SHOW THEM AROUND!\r\n\r\n"
TUNNEL_LINE = re.compile(rb"\n [1-6]   '")
STALL_SECONDS = 120  # no output from any run for this long is a hang

# The shim's record (bench/lockwait.c, struct record) and its codes.
RECORD = struct.Struct("<qqqqii")
INTERFACES = {1: "flock", 2: "F_SETLKW", 3: "F_OFD_SETLKW", 4: "F_SETLK", 5: "F_OFD_SETLK", 6: "flock NB",
              7: "F_OFD_GETLK"}
BLOCKING = {1, 2, 3}
FLOCK = {1, 6}
QUESTION = 7  # F_OFD_GETLK: no lock taken
WORLD_BYTE = 1 << 62  # the byte whose lock is the world's; the others queue the runs
EXCLUSIVE, UNLOCK = 1, 2  # the kinds of lock call; the other is shared


class BenchError(Exception):
    pass


BUILD_JOBS = "8"  # the machine is shared


def build_programs(source, build_dir):
    subprocess.run(["cmake", "-S", source, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", BUILD_JOBS, "--target", "undermoot", "undermoot-admin"],
                   check=True, stdout=subprocess.DEVNULL)
    return find_programs(build_dir)


def find_programs(bin_dir):
    program = os.path.join(bin_dir, "undermoot")
    admin = next((p for p in (os.path.join(bin_dir, "undermoot-admin"),
                              os.path.join(bin_dir, "admin", "undermoot-admin")) if os.path.exists(p)), None)
    if not os.path.exists(program) or admin is None:
        sys.exit("no undermoot and undermoot-admin in %s" % bin_dir)
    return os.path.abspath(program), os.path.abspath(admin)


def build(bin_dir):
    os.makedirs(BUILD, exist_ok=True)
    programs = build_programs(ROOT, BUILD) if bin_dir is None else find_programs(bin_dir)
    compiler = os.environ.get("CC", "cc")
    subprocess.run([compiler, "-O2", "-Wall", "-shared", "-fPIC", "-o", SHIM, os.path.join(BENCH, "lockwait.c"),
                    "-ldl"], check=True)
    subprocess.run([compiler, "-O2", "-Wall", "-o", STANDIN, os.path.join(BENCH, "standin.c")], check=True)
    return programs


class Baseline:
    """An earlier commit's program and undermoot-admin, built in a scratch
    worktree of this checkout that is removed again on leaving; "COMMIT+PATCH"
    with the patch applied first."""

    def __init__(self, given):
        self.commit, _, self.patch = given.partition("+")
        self.label = self.commit + ("+" + os.path.splitext(os.path.basename(self.patch))[0] if self.patch else "")
        self.scratch = tempfile.mkdtemp(prefix="undermoot-baseline-")
        self.tree = os.path.join(self.scratch, "tree")

    def __enter__(self):
        subprocess.run(["git", "-C", ROOT, "worktree", "add", "--detach", self.tree, self.commit], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            if self.patch:
                subprocess.run(["git", "-C", self.tree, "apply", os.path.join(ROOT, self.patch)], check=True)
            return build_programs(self.tree, os.path.join(self.scratch, "build"))
        except BaseException:
            self.__exit__()
            raise

    def __exit__(self, *_):
        subprocess.run(["git", "-C", ROOT, "worktree", "remove", "--force", self.tree], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        shutil.rmtree(self.scratch, ignore_errors=True)
        subprocess.run(["git", "-C", ROOT, "worktree", "prune"], check=False)


def disk_folder():
    folder = tempfile.mkdtemp(prefix="visitors-", dir=BUILD)
    kind = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True, text=True,
                          check=True).stdout.strip()
    if kind in ("tmpfs", "ramfs"):
        shutil.rmtree(folder)
        sys.exit("%s is on %s; the benchmark wants a world on the machine's disk" % (BUILD, kind))
    return folder, kind


def fresh_world(folder):
    with open(os.path.join(folder, "UMOOTX"), "wb") as f:
        f.write(full_world())
    locks = os.path.join(folder, "locks")
    shutil.rmtree(locks, ignore_errors=True)
    os.mkdir(locks)
    return locks


def check_world(admin, folder):
    run = subprocess.run([admin, "check"], cwd=folder, capture_output=True, text=True, timeout=60)
    return run.returncode == 0, (run.stdout + run.stderr).strip()


# --- scripts and the driven visitor ---------------------------------------

Command = collections.namedtuple("Command", "kind answers choice")


def script(seed, visitor, commands):
    """The commands of one visitor: its answers, and for MOVE where in the
    list of tunnels (0 to 1) its choice falls."""
    rng = random.Random("%d/%d" % (seed, visitor))
    out = []
    for c in range(commands):
        kind = rng.choices(KINDS, WEIGHTS)[0]
        choice = 0.0
        if kind == "WRITE":
            count = 7 if rng.random() < 0.2 else rng.randint(1, 3)
            answers = ["WRITE"] + ["V%d C%d LINE %d" % (visitor, c, i) for i in range(count)]
            if count < 7:
                answers.append("END")
        elif kind == "MOVE":
            answers = ["MOVE"]
            choice = rng.random()
        elif kind == "BUILD":
            answers = ["BUILD", "NEW %d %d" % (visitor, c), "V%d" % visitor]
        elif kind == "DIG":
            if rng.random() < 0.1:
                answers = ["DIG", "CAVERN %02d" % rng.randint(1, CAVERNS)]
            else:
                answers = ["DIG", "NOWHERE %d" % rng.randint(1, 1000)]
        else:
            answers = [rng.choice(UNKNOWN)]
        out.append(Command(kind, answers, choice))
    return out


def writer_script(seed, writes):
    rng = random.Random("%d/writer" % seed)
    return [Command("WRITE", ["WRITE"] + ["WRITER %d LINE %d" % (w, i) for i in range(rng.randint(1, 3))] + ["END"],
                    0.0) for w in range(writes)]


class Visitor:
    """One run on pipes, answered prompt by prompt from its script."""

    def __init__(self, program, folder, commands, env, autostart=False):
        self.proc = subprocess.Popen([program], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, bufsize=0)
        self.fd = self.proc.stdout.fileno()
        self.commands = commands
        self.autostart = autostart
        self.next = 0
        self.current = None
        self.pending = []
        self.step = bytearray()
        self.closed = False     # its output has ended
        self.stage = "welcome"  # then "intro", "ready", "running", "leaving", "finished"
        self.sent_ns = 0
        self.last_prompt_ns = 0
        self.latencies = collections.defaultdict(list)

    def send(self, answer):
        self.step.clear()
        self.sent_ns = time.monotonic_ns()
        self.proc.stdin.write(answer.encode("latin-1") + b"\r")

    def begin_next(self):
        if self.next < len(self.commands):
            self.current = self.commands[self.next]
            self.next += 1
            self.pending = list(self.current.answers)
            self.send(self.pending.pop(0))
        else:
            self.current = None
            self.stage = "leaving"
            self.send("OUT")

    def unexpected(self, what):
        return BenchError("visitor pid %d: %s; its output since its last answer:\n%s"
                          % (self.proc.pid, what, bytes(self.step[-1500:]).decode("latin-1")))

    def take(self, chunk, now):
        if not chunk:
            if self.stage != "leaving" or not self.step.endswith(FAREWELL):
                raise self.unexpected("the run ended at stage %s" % self.stage)
            status = self.proc.wait(timeout=30)
            if status != 0:
                raise self.unexpected("the run ended with status %d" % status)
            self.stage = "finished"
            self.closed = True
            return
        self.step += chunk
        if not self.step.endswith(b"? "):
            return
        step = self.step
        if self.stage == "welcome" and step.endswith(INTRODUCTION_PROMPT):
            self.stage = "intro"
            self.send("NO")
        elif step.endswith(COMMAND_PROMPT) and self.stage == "intro":
            self.stage = "ready"
            if self.autostart:
                self.start()
        elif step.endswith(COMMAND_PROMPT) and self.stage == "running":
            # BUILD and DIG may refuse before their questions; a WRITE
            # always takes all its lines.
            if self.current.kind == "WRITE" and self.pending:
                raise self.unexpected("the command prompt in the middle of a WRITE")
            self.latencies[self.current.kind].append(now - self.sent_ns)
            self.last_prompt_ns = now
            self.begin_next()
        elif self.stage == "running" and self.current.kind == "MOVE" and step.endswith(NUMBER_PROMPT):
            count = len(TUNNEL_LINE.findall(step))
            if count < 2:
                raise self.unexpected("WHICH NUMBER without a list")
            self.send(str(1 + int(self.current.choice * count)))
        elif self.stage == "running" and self.pending and (
                self.current.kind == "WRITE" and step.endswith(b"\r\n? ")
                or self.current.kind == "DIG" and step.endswith(DIG_PROMPT)
                or self.current.kind == "BUILD" and step.endswith(NAME_PROMPT)
                or self.current.kind == "BUILD" and step.endswith(CREATOR_PROMPTS)):
            self.send(self.pending.pop(0))
        else:
            raise self.unexpected("unexpected prompt at stage %s" % self.stage)

    def start(self):
        self.stage = "running"
        self.begin_next()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def pump(sources, until, deadline_gap=STALL_SECONDS):
    """Reads every source's output as it comes (epoll) and hands it to the
    source's take(chunk, now) until until() holds."""
    poll = select.epoll()
    by_fd = {}
    for source in (s for s in sources if not s.closed):
        poll.register(source.fd, select.EPOLLIN)
        by_fd[source.fd] = source
    try:
        while not until():
            events = poll.poll(deadline_gap)
            if not events:
                raise BenchError("no output from any run for %d s; the runs still going: %s" % (
                    deadline_gap, ", ".join(str(s.proc.pid) for s in by_fd.values())))
            for fd, _ in events:
                chunk = os.read(fd, 65536)
                source = by_fd[fd]
                source.take(chunk, time.monotonic_ns())
                if not chunk:
                    poll.unregister(fd)
                    del by_fd[fd]
    finally:
        poll.close()


def driver(conn, program, folder, locks, numbers, commands, seed, shim):
    """One driver process: its visitors to their first prompt, then, on the
    word from the parent, through their scripts."""
    visitors = []
    try:
        for number in numbers:
            env = dict(os.environ)
            if shim:
                env["LD_PRELOAD"] = SHIM
                env["UNDERMOOT_LOCK_TIMES"] = os.path.join(locks, "%d" % number)
            visitors.append(Visitor(program, folder, script(seed, number, commands), env))
        pump(visitors, lambda: all(v.stage == "ready" for v in visitors))
        conn.send("ready")
        conn.recv()
        for v in visitors:
            v.start()
        pump(visitors, lambda: all(v.stage == "finished" for v in visitors))
        latencies = collections.defaultdict(list)
        for v in visitors:
            for kind, values in v.latencies.items():
                latencies[kind] += values
        conn.send(("done", dict(latencies), max(v.last_prompt_ns for v in visitors)))
    except BaseException as error:
        conn.send(("error", str(error)))
    finally:
        for v in visitors:
            v.kill()


def run_visitors(program, folder, locks, n, commands, seed, shim):
    """One run of n visitors; gives commands per second, latencies by kind
    (ns) and the start and end of the timed part."""
    cores = len(os.sched_getaffinity(0))
    drivers = max(1, min(n, cores // 2))
    context = multiprocessing.get_context("fork")
    pipes, processes = [], []
    try:
        for d in range(drivers):
            mine, theirs = context.Pipe()
            process = context.Process(target=driver, args=(theirs, program, folder, locks,
                                                           range(d, n, drivers), commands, seed, shim))
            process.start()
            pipes.append(mine)
            processes.append(process)
        for pipe in pipes:
            word = pipe.recv()
            if word != "ready":
                raise BenchError(word[1])
        start = time.monotonic_ns()
        for pipe in pipes:
            pipe.send("go")
        latencies = collections.defaultdict(list)
        end = start
        for pipe in pipes:
            result = pipe.recv()
            if result[0] != "done":
                raise BenchError(result[1])
            for kind, values in result[1].items():
                latencies[kind] += values
            end = max(end, result[2])
    finally:
        for process in processes:
            process.join(timeout=60)
            if process.is_alive():
                process.kill()
    total = sum(len(v) for v in latencies.values())
    if total != n * commands:
        raise BenchError("%d commands timed of %d" % (total, n * commands))
    return total / ((end - start) / 1e9), latencies, start, end


# --- lock records -----------------------------------------------------------

def read_records(path):
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    return list(RECORD.iter_unpack(data[:len(data) - len(data) % RECORD.size]))


def call_label(call, l_start, l_len):
    interface, kind = INTERFACES.get(call // 16, "?"), call % 16
    if interface == "flock":
        return "flock %s" % ("LOCK_EX" if kind == EXCLUSIVE else "LOCK_SH")
    return "%s %s @%d+%d" % (interface, "F_WRLCK" if kind == EXCLUSIVE else "F_RDLCK", l_start, l_len)


def lock_figures(paths, start, end):
    """Waits by call, and waits, holds and lock calls by section (ns, and
    counts), as the docstring of this file describes them."""
    calls = collections.defaultdict(list)
    waits = {"exclusive": [], "shared": []}
    holds = {"exclusive": [], "shared": []}
    counts = {"exclusive": [], "shared": []}
    for path in paths:
        section, world, made = [], None, 0  # its acquisitions so far; that of the world; its calls
        for record in read_records(path):
            begun, wait, l_start, l_len, call, _ = record
            whole_file = call // 16 in FLOCK
            made += 1
            if call % 16 != UNLOCK:
                section.append(record)
                if (whole_file or l_start == WORLD_BYTE) and call // 16 != QUESTION:
                    world = record
                if call // 16 in BLOCKING and start <= begun <= end:
                    calls[call_label(call, l_start, l_len)].append(wait)
            elif whole_file or l_start == WORLD_BYTE:
                if world is not None and start <= section[0][0] <= end:
                    kind = "exclusive" if world[4] % 16 == EXCLUSIVE else "shared"
                    waits[kind].append(sum(r[1] for r in section))
                    holds[kind].append(begun - (world[0] + world[1]))
                    counts[kind].append(made)
                section, world, made = [], None, 0
    return calls, waits, holds, counts


# --- figures ------------------------------------------------------------------

def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, min(len(ordered) - 1, math.ceil(p * len(ordered)) - 1))]


def summary(values_ns):
    """p50, p99 and max in ms, and the count."""
    if not values_ns:
        return None
    return (percentile(values_ns, 0.5) / 1e6, percentile(values_ns, 0.99) / 1e6, max(values_ns) / 1e6,
            len(values_ns))


def median_summary(summaries):
    present = [s for s in summaries if s is not None]
    if not present:
        return None
    return tuple(statistics.median(s[i] for s in present) for i in range(4))


def summary_text(s):
    if s is None:
        return "%10s %10s %10s %8s" % ("-", "-", "-", 0)
    return "%10.3f %10.3f %10.3f %8d" % (s[0], s[1], s[2], s[3])


def print_table(title, rows):
    print("  %-34s %10s %10s %10s %8s" % (title, "p50", "p99", "max", "count"))
    for label, s in rows:
        print("    %-32s %s" % (label, summary_text(s)))


# --- scenarios ----------------------------------------------------------------

def in_turn(builds, r):
    """The builds in the order of run r: each goes first in every other run."""
    return builds[r % len(builds):] + builds[:r % len(builds)]


def visitors_scenario(args, builds, folder, fs):
    cores = len(os.sched_getaffinity(0))
    print("Visitors at once on a full world of %d caverns (%s, %d cores), %d commands each, "
          "seed %d, median of %d runs" % (CAVERNS, fs, cores, args.commands, args.seed, args.runs))
    table = []
    for n in args.visitors:
        runs = {label: collections.defaultdict(list) for label, _, _ in builds}
        ceilings = []
        for r in range(args.runs):
            for label, program, admin in in_turn(builds, r):
                figures = runs[label]
                locks = fresh_world(folder)
                rate, latencies, start, end = run_visitors(program, folder, locks, n, args.commands, args.seed,
                                                           True)
                clean, report = check_world(admin, folder)
                figures["checks"].append(clean)
                if not clean:
                    print("  %s, run %d: undermoot-admin check found problems:\n%s" % (label, r + 1, report))
                paths = [os.path.join(locks, name) for name in os.listdir(locks)]
                calls, waits, holds, counts = lock_figures(paths, start, end)
                figures["rates"].append(rate)
                figures["latency"].append({k: summary(v) for k, v in latencies.items()})
                figures["calls"].append({k: summary(v) for k, v in calls.items()})
                figures["waits"].append({k: summary(v) for k, v in waits.items()})
                figures["holds"].append({k: summary(v) for k, v in holds.items()})
                figures["counts"].append({k: statistics.mean(v) if v else None for k, v in counts.items()})
            fresh_world(folder)
            ceiling, _, _, _ = run_visitors(STANDIN, folder, locks, n, args.commands, args.seed, False)
            ceilings.append(ceiling)
        ceiling = statistics.median(ceilings)

        row = {"n": n}
        for label, _, _ in builds:
            figures = runs[label]

            def merged(key, name):
                return median_summary([run.get(name) for run in figures[key]])

            rate = statistics.median(figures["rates"])
            print()
            print("%s, %d visitor%s: %.0f commands per second (runs: %s); driver's ceiling %.0f; "
                  "check clean in %d of %d" % (label, n, "" if n == 1 else "s", rate,
                                               ", ".join("%.0f" % x for x in figures["rates"]), ceiling,
                                               sum(figures["checks"]), len(figures["checks"])))
            print_table("latency per command, ms", [(k, merged("latency", k)) for k in KINDS])
            print_table("lock wait per section, ms", [(k, merged("waits", k)) for k in ("exclusive", "shared")])
            labels = sorted({k for run in figures["calls"] for k in run})
            print_table("lock wait per call, ms", [(k, merged("calls", k)) for k in labels])
            print_table("lock hold per section, ms", [(k, merged("holds", k)) for k in ("exclusive", "shared")])
            mean_calls = {k: statistics.median(c[k] for c in figures["counts"] if c.get(k) is not None)
                          if any(c.get(k) is not None for c in figures["counts"]) else None
                          for k in ("exclusive", "shared")}
            print("  lock calls per section (mean): %s" % ", ".join(
                "%s %s" % (k, "-" if v is None else "%.2f" % v) for k, v in mean_calls.items()))
            row[label] = (rate, merged("latency", "WRITE"), merged("latency", "MOVE"), merged("waits", "exclusive"),
                          merged("waits", "shared"), sum(figures["checks"]), len(figures["checks"]), mean_calls)
        row["ceiling"] = ceiling
        table.append(row)

    def pair(s):
        return "-" if s is None else "%.2f/%.2f" % (s[0], s[1])

    def triple(s):
        return "-" if s is None else "%.2f/%.2f/%.1f" % (s[0], s[1], s[2])

    print()
    print("Summary (ms; medians of %d runs)" % args.runs)
    for label, _, _ in builds:
        print()
        print(label)
        print("%5s %9s %9s %15s %15s %23s %23s %11s %6s" % (
            "N", "cmd/s", "ceiling", "WRITE p50/p99", "MOVE p50/p99", "excl wait p50/p99/max",
            "shared wait p50/p99/max", "calls ex/sh", "check"))
        for row in table:
            rate, write, move, exclusive, shared, clean, count, mean_calls = row[label]
            calls = "/".join("-" if mean_calls[k] is None else "%.2f" % mean_calls[k] for k in ("exclusive", "shared"))
            print("%5d %9.0f %9.0f %15s %15s %23s %23s %11s %3d/%d" % (
                row["n"], rate, row["ceiling"], pair(write), pair(move), triple(exclusive), triple(shared), calls,
                clean, count))
        peak = max(row[label][0] for row in table)
        print("commands per second at N = %d: %.2f x the peak" % (table[-1]["n"], table[-1][label][0] / peak))
    this = builds[-1][0]
    for base, _, _ in builds[:-1]:
        print()
        print("Side by side, commands per second and WRITE/MOVE p99 (ms)")
        print("%5s %18s %12s %7s %23s %17s" % ("N", base, this, "ratio", base + " W/M p99", this + " W/M p99"))
        for row in table:
            def p99s(s):
                return "-" if s[1] is None or s[2] is None else "%.2f/%.2f" % (s[1][1], s[2][1])
            print("%5d %18.0f %12.0f %7.2f %23s %17s" % (row["n"], row[base][0], row[this][0],
                                                        row[this][0] / row[base][0], p99s(row[base]),
                                                        p99s(row[this])))


class Mover:
    """A run given all its answers at once; its output is only counted."""

    def __init__(self, program, folder, answers, env=None):
        self.proc = subprocess.Popen([program], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, bufsize=0, env=env)
        self.fd = self.proc.stdout.fileno()
        self.bytes = 0
        self.tail = b""
        self.end_ns = None
        self.closed = False
        self.feeder = threading.Thread(target=self.feed, args=(answers,), daemon=True)
        self.feeder.start()

    def feed(self, answers):
        try:
            self.proc.stdin.write(answers)
            self.proc.stdin.close()
        except BrokenPipeError:
            pass

    def take(self, chunk, now):
        if not chunk:
            self.end_ns = now
            self.closed = True
            status = self.proc.wait(timeout=30)
            if status != 0 or not self.tail.endswith(FAREWELL):
                raise BenchError("mover pid %d ended with status %d after:\n%s"
                                 % (self.proc.pid, status, self.tail.decode("latin-1")))
            return
        self.bytes += len(chunk)
        self.tail = (self.tail + chunk)[-300:]

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def run_movers(program, folder, locks, count, moves, writes, seed):
    rng = random.Random("%d/movers" % seed)
    runs = []
    try:
        start = time.monotonic_ns()
        for _ in range(count):
            answers = b"NO\r" + b"".join(rng.choices((b"MOVE\r1\r", b"MOVE\r2\r"), k=moves)) + b"OUT\r"
            runs.append(Mover(program, folder, answers))
        # The writer comes in once every mover is well under way.
        pump(runs, lambda: all(m.bytes > 65536 or m.end_ns is not None for m in runs))
        env = dict(os.environ, LD_PRELOAD=SHIM, UNDERMOOT_LOCK_TIMES=os.path.join(locks, "writer"))
        writer = Visitor(program, folder, writer_script(seed, writes), env, autostart=True)
        runs.append(writer)
        writer_start = time.monotonic_ns()
        pump(runs, lambda: writer.stage == "finished" and all(m.end_ns is not None for m in runs[:-1]))
        writer_end = writer.last_prompt_ns
        end = max(m.end_ns for m in runs[:-1])
    finally:
        for r in runs:
            r.kill()
    calls, waits, _, _ = lock_figures([os.path.join(locks, "writer")], writer_start, writer_end)
    return {
        "moves per second": count * moves / ((end - start) / 1e9),
        "exclusive": summary(waits["exclusive"]),
        "shared": summary(waits["shared"]),
        "WRITE": summary(writer.latencies["WRITE"]),
        "writer seconds": (writer_end - writer_start) / 1e9,
        "movers seconds": (end - start) / 1e9,
    }


def movers_scenario(args, builds, folder, fs):
    cores = len(os.sched_getaffinity(0))
    print("Greedy movers and one writer on a full world of %d caverns (%s, %d cores): %d MOVEs per mover, "
          "%d WRITEs, median of %d runs" % (CAVERNS, fs, cores, args.moves, args.writes, args.runs))
    for count in args.movers:
        results = {label: [] for label, _, _ in builds}
        print()
        print("%d movers:" % count)
        for r in range(args.runs):
            for label, program, admin in in_turn(builds, r):
                locks = fresh_world(folder)
                result = run_movers(program, folder, locks, count, args.moves, args.writes, args.seed)
                clean, report = check_world(admin, folder)
                result["clean"] = clean
                results[label].append(result)
                s = result["exclusive"]
                print("  %s, run %d: writer's exclusive wait p50 %.3f p99 %.3f max %.3f ms (%d); WRITE max %.3f ms; "
                      "writer %.2f s; movers %.0f moves/s over %.1f s; check %s" % (
                          label, r + 1, s[0], s[1], s[2], s[3], result["WRITE"][2], result["writer seconds"],
                          result["moves per second"], result["movers seconds"], "clean" if clean else "NOT CLEAN"))
                if not clean:
                    print(report)
        for label, _, _ in builds:
            mine = results[label]
            print("  %s, median: writer's exclusive wait p50 %.3f p99 %.3f max %.3f ms; longest in any run %.3f ms; "
                  "movers %.0f moves/s; check clean in %d of %d" % (
                      label, *median_summary([x["exclusive"] for x in mine])[:3],
                      max(x["exclusive"][2] for x in mine),
                      statistics.median(x["moves per second"] for x in mine),
                      sum(x["clean"] for x in mine), len(mine)))
            print_table("writer, ms", [("exclusive lock wait", median_summary([x["exclusive"] for x in mine])),
                                       ("shared lock wait", median_summary([x["shared"] for x in mine])),
                                       ("WRITE latency", median_summary([x["WRITE"] for x in mine]))])


def holds_scenario(args, builds, folder, fs):
    print("A lone visitor's WRITEs on a full wall (%s): %d WRITEs of one line per run, median of %d runs"
          % (fs, args.writes, args.runs))
    print("  %-28s %6s %24s %24s" % ("build", "cavern", "exclusive hold p50/p99 ms", "exclusive wait p50/p99 ms"))
    for cavern in args.hold_caverns:
        walk = b"".join(b"MOVE\r1\r" for _ in range(cavern - 1))
        writes = b"".join(b"WRITE\rHOLD LINE %d\rEND\r" % w for w in range(args.writes))
        answers = b"NO\r" + walk + writes + b"OUT\r"
        results = {label: [] for label, _, _ in builds}
        for r in range(args.runs):
            for label, program, admin in in_turn(builds, r):
                locks = fresh_world(folder)
                times = os.path.join(locks, "writer")
                env = dict(os.environ, LD_PRELOAD=SHIM, UNDERMOOT_LOCK_TIMES=times)
                run = Mover(program, folder, answers, env)
                pump([run], lambda: run.closed)
                _, waits, holds, _ = lock_figures([times], 0, time.monotonic_ns())
                clean, report = check_world(admin, folder)
                if not clean:
                    raise BenchError("%s: check found problems:\n%s" % (label, report))
                results[label].append((summary(holds["exclusive"]), summary(waits["exclusive"])))
        for label, _, _ in builds:
            hold = median_summary([h for h, _ in results[label]])
            wait = median_summary([w for _, w in results[label]])
            print("  %-28s %6d %24s %24s" % (label, cavern, "%.3f/%.3f" % hold[:2], "%.3f/%.3f" % wait[:2]))


def numbers(text):
    return [int(x) for x in text.split(",") if x]


def main():
    parser = argparse.ArgumentParser(description="Many visitors at once on one world (see the docstring).")
    parser.add_argument("--scenario", choices=("visitors", "movers", "holds"), default="visitors")
    parser.add_argument("--visitors", type=numbers, default=[1, 4, 16, 64, 256], help="N list, e.g. 1,4,16")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--commands", type=int, default=500, help="commands per visitor")
    parser.add_argument("--seed", type=int, default=1, help="the seed of every script")
    parser.add_argument("--movers", type=numbers, default=[20, 40], help="mover counts, e.g. 20,40")
    parser.add_argument("--moves", type=int, default=200000, help="MOVEs per mover")
    parser.add_argument("--writes", type=int, default=50, help="the writer's WRITEs")
    parser.add_argument("--hold-caverns", type=numbers, default=[13, 12], help="caverns of the holds scenario")
    parser.add_argument("--bin", help="folder with undermoot and undermoot-admin (default: build them)")
    parser.add_argument("--baseline", metavar="COMMIT[+PATCH]", action="append", default=[],
                        help="also build COMMIT (with PATCH applied) and run it beside, in turn; repeatable")
    args = parser.parse_args()

    # 256 visitors on pipes need more descriptors than the usual soft limit.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    program, admin = build(args.bin)
    with contextlib.ExitStack() as stack:
        builds = []
        for given in args.baseline:
            baseline = Baseline(given)
            builds.append((baseline.label,) + stack.enter_context(baseline))
        builds.append(("this", program, admin))
        folder, fs = disk_folder()
        stack.callback(shutil.rmtree, folder, ignore_errors=True)
        scenario = {"visitors": visitors_scenario, "movers": movers_scenario, "holds": holds_scenario}[args.scenario]
        try:
            scenario(args, builds, folder, fs)
        except BenchError as error:
            sys.exit("benchmark stopped: %s" % error)


if __name__ == "__main__":
    main()
