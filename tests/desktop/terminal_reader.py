#!/usr/bin/env python3
"""A program running in a terminal for the desktop tests: shows two lines of
text to select (or the text of the file named by the third argument), notes
a SIGINT in the file named by the second argument instead of ending, and
writes each line it reads to the file named by the first argument."""
import signal
import sys

answers, interrupts = sys.argv[1], sys.argv[2]


def on_interrupt(*_):
    with open(interrupts, "a") as out:
        out.write("SIGINT\n")


signal.signal(signal.SIGINT, on_interrupt)
screen = "alpha beta gamma\nsecond line here\n"
if len(sys.argv) > 3:
    with open(sys.argv[3], encoding="utf-8") as text:
        screen = text.read()


def show(*_):
    sys.stdout.write("\x1b[2J\x1b[H" + screen)
    sys.stdout.flush()


# Shown again when the terminal's size changes: a terminal that starts small
# would otherwise keep only the start of each line.
signal.signal(signal.SIGWINCH, show)
show()
while True:
    try:
        line = sys.stdin.readline()
    except InterruptedError:
        continue
    if not line:
        break
    with open(answers, "a") as out:
        out.write(line)
