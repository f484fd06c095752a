#!/usr/bin/env python3
"""A program running in a terminal for the desktop tests: shows two lines of
text to select, notes a SIGINT in the file named by the second argument
instead of ending, and writes each line it reads to the file named by the
first argument."""
import signal
import sys

answers, interrupts = sys.argv[1], sys.argv[2]


def on_interrupt(*_):
    with open(interrupts, "a") as out:
        out.write("SIGINT\n")


signal.signal(signal.SIGINT, on_interrupt)
sys.stdout.write("\x1b[2J\x1b[Halpha beta gamma\nsecond line here\n")
sys.stdout.flush()
while True:
    try:
        line = sys.stdin.readline()
    except InterruptedError:
        continue
    if not line:
        break
    with open(answers, "a") as out:
        out.write(line)
