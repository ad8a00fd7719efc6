"""The system calls of piped visits, counted with strace, against what the
program promises for its data file and its console:

- one pread per readCavern, readTunnels and readName, the end of the file
  included (the last record of a world is never full);
- one pwrite per cavern written, from the start of its first item to the
  end of its last, after one fallocate (FALLOC_FL_KEEP_SIZE) of the same
  range for each cavern of the change, all before its first pwrite;
- the stop signals blocked from before a section's first lock to after its
  last;
- one write to standard output per answer waited for, and the answers read
  in blocks;
- one fdatasync after each change that wrote, once its locks are let go,
  and none for a view, MOVE or a refusal; and, inside the change, one
  between the two parts of a cavern whose changed items lie on both sides
  of a page boundary.

The counts are those of the program as built for use: the sanitizers add
calls of their own, so the sanitized build skips this module."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import crash_states
from undermoot import BINARY, answers, put_cavern

if not shutil.which("strace"):
    print("skipped: strace is not installed")
    sys.exit(77)
CALL = re.compile(r"^(?:\d+ +)?(\w+)\((\d+)(?:, (.*))?\) += (-?\d+)")
MASK = re.compile(r"^(?:\d+ +)?rt_sigprocmask\((.*)\) += 0")


def world(caverns):
    image = bytearray()
    for number, fields in enumerate(caverns, start=1):
        put_cavern(image, number, **fields)
    return bytes(image)


ONE = world([dict(name="HOME", creator="ME", wall=["HELLO"])])
THREE = world([dict(name="ONE", tunnels=[2, 3], creator="A"),
               dict(name="TWO", tunnels=[1], creator="B"),
               dict(name="THREE", tunnels=[1], creator="C")])


def traced_visit(image, typed):
    """Runs one visit under strace; gives the calls on the data file and on
    standard input and output, each as (name, fd, arguments, result)."""
    with tempfile.TemporaryDirectory(prefix="undermoot-strace-") as folder:
        with open(os.path.join(folder, "UMOOTX"), "wb") as f:
            f.write(image)
        trace = os.path.join(folder, "trace")
        run = subprocess.run(["strace", "-f", "-qq", "-s", "0", "-o", trace,
                              "-e", "trace=openat,read,write,pread64,pwrite64,fcntl,fdatasync,fallocate,rt_sigprocmask",
                              BINARY],
                             input=typed, cwd=folder, capture_output=True, timeout=60)
        with open(trace) as f:
            lines = f.read().splitlines()
    data_fd = None
    calls = []
    for line in lines:
        if "openat(" in line and '"UMOOTX"' in line:
            data_fd = int(line.rsplit("=", 1)[1].split()[0])
            continue
        mask = MASK.match(line)
        if mask:
            calls.append(("rt_sigprocmask", None, mask.group(1), 0))
            continue
        m = CALL.match(line)
        if m and m.group(1) != "openat":
            calls.append((m.group(1), int(m.group(2)), m.group(3), int(m.group(4))))
    file_calls = [c for c in calls if (c[1] == data_fd and c[0] in FILE_CALLS) or c[0] == "rt_sigprocmask"]
    console = [c for c in calls if (c[0], c[1]) in (("read", 0), ("write", 1))]
    return run, file_calls, console


FILE_CALLS = ("pread64", "pwrite64", "fcntl", "fdatasync", "fallocate")


LOCK_RANGE = re.compile(r"l_type=(F_RDLCK|F_WRLCK|F_UNLCK), l_whence=SEEK_SET, l_start=(\d+), l_len=(\d+)")


class HeldBytes:
    """The bytes this run holds locks on, from its F_OFD_SETLK(W) calls: a
    call may lock or let go of a range of several bytes, an unlock lets go
    only of what this run holds, and a refused try takes nothing."""

    def __init__(self):
        self.bytes = set()

    def take(self, args, result):
        """Notes one fcntl call; gives whether it was a lock taken."""
        found = LOCK_RANGE.search(args)
        if "SETLK" not in args or found is None or result != 0:
            return False
        kind, start, length = found.group(1), int(found.group(2)), int(found.group(3))
        span = set(range(start, start + length))
        if kind == "F_UNLCK":
            self.bytes -= span
            return False
        self.bytes |= span
        return True

    def __bool__(self):
        return bool(self.bytes)


def sizes_and_offsets(file_calls, name):
    out = []
    for call, _, args, _ in file_calls:
        if call == name and call in ("pread64", "pwrite64"):
            size, offset = args.rsplit(", ", 2)[-2:]
            out.append((int(size), int(offset)))
        elif call == name == "fallocate":
            mode, offset, size = args.split(", ")
            if mode == "FALLOC_FL_KEEP_SIZE":
                out.append((int(size), int(offset)))
    return out


class DataFileCalls(unittest.TestCase):
    def test_reads_are_one_pread_each(self):
        cases = [
            # (what, file, answers, (size, offset) of each pread expected)
            ("the view of the last cavern, cut short by the end of the file", ONE, answers("NO", "OUT"),
             [(1920, 0)]),
            ("the view of a cavern beyond the end of the file", b"", answers("NO", "OUT"), [(1920, 0)]),
            # The view of 1; MOVE's two names (a name is one record); the view of 3.
            ("MOVE: a name per tunnel, then the view", THREE, answers("NO", "MOVE", "2", "OUT"),
             [(1920, 0), (128, 1920), (128, 3840), (1920, 3840)]),
            # The view; then the name and tunnels of caverns 1 to 4 (4 is
            # vacant, beyond the end).
            ("DIG: one pread per slot searched", THREE, answers("NO", "DIG", "NOWHERE", "OUT"),
             [(1920, 0), (772, 0), (772, 1920), (772, 3840), (772, 5760)]),
        ]
        for what, image, typed, expected in cases:
            with self.subTest(what):
                run, calls, _ = traced_visit(image, typed)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(sizes_and_offsets(calls, "pread64"), expected)

    def test_one_pwrite_per_cavern_room_made_first(self):
        cases = [
            # (what, file, answers, (size, offset) of each cavern's range in
            # the order written)
            # WRITE in cavern 1 of a new world: from the name at 0 to the end
            # of record 15's empty line, 1,794 bytes.
            ("WRITE", b"", answers("NO", "WRITE", "HELLO", "END", "OUT"), [(1794, 0)]),
            # BUILD from cavern 1 into slot 4, then cavern 1.
            ("BUILD", THREE, answers("NO", "BUILD", "FOUR", "ME", "OUT"), [(1794, 5760), (1794, 0)]),
            # DIG from cavern 2 to cavern 3: cavern 2, then the target.
            ("DIG", THREE, answers("NO", "MOVE", "1", "DIG", "THREE", "OUT"), [(1794, 1920), (1794, 3840)]),
        ]
        for what, image, typed, expected in cases:
            with self.subTest(what):
                run, calls, _ = traced_visit(image, typed)
                self.assertEqual(run.returncode, 0)
                self.assertEqual(sizes_and_offsets(calls, "pwrite64"), expected)
                self.assertEqual(sizes_and_offsets(calls, "fallocate"), expected)
                # Room for every range before the first write, and nothing
                # read between the first reservation and the last write.
                names = [c[0] for c in calls if c[0] in ("pread64", "pwrite64", "fallocate")]
                first_room = names.index("fallocate")
                last_write = len(names) - names[::-1].index("pwrite64")
                self.assertEqual(names[first_room:last_write],
                                 ["fallocate"] * len(expected) + ["pwrite64"] * len(expected))

    def test_stop_signals_are_blocked_while_a_lock_is_held(self):
        typed = answers("NO", "MOVE", "2", "WRITE", "HI", "END", "BUILD", "NEW", "ME", "DIG", "ONE", "OUT")
        run, calls, _ = traced_visit(THREE, typed)
        self.assertEqual(run.returncode, 0)
        blocked = False
        held = HeldBytes()
        sections = 0
        for call, _, args, result in calls:
            if call == "rt_sigprocmask" and args.startswith("SIG_BLOCK, [TSTP TTIN TTOU]"):
                self.assertFalse(blocked)
                self.assertFalse(held)
                blocked = True
                sections += 1
            elif call == "rt_sigprocmask" and blocked and args.startswith("SIG_SETMASK"):
                self.assertFalse(held, "the stop signals let go while a lock is held")
                blocked = False
            elif call == "fcntl" and "SETLK" in args:
                if held.take(args, result):
                    self.assertTrue(blocked, "a lock taken with the stop signals free")
        self.assertFalse(blocked)
        # The views, MOVE's names, the WRITE, the BUILD's search and change,
        # the DIG's search and change: one hold for each, none left over.
        self.assertGreaterEqual(sections, 8)

    def test_one_flush_after_each_change_that_wrote(self):
        # A view, MOVE, a WRITE of END alone, a WRITE of a line, a DIG
        # refused, a BUILD, a second BUILD refused, a DIG, and MOVE again.
        typed = answers("NO", "MOVE", "2", "WRITE", "END", "WRITE", "HI", "END", "DIG", "NOWHERE",
                        "BUILD", "NEW", "ME", "BUILD", "DIG", "ONE", "MOVE", "1", "OUT")
        run, calls, _ = traced_visit(THREE, typed)
        self.assertEqual(run.returncode, 0)
        held = HeldBytes()
        wrote = False     # a pwrite since the last flush
        flushes = 0
        expect_flush = False
        for call, _, args, result in calls:
            if call in ("rt_sigprocmask", "fallocate"):
                continue  # see the tests above
            if expect_flush and not (call == "fcntl" and "GETLK" in args):
                self.assertEqual(call, "fdatasync", "the flush must follow the change at once")
            if call == "fcntl" and "GETLK" in args:
                continue  # only asks whether a change waits at the gate
            if call == "fcntl":
                if held.take(args, result):
                    self.assertFalse(expect_flush, "a lock taken before the last change was flushed")
                else:
                    expect_flush = not held and wrote
            elif call == "pwrite64":
                self.assertTrue(held, "a write outside a locked section")
                wrote = True
            elif call == "fdatasync":
                self.assertFalse(held, "a flush inside a locked section")
                self.assertTrue(wrote, "a flush with nothing written")
                self.assertEqual(result, 0)
                flushes += 1
                wrote = expect_flush = False
        self.assertFalse(held)
        # The two WRITEs, the BUILD and the DIG.
        self.assertEqual(flushes, 4)

    def test_a_flush_between_the_two_parts_of_a_cavern_across_a_page_boundary(self):
        # A WRITE on the full wall of cavern 13 (bytes 23,040 to 24,959):
        # its page boundary, at 24,576, falls between wall lines 4 and 5,
        # and the lines move up across it. The part below it first, a flush,
        # then the part above, all while the world is held; the change's
        # own flush once it is let go.
        image = crash_states.world(13, walls={13: crash_states.full_wall(13)})
        run, calls, _ = traced_visit(image, crash_states.visit(image, 13, "WRITE", "NEW", "END"))
        self.assertEqual(run.returncode, 0)
        self.assertEqual(sizes_and_offsets(calls, "pwrite64"), [(24576 - 23040, 23040), (14 * 128 + 5 - 1536, 24576)])
        held = HeldBytes()
        seen = []
        for call, _, args, result in calls:
            if call == "fcntl":
                held.take(args, result)
            elif call in ("pwrite64", "fdatasync"):
                seen.append((call, bool(held)))
        self.assertEqual(seen, [("pwrite64", True), ("fdatasync", True), ("pwrite64", True), ("fdatasync", False)])


class ConsoleCalls(unittest.TestCase):
    def test_one_write_per_answer_waited_for(self):
        # Five answers waited for, then the farewell: six writes in all; the
        # answers, there at once, come in one read.
        typed = answers("NO", "WRITE", "A", "END", "OUT")
        run, _, console = traced_visit(b"", typed)
        self.assertEqual(run.returncode, 0)
        writes = [c for c in console if c[0] == "write"]
        reads = [c for c in console if c[0] == "read"]
        self.assertEqual(len(writes), 6)
        self.assertEqual([c[3] for c in reads], [len(typed)])


if __name__ == "__main__":
    unittest.main()
