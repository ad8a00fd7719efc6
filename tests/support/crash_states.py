"""Every state a crash could leave a world in, from the writes and flushes
a real run made, as the crash-consistency checkers build them.

A run is traced once with strace, which gives the calls on the data file in
the order made: pwrite64 with its bytes, ftruncate, and the flushes
(fdatasync, fsync). Then, for every prefix of those calls, a crash state is
the file as the last completed flush left it, with each 4 KiB page written
since in any version it held up to that prefix (a file system writes pages
back in any order, each whole), and the file's length any value it held
since that flush. Where the states of one prefix number more than LIMIT,
every state within two pages of all-old and of all-new is taken, and a
sample of SAMPLE more, the same at every run."""

import itertools
import os
import random
import re
import subprocess
import tempfile

import kill_points
from undermoot import answers, parse_world, put_cavern

PAGE = 4096
LIMIT = 4096
SAMPLE = 2000
SEED = 23

_OPEN = re.compile(r'^(?:\d+ +)?openat\(AT_FDCWD, "((?:\\x[0-9a-f]{2})*)", [^)]*\) += (\d+)')
_DUP = re.compile(r"^(?:\d+ +)?fcntl\((\d+), F_DUPFD(?:_CLOEXEC)?, \d+\) += (\d+)")
_WRITE = re.compile(r'^(?:\d+ +)?pwrite64\((\d+), "((?:\\x[0-9a-f]{2})*)", (\d+), (\d+)\) += (\d+)')
_TRUNCATE = re.compile(r"^(?:\d+ +)?ftruncate\((\d+), (\d+)\) += 0")
_SYNC = re.compile(r"^(?:\d+ +)?f(?:data)?sync\((\d+)\) += 0")
_CLOSE = re.compile(r"^(?:\d+ +)?close\((\d+)\) += 0")


def _unhex(escaped):
    return bytes.fromhex(escaped.replace("\\x", ""))


def record(argv, cwd, keys=None, world="UMOOTX", env=None, timeout=60):
    """Runs `argv` in `cwd` under strace; gives the run and the calls it
    made on the data file named `world` (a path as the run opens it), in
    order: ("write", offset, bytes), ("truncate", length) and ("sync",)."""
    with tempfile.NamedTemporaryFile("r", prefix="undermoot-crash-", suffix=".strace") as log:
        run = subprocess.run(["strace", "-f", "-qq", "-xx", "-s", "200000", "-o", log.name,
                              "-e", "trace=openat,fcntl,pwrite64,ftruncate,fdatasync,fsync,close"]
                             + kill_points.traced_environment(env) + ["--"] + list(argv),
                             input=keys, cwd=cwd, capture_output=True, timeout=timeout, env=env)
        lines = log.read().splitlines()
    fds = set()
    calls = []
    for line in lines:
        if m := _OPEN.match(line):
            if os.path.basename(_unhex(m.group(1)).decode("latin-1")) == os.path.basename(world):
                fds.add(int(m.group(2)))
        elif m := _DUP.match(line):
            if int(m.group(1)) in fds:
                fds.add(int(m.group(2)))
        elif m := _WRITE.match(line):
            if int(m.group(1)) in fds:
                data = _unhex(m.group(2))
                assert len(data) == int(m.group(3)) == int(m.group(5)), line[:200]
                calls.append(("write", int(m.group(4)), data))
        elif m := _TRUNCATE.match(line):
            if int(m.group(1)) in fds:
                calls.append(("truncate", int(m.group(2))))
        elif m := _SYNC.match(line):
            if int(m.group(1)) in fds:
                calls.append(("sync",))
        elif m := _CLOSE.match(line):
            fds.discard(int(m.group(1)))
    return run, calls


def _page(image, number):
    data = bytes(image[number * PAGE:(number + 1) * PAGE])
    return data + b"\0" * (PAGE - len(data))


class _SinceFlush:
    """The file as the last flush left it, and each page's versions since."""

    def __init__(self, image):
        self.flushed = bytes(image)
        self.versions = {}  # page number: its contents, oldest first, no two alike in a row
        self.lengths = [len(image)]

    def touch(self, image, pages):
        for number in pages:
            versions = self.versions.setdefault(number, [_page(self.flushed, number)])
            now = _page(image, number)
            if versions[-1] != now:
                versions.append(now)
        if self.lengths[-1] != len(image):
            self.lengths.append(len(image))

    def state(self, choice, length):
        image = bytearray(self.flushed)
        end = max([len(image)] + [(number + 1) * PAGE for number in choice])
        image.extend(b"\0" * (end - len(image)))
        for number, version in choice.items():
            image[number * PAGE:(number + 1) * PAGE] = version
        image = image[:length]
        return bytes(image) + b"\0" * (length - len(image))

    def states(self):
        """The states a crash now could leave, and whether they were sampled."""
        pages = sorted(self.versions)
        options = [self.versions[number] for number in pages]
        lengths = sorted(set(self.lengths))
        total = len(lengths)
        for versions in options:
            total *= len(versions)
        if total <= LIMIT:
            choices = itertools.product(*[range(len(v)) for v in options])
            sampled = False
        else:
            choices = _near_ends_and_sample(options)
            sampled = True
        out = set()
        for indices in choices:
            choice = {number: options[i][k] for i, (number, k) in enumerate(zip(pages, indices))}
            for length in lengths:
                out.add(self.state(choice, length))
        return out, sampled


def _near_ends_and_sample(options):
    """Every choice that differs from all-oldest or from all-newest in two
    pages at most, and SAMPLE more drawn with a fixed seed."""
    oldest = tuple(0 for _ in options)
    newest = tuple(len(v) - 1 for v in options)
    chosen = set()
    for base in (oldest, newest):
        for count in range(3):
            for places in itertools.combinations(range(len(options)), count):
                alternatives = [[k for k in range(len(options[p])) if k != base[p]] for p in places]
                for picked in itertools.product(*alternatives):
                    choice = list(base)
                    for place, k in zip(places, picked):
                        choice[place] = k
                    chosen.add(tuple(choice))
    draw = random.Random(SEED)
    for _ in range(SAMPLE):
        chosen.add(tuple(draw.randrange(len(v)) for v in options))
    return sorted(chosen)


def states_after(before, calls):
    """Every crash state of a run that made `calls` on a file that held
    `before`, and whether any prefix's states were sampled."""
    image = bytearray(before)
    since = _SinceFlush(image)
    found, sampled = since.states()
    for call in calls:
        if call[0] == "sync":
            since = _SinceFlush(image)
            continue
        if call[0] == "write":
            _, offset, data = call
            if len(image) < offset + len(data):
                image.extend(b"\0" * (offset + len(data) - len(image)))
            image[offset:offset + len(data)] = data
            pages = range(offset // PAGE, (offset + len(data) - 1) // PAGE + 1)
        else:
            _, length = call
            old = len(image)
            del image[length:]
            image.extend(b"\0" * (length - len(image)))
            pages = range(min(old, length) // PAGE, (max(old, length) + PAGE - 1) // PAGE)
        since.touch(image, pages)
        now, cut = since.states()
        found |= now
        sampled = sampled or cut
    return found, sampled


# Worlds to make changes in, and what a crash state must keep of them.

def world(top, extra=(), walls=None):
    """Caverns 1 to `top`, each built from the one before (cavern N's
    tunnel 1 leads to N - 1, and N - 1's next tunnel to N), `extra` pairs
    dug between after, cavern N named CN by BYN with the wall `walls[N]`
    (one line of its own by default)."""
    exits = {n: [] for n in range(1, top + 1)}
    for n in range(2, top + 1):
        exits[n].append(n - 1)
        exits[n - 1].append(n)
    for a, b in extra:
        exits[a].append(b)
        exits[b].append(a)
    image = bytearray()
    for n in range(1, top + 1):
        wall = (walls or {}).get(n, ["LINE %d" % n])
        put_cavern(image, n, "C%d" % n, sorted(exits[n], key=exits[n].index), "BY%d" % n, wall)
    return bytes(image)


def full_wall(n):
    return ["W%d-%d" % (n, line) for line in range(1, 8)]


def moves_to(image, target):
    """The answers that walk a visitor from cavern 1 along the chain to
    cavern `target`."""
    caverns = parse_world(image)
    out = []
    for n in range(1, target):
        exits = caverns[n].exits()
        out.append("MOVE")
        if len(exits) > 1:
            out.append(str(exits.index(n + 1) + 1))
    return out


def visit(image, cavern, *typed):
    return answers("NO", *moves_to(image, cavern), *typed, "OUT")


def items_of(image):
    caverns = parse_world(image)
    return tuple((c.name, tuple(c.tunnels), c.creator, tuple(c.wall)) for _, c in sorted(caverns.items()))


def common_in_order(before, after):
    """A longest run of items that `before` and `after` hold in the same
    order, empty texts left out, each with its place in both."""
    rows, cols = len(before), len(after)
    table = [[0] * (cols + 1) for _ in range(rows + 1)]
    for i in range(rows - 1, -1, -1):
        for j in range(cols - 1, -1, -1):
            same = before[i] == after[j] and before[i] not in ("", 0)
            table[i][j] = table[i + 1][j + 1] + 1 if same else max(table[i + 1][j], table[i][j + 1])
    out, i, j = [], 0, 0
    while i < rows and j < cols:
        if before[i] == after[j] and before[i] not in ("", 0) and table[i][j] == table[i + 1][j + 1] + 1:
            out.append((before[i], i, j))
            i, j = i + 1, j + 1
        elif table[i + 1][j] >= table[i][j + 1]:
            i += 1
        else:
            j += 1
    return out


def kept_in_order(common, now, start=0, at=-1):
    """Whether `now` holds every item of `common` in its order, each at its
    place before or after."""
    if start == len(common):
        return True
    value, before, after = common[start]
    for place in sorted({before, after}):
        if place > at and place < len(now) and now[place] == value and kept_in_order(common, now, start + 1, place):
            return True
    return False


def lost_items(before, after, now):
    """What `now` lost of the items that `before` and `after` both hold."""
    lost = []
    b, a, m = parse_world(before), parse_world(after), parse_world(now)
    for n in range(1, 51):
        for field in ("name", "creator"):
            if getattr(b[n], field) == getattr(a[n], field) != getattr(m[n], field):
                lost.append("cavern %d's %s" % (n, field))
        if not kept_in_order(common_in_order(b[n].exits(), a[n].exits()), m[n].exits()):
            lost.append("cavern %d's tunnels: %r, %r -> %r" % (n, b[n].exits(), a[n].exits(), m[n].exits()))
        if not kept_in_order(common_in_order(b[n].wall, a[n].wall), m[n].wall):
            lost.append("cavern %d's wall: %r, %r -> %r" % (n, b[n].wall, a[n].wall, m[n].wall))
    return lost
