"""Every state a power cut (or a kill inside a write) could leave, for each
kind of change, in caverns that cross a 4 KiB page boundary of the file and
in caverns that cross none.

Each change is made once on a real run under strace (crash_states.record);
from its writes and flushes every crash state is built (every prefix of its
writes, the pages written since the last flush each in any version it held;
see crash_states). On each state the operator's check, mend and check run:
the last check must find the world sound, and nothing that the worlds
before and after the change both hold may be lost: a name or creator that
both hold stays; the tunnels and the wall lines that both hold in the same
order stay in that order, each at its place in one of them. A BUILD, a DIG
and a vacate must come out as the world before or after. A restore is run
again instead, and must give its source.

Some caverns for reference (where the boundary falls; see also the manual):
cavern 5 between tunnels 3 and 4, 11 between wall lines 2 and 3, 13 between
wall lines 4 and 5, 18 between the name and tunnel 1, 24 between tunnel 6
and the creator, 35 between tunnels 1 and 2, 50 between the name and tunnel
1; caverns 2 and 4 cross none.

The counts of states per change go to standard error: old, new, mended to
old, mended to new, other (a state neither world, which mend left as
neither: parts of a WRITE or an erase, a cut or a mend)."""

import collections
import concurrent.futures
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import crash_states
import kill_points
from crash_states import full_wall, items_of, lost_items, visit, world
from undermoot import BINARY, CAVERN, RECORD

if not kill_points.have_strace():
    print("skipped: strace is not installed")
    sys.exit(77)
ADMIN = os.environ.get("UNDERMOOT_ADMIN", "")
# Crash states are written where a flush costs nothing.
SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None
WORKERS = min(8, os.cpu_count() or 2)


def torn(image, number, slots):
    """`image` with cavern `number`'s tunnel items as given, as a torn
    change left them."""
    image = bytearray(image)
    padded = list(slots) + [0] * (6 - len(slots))
    for i, value in enumerate(padded):
        at = (number - 1) * CAVERN + (1 + i) * RECORD
        image[at:at + 4] = struct.pack("<f", value)
    return bytes(image)


Case = collections.namedtuple("Case", "command what kind before argv keys source", defaults=(None, None))


def write_cases():
    thirteen = world(13, walls={13: ["A1", "A2", "A3"]})
    full13 = world(13, walls={13: full_wall(13)})
    full11 = world(11, walls={11: full_wall(11)})
    full24 = world(24, walls={24: full_wall(24)})
    full4 = world(4, walls={4: full_wall(4)})
    five13 = world(13, walls={13: full_wall(13)[:5]})
    return [
        Case("WRITE", "into empty lines of 13", "items", thirteen, [BINARY],
             visit(thirteen, 13, "WRITE", "N1", "N2", "N3", "N4", "END")),
        Case("WRITE", "into empty lines of 4", "items", world(4), [BINARY],
             visit(world(4), 4, "WRITE", "N1", "N2", "END")),
        Case("WRITE", "scrolling the full wall of 13", "items", full13, [BINARY],
             visit(full13, 13, "WRITE", "N1", "END")),
        Case("WRITE", "scrolling the full wall of 11 by three", "items", full11, [BINARY],
             visit(full11, 11, "WRITE", "N1", "N2", "N3", "END")),
        Case("WRITE", "scrolling the full wall of 24", "items", full24, [BINARY],
             visit(full24, 24, "WRITE", "N1", "END")),
        Case("WRITE", "scrolling the full wall of 4", "items", full4, [BINARY],
             visit(full4, 4, "WRITE", "N1", "N2", "END")),
        Case("WRITE", "filling then scrolling the wall of 13", "items", five13, [BINARY],
             visit(five13, 13, "WRITE", "N1", "N2", "N3", "N4", "END")),
    ]


def build_cases():
    return [Case("BUILD", "into %d" % n, "whole", world(n - 1), [BINARY],
                 visit(world(n - 1), n - 1, "BUILD", "NEW %d" % n, "ME"))
            for n in (4, 11, 13, 18, 24, 35, 50)]


def dig_cases():
    fifty = world(50)
    return [
        Case("DIG", "from 13 to 35", "whole", fifty, [BINARY], visit(fifty, 13, "DIG", "C35")),
        Case("DIG", "from 18 to 50", "whole", fifty, [BINARY], visit(fifty, 18, "DIG", "C50")),
        Case("DIG", "from 2 to 4", "whole", fifty, [BINARY], visit(fifty, 2, "DIG", "C4")),
    ]


def erase_cases():
    walls = {n: full_wall(n) for n in (4, 11, 13, 24)}
    image = world(24, walls=walls)
    return [
        Case("erase", "line 2 of 13", "items", image, [ADMIN, "erase", "13", "2"]),
        Case("erase", "line 1 of 11", "items", image, [ADMIN, "erase", "11", "1"]),
        Case("erase", "line 3 of 4", "items", image, [ADMIN, "erase", "4", "3"]),
        Case("erase", "the name of 18", "items", image, [ADMIN, "erase", "18", "name"]),
        Case("erase", "the creator of 24", "items", image, [ADMIN, "erase", "24", "creator"]),
    ]


def cut_cases():
    # 35: [34, 36, 30, 31, 32]; 5: [4, 6, 10, 12]; 24: [23, 25, 20].
    image = world(40, extra=[(35, 30), (35, 31), (35, 32), (5, 10), (5, 12), (24, 20)])
    return [
        Case("cut", "tunnel 1 of 35", "items", image, [ADMIN, "cut", "35", "1"]),
        Case("cut", "tunnel 2 of 5", "items", image, [ADMIN, "cut", "5", "2"]),
        Case("cut", "tunnel 1 of 24", "items", image, [ADMIN, "cut", "24", "1"]),
        Case("cut", "tunnel 2 of 4", "items", world(40, extra=[(4, 9)]), [ADMIN, "cut", "4", "2"]),
    ]


def vacate_cases():
    # 35 is the top: [34, 30, 5, 33]; 5: [4, 6, 35, 20], whose cut moves
    # tunnel 4 below its boundary.
    top35 = world(35, extra=[(35, 30), (5, 35), (33, 35), (5, 20)], walls={35: full_wall(35)})
    return [
        Case("vacate", "35", "whole", top35, [ADMIN, "vacate", "35"]),
        Case("vacate", "18", "whole", world(18, extra=[(18, 3)]), [ADMIN, "vacate", "18"]),
        Case("vacate", "50", "whole", world(50, extra=[(50, 5)]), [ADMIN, "vacate", "50"]),
        Case("vacate", "4", "whole", world(4, extra=[(4, 2)]), [ADMIN, "vacate", "4"]),
    ]


def mend_cases():
    cut5 = world(40, extra=[(5, 10), (5, 12)])  # 5: [4, 6, 10, 12]
    top35 = world(35, extra=[(35, 30), (5, 35), (33, 35), (5, 20)], walls={35: full_wall(35)})
    vacated = bytearray(top35)
    vacated[34 * CAVERN:34 * CAVERN + 256] = b"\0" * 256  # 35's lower page zeroed
    built = bytearray(world(17))
    built.extend(b"\0" * (17 * CAVERN - len(built)))
    built.extend(b"\x05\x00NEW18")  # 18's name, on the page below its boundary
    fifty = world(50)
    return [
        # "cut 5 2" torn: 5's lower page new ([4, 10, 12]), its upper page
        # old ([12]), cavern 6's tunnel back kept.
        Case("mend", "a torn cut in 5", "items", torn(cut5, 5, [4, 10, 12, 12]), [ADMIN, "mend"]),
        Case("mend", "a torn vacate of 35", "items", bytes(vacated), [ADMIN, "mend"]),
        Case("mend", "a torn BUILD into 18", "items", bytes(built), [ADMIN, "mend"]),
        # A DIG from 13 to 35 that stopped after 13 was written.
        Case("mend", "a DIG stopped between 13 and 35", "items", torn(fifty, 13, [12, 14, 35]), [ADMIN, "mend"]),
    ]


def host_cases():
    """The operator's own texts: a line, a name, one cavern's texts put back."""
    full13 = world(13, walls={13: full_wall(13)})
    scrolled = world(13, walls={13: full_wall(13)[2:] + ["V1", "V2"]})
    return [
        Case("host", "write on the full wall of 13", "items", full13, [ADMIN, "write", "13", "HOST", "LINE"]),
        Case("host", "name of 18", "items", world(18), [ADMIN, "name", "18", "NEW", "NAME"]),
        # The wall had scrolled twice since the copy: its lines go back
        # down across the boundary.
        Case("host", "restore --cavern 13", "items", scrolled, [ADMIN, "restore", "--cavern", "13", "SOURCE"],
             source=full13),
    ]


def restore_cases():
    live = world(50, walls={n: full_wall(n) for n in range(1, 51, 3)})
    copy = world(35, walls={n: ["OLD %d" % n] for n in range(1, 36)})
    return [Case("restore", "35 caverns over 50", "restore", live, None, None, copy)]


def admin(*args, cwd):
    return subprocess.run([ADMIN, *args], cwd=cwd, capture_output=True, timeout=30)


def scratch_world(image):
    folder = tempfile.mkdtemp(prefix="undermoot-crash-", dir=SCRATCH)
    with open(os.path.join(folder, "UMOOTX"), "wb") as f:
        f.write(image)
    return folder


def read_world(folder):
    with open(os.path.join(folder, "UMOOTX"), "rb") as f:
        return f.read()


def judge(case, before, after, state, source_path):
    """One crash state: what it was or what mend made of it (old, new,
    mended to old, mended to new, other), and what is wrong with it."""
    folder = scratch_world(state)
    try:
        if case.kind == "restore":
            again = admin("restore", "--force", source_path, cwd=folder)
            if again.returncode != 0 or read_world(folder) != case.source:
                return "other", ["restore run again: exit %d, %s" % (again.returncode, again.stderr.decode().strip())]
            return ("old" if state == before else "new" if state == after else "mended to new"), []
        admin("check", cwd=folder)
        mended = admin("mend", cwd=folder)
        checked = admin("check", cwd=folder)
        now = read_world(folder)
        problems = []
        if checked.returncode != 0:
            problems.append("check after mend (exit %d): %s; mend said: %s" % (
                checked.returncode, checked.stdout.decode().strip().replace("\n", "; "),
                mended.stdout.decode().strip().replace("\n", "; ")))
        ours, old, new, result = items_of(state), items_of(before), items_of(after), items_of(now)
        if ours == old:
            kind = "old"
        elif ours == new:
            kind = "new"
        elif result == old:
            kind = "mended to old"
        elif result == new:
            kind = "mended to new"
        else:
            kind = "other"
        if case.kind == "whole" and result not in (old, new):
            problems.append("mended to neither the world before nor after")
        problems += lost_items(before, after, now)
        return kind, problems
    finally:
        shutil.rmtree(folder, ignore_errors=True)


KINDS = ("old", "new", "mended to old", "mended to new", "other")
COUNTS = collections.OrderedDict()  # command: Counter of kinds, and "states"


def run_case(case):
    """Makes the change on a real run, then judges every crash state; gives
    the counts, the problems found (each with its state's number) and
    whether states were sampled."""
    folder = scratch_world(case.before)
    source_path = None
    try:
        argv = case.argv
        if case.source is not None:
            source_path = os.path.join(folder, "copy-to-restore")
            with open(source_path, "wb") as f:
                f.write(case.source)
            argv = [ADMIN, "restore", source_path] if case.kind == "restore" else \
                [source_path if word == "SOURCE" else word for word in argv]
        run, calls = crash_states.record(argv, folder, case.keys)
        assert run.returncode == 0, (case.what, run.stdout[-2000:], run.stderr)
        after = read_world(folder)
        assert after != case.before, case.what + ": nothing changed"
        # The worlds before and after are sound; before a mend, only after.
        for image in (after,) if case.command == "mend" else (case.before, after):
            sound = scratch_world(image)
            checked = admin("check", cwd=sound)
            shutil.rmtree(sound, ignore_errors=True)
            assert checked.returncode == 0, (case.what, checked.stdout)
        states, sampled = crash_states.states_after(case.before, calls)
        counts = collections.Counter(states=len(states))
        problems = []
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            for kind, found in pool.map(lambda state: judge(case, case.before, after, state, source_path), states):
                counts[kind] += 1
                problems += found
        return counts, problems, sampled
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class CrashStates(unittest.TestCase):
    def run_cases(self, cases):
        for case in cases:
            with self.subTest(case.command, what=case.what):
                counts, problems, sampled = run_case(case)
                total = COUNTS.setdefault(case.command, collections.Counter())
                total.update(counts)
                print("%-7s %-40s %s%s" % (case.command, case.what,
                                           ", ".join("%s %d" % (k, counts[k]) for k in ("states",) + KINDS),
                                           " (sampled)" if sampled else ""), file=sys.stderr)
                self.assertEqual(problems[:5], [], "%d problems" % len(problems))

    def test_write(self):
        self.run_cases(write_cases())

    def test_build(self):
        self.run_cases(build_cases())

    def test_dig(self):
        self.run_cases(dig_cases())

    def test_erase(self):
        self.run_cases(erase_cases())

    def test_cut(self):
        self.run_cases(cut_cases())

    def test_vacate(self):
        self.run_cases(vacate_cases())

    def test_mend(self):
        self.run_cases(mend_cases())

    def test_restore(self):
        self.run_cases(restore_cases())

    def test_host_texts(self):
        self.run_cases(host_cases())


def tearDownModule():
    print("\ncrash states per command: states, " + ", ".join(KINDS), file=sys.stderr)
    for command, counts in COUNTS.items():
        print("%-7s %s" % (command, ", ".join(str(counts[k]) for k in ("states",) + KINDS)), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
