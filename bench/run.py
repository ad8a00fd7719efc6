#!/usr/bin/env python3
"""The benchmark: a long scripted visit over a full 50-cavern world, piped in.

    python3 bench/run.py            (from the top of the repository)

It builds the program (Release, in build-bench/) and a C++ program that does
nothing, makes a world of 50 caverns (each with two tunnels and a full wall),
and runs the same scripted visit at 20,000 commands and cut to 200. For
both it prints the whole-process time per command, the system calls by kind
per answer waited for (strace -c -f), the preads of one DIG search and the
peak memory beside the do-nothing program, and checks that the program
makes no more calls than its work needs and that its memory does not grow
with the visit:

- at most one write system call per wait for an answer (piped output is
  sent once, just before the program waits);
- the answers are read in blocks, not byte by byte;
- at most one pread per readCavern, readTunnels or readName (fewer where a
  read needs no file call);
- at most one pwrite per writeCavern, after at most one fallocate of its
  range;
- at most one pread per slot a DIG search looks at;
- peak memory at 20,000 commands at most 5% above that at 200 (a page more
  or less is noise), and within 1 MiB of the do-nothing C++ program (which
  loads the C++ runtime, as the program does; the same program without it
  is shown too).

It needs cmake, a C++ compiler, strace and /usr/bin/time. It is not part of
the test suite."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build-bench")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from undermoot import put_cavern  # noqa: E402

CAVERNS = 50
PWRITES_PER_CAVERN = 1  # the cavern's bytes in one write
MEMORY_GROWTH = 0.05  # of the peak at 200 commands, allowed at 20,000
WALL_LINE = "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG, THEN RESTS."[:56]


def build():
    subprocess.run(["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j", "8", "--target", "undermoot"], check=True,
                   stdout=subprocess.DEVNULL)
    # The do-nothing program loads the C++ runtime as every C++ program that
    # uses its library does; the linker would drop it from one that uses
    # nothing. The bare one, without it, is shown beside it.
    compiler = os.environ.get("CXX", "c++")
    source = os.path.join(ROOT, "bench", "nothing.cpp")
    nothing = os.path.join(BUILD, "nothing")
    bare = os.path.join(BUILD, "nothing-bare")
    subprocess.run([compiler, "-O2", "-std=c++20", "-o", nothing, source, "-Wl,--no-as-needed", "-lstdc++"],
                   check=True)
    subprocess.run([compiler, "-O2", "-std=c++20", "-o", bare, source], check=True)
    return os.path.join(BUILD, "undermoot"), nothing, bare


def full_world():
    """Cavern k leads to k + 1 and to k - 1 (around the ring); every wall is full."""
    image = bytearray()
    for k in range(1, CAVERNS + 1):
        put_cavern(image, k, name="CAVERN %02d" % k, tunnels=[k % CAVERNS + 1, (k - 2) % CAVERNS + 1],
                   creator="BENCH", wall=[WALL_LINE] * 7)
    return bytes(image)


class Script:
    """The answers of a visit and what the program must do for them.

    One round is five commands: MOVE (two tunnels listed, slot 1 chosen),
    WRITE (one line, then END; the full wall scrolls), DIG to a name no
    cavern bears (all 50 slots searched), BUILD (no rock left above) and a
    word that is no command."""

    def __init__(self, commands):
        self.answers = ["NO"]
        self.commands = 0
        self.file_reads = 1  # the first view
        self.cavern_writes = 0
        current = 1
        while self.commands + 5 <= commands:
            current = current % CAVERNS + 1
            self.answers += ["MOVE", "1", "WRITE", "GRAFFITI", "END", "DIG", "NOWHERE", "BUILD", "HELLO"]
            self.file_reads += 2 + 1         # MOVE: two names, then the view
            self.file_reads += 1             # WRITE: the cavern as it is now, under the lock
            self.file_reads += 1 + CAVERNS   # DIG: the same, then every slot searched
            self.file_reads += CAVERNS - current  # BUILD: the slots above
            self.cavern_writes += 1          # WRITE
            self.commands += 5
        self.answers.append("OUT")
        self.commands += 1
        self.input = ("\r".join(self.answers) + "\r").encode()


def visit(binary, folder, answers, wrapper=()):
    start = time.perf_counter()
    run = subprocess.run(list(wrapper) + [binary], input=answers, cwd=folder, capture_output=True, timeout=600)
    elapsed = time.perf_counter() - start
    if run.returncode != 0 or b"SHOW THEM AROUND!" not in run.stdout:
        sys.exit("the visit did not end by OUT:\n" + run.stdout[-2000:].decode("latin-1") + run.stderr.decode())
    return run, elapsed


def syscalls(binary, folder, answers):
    """System call counts by name, as strace -c -f gives them."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        visit(binary, folder, answers, ["strace", "-c", "-f", "-o", out.name])
        counts = {}
        for line in out.read().splitlines():
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and re.fullmatch(r"[\d.]+", fields[0]) and fields[-1] != "total":
                counts[fields[-1]] = int(fields[3])
        return counts


def peak_kib(program, folder, answers):
    """Peak resident size, with address space randomisation off: where the
    libraries land otherwise moves the pages touched by up to about 100 KiB
    from one run to the next."""
    fresh_world(folder)
    with tempfile.NamedTemporaryFile("r", suffix=".time") as out:
        subprocess.run(["setarch", "-R", "/usr/bin/time", "-f", "%M", "-o", out.name, program], input=answers,
                       cwd=folder, capture_output=True, timeout=600, check=True)
        return int(out.read().split()[-1])


def data_file_preads(binary, folder, answers):
    """The preads on the data file alone; the loader preads the libraries."""
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as out:
        visit(binary, folder, answers, ["strace", "-f", "-qq", "-s", "0", "-e", "trace=openat,pread64",
                                        "-o", out.name])
        fd = None
        count = 0
        for line in out.read().splitlines():
            if '"UMOOTX"' in line:
                fd = line.rsplit("=", 1)[1].split()[0]
            elif fd is not None and re.search(r"pread64\(%s," % fd, line):
                count += 1
        return count


def fresh_world(folder):
    with open(os.path.join(folder, "UMOOTX"), "wb") as f:
        f.write(full_world())


def main():
    binary, nothing, bare = build()
    folder = tempfile.mkdtemp(prefix="undermoot-bench-")
    results = []
    misses = []
    try:
        fresh_world(folder)
        base = data_file_preads(binary, folder, b"NO\rOUT\r")
        fresh_world(folder)
        dig = data_file_preads(binary, folder, b"NO\rDIG\rNOWHERE\rOUT\r")
        # Besides the search, DIG reads the current cavern once, under its
        # lock, as the file holds it then.
        dig_reads = dig - base - 1
        baseline_kib = peak_kib(nothing, folder, b"")
        bare_kib = peak_kib(bare, folder, b"")

        for commands in (20000, 200):
            script = Script(commands)
            fresh_world(folder)
            _, elapsed = visit(binary, folder, script.input)
            fresh_world(folder)
            counts = syscalls(binary, folder, script.input)
            fresh_world(folder)
            counts["pread64 (data file)"] = data_file_preads(binary, folder, script.input)
            peak = peak_kib(binary, folder, script.input)
            results.append((script, elapsed, counts, peak))

        print("Benchmark: scripted visits over a full world of %d caverns, piped in" % CAVERNS)
        print()
        for script, elapsed, counts, peak in results:
            waits = len(script.answers)
            print("%d commands, %d answers waited for, %d bytes of answers" %
                  (script.commands, waits, len(script.input)))
            print("  time per command:          %.1f us (whole process, %.3f s)" %
                  (elapsed / script.commands * 1e6, elapsed))
            print("  system calls per answer waited for (strace -c -f; the data file's preads apart):")
            for name, calls in sorted(counts.items(), key=lambda item: -item[1]):
                print("    %-18s %10.4f   (%d)" % (name, calls / waits, calls))
            writes = counts.get("write", 0)
            reads = counts.get("read", 0)
            preads = counts["pread64 (data file)"]
            pwrites = counts.get("pwrite64", 0)
            print("  preads per reader call:    %.4f (%d preads, %d calls made)" %
                  (preads / script.file_reads, preads, script.file_reads))
            fallocates = counts.get("fallocate", 0)
            print("  pwrites per writeCavern:   %.4f (%d pwrites, %d writeCavern)" %
                  (pwrites / max(script.cavern_writes, 1), pwrites, script.cavern_writes))
            print("  fallocates per writeCavern: %.4f (%d fallocates)" %
                  (fallocates / max(script.cavern_writes, 1), fallocates))
            print("  answer bytes per read:     %.1f (%d reads)" % (len(script.input) / max(reads, 1), reads))
            print("  peak memory:               %d KiB (do-nothing C++ program: %d KiB, %+d KiB;"
                  " without the C++ runtime: %d KiB)" % (peak, baseline_kib, peak - baseline_kib, bare_kib))
            print()
            # The output of the last answer's wait and the farewell: one more write.
            if writes > waits + 1:
                misses.append("%d commands: %d writes for %d answers waited for" % (script.commands, writes, waits))
            # Besides the reads of the answers, the loader reads the libraries.
            if reads > len(script.input) // 4096 + 16:
                misses.append("%d commands: %d reads for %d bytes of answers" %
                              (script.commands, reads, len(script.input)))
            if preads > script.file_reads:
                misses.append("%d commands: %d preads for %d reader calls" %
                              (script.commands, preads, script.file_reads))
            if pwrites > PWRITES_PER_CAVERN * script.cavern_writes:
                misses.append("%d commands: %d pwrites for %d writeCavern" %
                              (script.commands, pwrites, script.cavern_writes))
            if fallocates > script.cavern_writes:
                misses.append("%d commands: %d fallocates for %d writeCavern" %
                              (script.commands, fallocates, script.cavern_writes))
            if peak - baseline_kib > 1024:
                misses.append("%d commands: peak memory %d KiB over the do-nothing program" %
                              (script.commands, peak - baseline_kib))
        print("preads per DIG search of all %d slots: %d (and one read of the current cavern before it)" %
          (CAVERNS, dig_reads))
        if dig_reads > CAVERNS:
            misses.append("a DIG search of %d slots made %d preads" % (CAVERNS, dig_reads))
        long_peak, short_peak = results[0][3], results[1][3]
        print("peak memory, 20,000 against 200 commands: %+d KiB" % (long_peak - short_peak))
        if long_peak > short_peak * (1 + MEMORY_GROWTH):
            misses.append("peak memory grows with the visit: %d KiB against %d KiB" % (long_peak, short_peak))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print()
    if misses:
        print("TARGETS MISSED:")
        for miss in misses:
            print("  " + miss)
        sys.exit(1)
    print("All targets met.")


if __name__ == "__main__":
    main()
