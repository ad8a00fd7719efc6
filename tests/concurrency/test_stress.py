"""Eight visitors in one new world at once, each giving 1,000 random
commands over a string of short visits, answered step by step as the
dialogue asks. Afterwards the whole data file is read back and checked
against what the transcripts say was stored.

Every cavern a visitor builds gets a creator nobody else uses, so the view
("WHICH WAS CREATED BY ...") tells each visitor which cavern it stands in,
and every wall line is unique, so each can be traced to the cavern it was
written in. UNDERMOOT_STRESS_SEED picks other runs of random commands."""

import os
import random
import re
import sys
import threading
import time
import unittest
from collections import Counter

import texts
import undermoot
import visitors
from transcripts import BUILD_DONE, DIG_DONE, PROMPT, UNKNOWN_COMMAND, WHICH_NUMBER

VISITORS = 8
COMMANDS = 1000
SEED = int(os.environ.get("UNDERMOOT_STRESS_SEED", "5"))
ROUNDS = 3
TIME_LIMIT = 240.0  # seconds for all the rounds
WALL_LINES = 7

# A small pool, so that many DIGs find a cavern and some names repeat.
NAMES = ["ROOM %d" % i for i in range(30)]
UNKNOWN = ["LOOK", "write", "HELP", "OUTSIDE", "DIGG", ""]

CREATOR = re.compile(re.escape(texts.CREATED_BY.encode("latin-1")) + rb"(.*)\r\n")


class Tally:
    """What one visitor's transcripts say it did and stored."""

    def __init__(self):
        self.commands = 0
        self.visits = 0
        self.builds = []    # (name, creator, creator of the builder's cavern)
        self.digs = 0
        self.lines = {}     # creator of a cavern -> lines stored there, in order
        self.writes = []    # (creator of the cavern, entries, began, confirmed): monotonic times
        self.error = None


def creator_shown(output):
    found = CREATOR.findall(output)
    if not found:
        raise visitors.VisitorError("no view where one was due:\n%r" % output)
    return found[-1].decode("latin-1")


def expect_command_prompt(output):
    if not output.endswith(PROMPT):
        raise visitors.VisitorError("expected the command prompt, got:\n%r" % output)
    return output


def drive(number, folder, tally, deadline, seed):
    rng = random.Random(seed * 1000 + number)
    left = COMMANDS
    built = 0
    written = 0
    kinds = ["WRITE", "MOVE", "BUILD", "DIG", "other"]
    weights = [2, 4, 2, 2, 1]
    while left > 0:
        if time.monotonic() > deadline:
            raise visitors.VisitorError("out of time with %d commands left" % left)
        visitor, out = visitors.start(folder)
        tally.visits += 1
        try:
            here = creator_shown(expect_command_prompt(out))
            for _ in range(min(left, rng.randint(3, 40))):
                left -= 1
                tally.commands += 1
                kind = rng.choices(kinds, weights)[0]
                if kind == "WRITE":
                    # WRITE asks the same whatever the file holds, so all
                    # its answers go in one go, as a fast typist's would.
                    entries = []
                    for _ in range(rng.randint(1, 3)):
                        written += 1
                        entries.append("V%d LINE %d" % (number, written))
                    began = time.monotonic()
                    for answer in ["WRITE"] + entries + ["END"]:
                        visitor.send(answer)
                    visitor.until_prompt(ending=PROMPT)
                    tally.writes.append((here, entries, began, time.monotonic()))
                    tally.lines.setdefault(here, []).extend(entries)
                elif kind == "MOVE":
                    out = visitor.answer("MOVE")
                    while out.endswith(WHICH_NUMBER):
                        out = visitor.answer(str(rng.randint(0, 7)))
                    here = creator_shown(expect_command_prompt(out))
                elif kind == "BUILD":
                    out = visitor.answer("BUILD")
                    if not out.endswith(PROMPT):
                        name = rng.choice(NAMES)
                        visitor.answer(name)
                        built += 1
                        creator = "V%d BUILT %d" % (number, built)
                        out = expect_command_prompt(visitor.answer(creator))
                        if BUILD_DONE in out:
                            tally.builds.append((name, creator, here))
                elif kind == "DIG":
                    out = visitor.answer("DIG")
                    if not out.endswith(PROMPT):
                        out = expect_command_prompt(visitor.answer(rng.choice(NAMES)))
                        if DIG_DONE in out:
                            tally.digs += 1
                else:
                    out = expect_command_prompt(visitor.answer(rng.choice(UNKNOWN)))
                    if UNKNOWN_COMMAND not in out:
                        raise visitors.VisitorError("no refusal of an unknown word:\n%r" % out)
            visitor.leave()
        finally:
            visitor.kill()


def lost_lines(writes, walls):
    """The confirmed lines missing from their walls that cannot have
    scrolled off: a wall shows the last seven lines stored on it, so a line
    is gone only once seven came after it, and no more can have than the
    lines after it in its own WRITE and those of the WRITEs on that wall
    not yet confirmed when its WRITE began."""
    lost = []
    for here, entries, began, _ in writes:
        later = sum(len(other) for place, other, _, confirmed in writes
                    if place == here and other is not entries and confirmed > began)
        for index, line in enumerate(entries):
            after = len(entries) - 1 - index + later
            if line not in walls[here] and after < WALL_LINES:
                lost.append("%r, confirmed on the wall of %r, at most %d lines after it" % (line, here, after))
    return lost


def in_order(wall, written):
    """Whether the lines of `written` that are on `wall` stand in the order
    they were written."""
    rank = {line: i for i, line in enumerate(written)}
    ranks = [rank[line] for line in wall if line in rank]
    return ranks == sorted(ranks)


class EightVisitorsAtOnce(unittest.TestCase):

    def test_random_commands_lose_nothing(self):
        # A run takes seconds, and a race that locking prevents shows in a
        # run only now and then, so there are a few runs, each on a new world.
        deadline = time.monotonic() + TIME_LIMIT
        for seed in range(SEED, SEED + ROUNDS):
            with self.subTest(seed=seed):
                self.run_round(seed, deadline)

    def run_round(self, seed, deadline):
        world = undermoot.World()
        self.addCleanup(world.close)
        tallies = [Tally() for _ in range(VISITORS)]
        started = time.monotonic()

        def run(number):
            try:
                drive(number, world.folder, tallies[number], deadline, seed)
            except BaseException as error:  # handed to the test below
                tallies[number].error = error

        threads = [threading.Thread(target=run, args=(n,), daemon=True) for n in range(VISITORS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(max(0.0, deadline + 30 - time.monotonic()))
        seconds = time.monotonic() - started
        self.assertFalse(any(t.is_alive() for t in threads), "visitors still running")
        for number, tally in enumerate(tallies):
            if tally.error is not None:
                self.fail("visitor %d: %s" % (number, tally.error))

        world_ = undermoot.parse_world(world.read())
        builds = [b for t in tallies for b in t.builds]
        digs = sum(t.digs for t in tallies)
        written = {}
        for number, tally in enumerate(tallies):
            for creator, stored in tally.lines.items():
                written.setdefault(creator, []).extend(stored)
        line_count = sum(len(v) for v in written.values())

        # The used slots lie together from 1; cavern 1 is used once
        # anything was built from it.
        used = [n for n, c in world_.items() if c.used]
        self.assertEqual(used, list(range(1, len(used) + 1)))
        self.assertEqual(len(used), 1 + len(builds) if builds else 0)

        # Tunnels are front-filled, lead to used caverns, and none is lost:
        # each BUILD and each DIG adds one at each end.
        pairs = Counter()
        for n in used:
            exits = world_[n].exits()
            self.assertEqual(world_[n].tunnels, exits + [0] * (6 - len(exits)), "cavern %d" % n)
            for t in exits:
                self.assertIn(t, used, "cavern %d tunnels into rock" % n)
                pairs[(n, int(t))] += 1
        self.assertEqual(sum(pairs.values()), 2 * (len(builds) + digs))
        self.assertEqual(pairs, Counter({(b, a): k for (a, b), k in pairs.items()}),
                         "a tunnel without its way back")

        # Every BUILD has a cavern of its own, named as announced, whose
        # tunnel 1 leads back to the cavern it was built from.
        by_creator = {world_[n].creator: n for n in used}
        self.assertEqual(len(by_creator), len(used), "two caverns with one creator")
        for name, creator, builder in builds:
            self.assertIn(creator, by_creator, "BUILD by %s lost" % creator)
            cavern = world_[by_creator[creator]]
            self.assertEqual(cavern.name, name)
            self.assertEqual(cavern.tunnels[0], by_creator[builder], "tunnel 1 of %s" % creator)
            self.assertIn(by_creator[creator], world_[by_creator[builder]].exits())

        # Walls: every line that was stored is there while the wall has
        # room for all of them, and each visitor's lines keep their order.
        complete = 0
        for creator, stored in written.items():
            wall = world_[by_creator.get(creator, 1)].wall
            shown = [line for line in wall if line]
            self.assertEqual(wall[:len(shown)], shown, "a gap in the wall of %r" % creator)
            self.assertTrue(set(shown) <= set(stored), "stray lines on the wall of %r" % creator)
            if len(stored) <= 7:
                complete += 1
                self.assertEqual(sorted(shown), sorted(stored), "lines lost from %r" % creator)
            else:
                self.assertEqual(len(shown), 7, "the wall of %r is not full" % creator)
            for number in range(VISITORS):
                mine = [line for line in stored if line.startswith("V%d " % number)]
                self.assertTrue(in_order(wall, mine), "lines out of order on %r" % creator)

        writes = [w for t in tallies for w in t.writes]
        walls = {creator: world_[by_creator.get(creator, 1)].wall for creator in written}
        self.assertEqual(lost_lines(writes, walls), [], "lines lost from full walls (seed %d)" % seed)

        commands = sum(t.commands for t in tallies)
        self.assertEqual(commands, VISITORS * COMMANDS)
        sys.stderr.write(
            "\nstress (seed %d): %d visitors, %d commands in %d visits, %d caverns "
            "(%d BUILDs), %d DIGs, %d wall lines (%d walls checked line by line), %.1f s\n"
            % (seed, VISITORS, commands, sum(t.visits for t in tallies), len(used),
               len(builds), digs, line_count, complete, seconds))


if __name__ == "__main__":
    unittest.main()
