"""What the program shows on a local terminal: runs visitors of one world,
each on a pseudo-terminal of its page's size, through a script of steps,
and prints the screen of the step's visitor after each step, as JSON.

The door tests run the same script in the browser and compare the two
screens line for line. Input on standard input, as JSON:

  {"world": FOLDER, "sizes": [[COLUMNS, ROWS], ...], "steps": [STEP, ...]}

with one size for each visitor
where each STEP names its visitor ("who") and holds some of, in this order:
  "send":   keys to type (text, one character a byte);
  "expect": text that appears in that visitor's output after its last match;
  "row":    the text the cursor's row then shows, and "column" the cursor's
            column if given (for keys like Esc and Home, whose effect has no
            fixed bytes);
  "hold":   seconds for which the program must go on running;
  "exit":   true: the program ends; its exit status is in the result.
Each screen also holds the visitor's transcript so far: every row written,
those scrolled off the top included.
"""

import json
import sys

import pty_session


def main():
    script = json.load(sys.stdin)
    sessions = [pty_session.PtySession(script["world"], columns=columns, rows=rows)
                for columns, rows in script["sizes"]]
    screens = []
    try:
        for step in script["steps"]:
            s = sessions[step["who"]]
            if "send" in step:
                s.send(step["send"])
            if "expect" in step:
                s.expect(step["expect"], timeout=10)
            if "row" in step:
                s.wait_for_screen(
                    lambda sc: sc.lines()[sc.cursor()[0]] == step["row"] and
                    step.get("column", sc.cursor()[1]) == sc.cursor()[1], timeout=10,
                    what="the cursor's row reading %r" % step["row"])
            if "hold" in step and not s.still_running_after(step["hold"]):
                raise AssertionError("the program ended during the hold:\n" + s.screen.dump())
            status = s.wait(timeout=10) if step.get("exit") else None
            screens.append({"lines": s.screen.lines(), "cursor": list(s.screen.cursor()),
                            "status": status, "transcript": s.screen.transcript()})
    finally:
        for s in sessions:
            s.close()
    json.dump(screens, sys.stdout)


if __name__ == "__main__":
    main()
