#!/usr/bin/env python3
"""Prints the PSS of a process and all its descendants in MiB, then one line
per program: tree_pss.py PID"""
import os
import sys

root = int(sys.argv[1])
parent = {}
for name in os.listdir("/proc"):
    if name.isdigit():
        try:
            with open(f"/proc/{name}/stat") as stat:
                parent[int(name)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            pass


def in_tree(pid):
    while pid > 1:
        if pid == root:
            return True
        pid = parent.get(pid, 0)
    return False


total = 0
by_program = {}
for pid in parent:
    if not in_tree(pid):
        continue
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            pss = next(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
        with open(f"/proc/{pid}/comm") as comm:
            program = comm.read().strip()
    except (OSError, StopIteration):
        continue
    total += pss
    by_program[program] = by_program.get(program, 0) + pss
print(f"{total / 1024:.1f}")
for program, pss in sorted(by_program.items()):
    print(f"  {program} {pss / 1024:.1f} MiB")
