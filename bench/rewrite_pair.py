#!/usr/bin/env python3
"""Writes a Korean text and a rewrite of it with a share of its characters
changed (replaced, dropped or followed by an inserted one), the same pair
for the same arguments, for the highlighting and key benchmarks.

    rewrite_pair.py LENGTH SHARE SOURCE_OUT ANSWER_OUT"""
import random
import sys

rng = random.Random(2026)
words = ["회의", "일정", "검토", "부탁드립니다", "확인", "보고서", "내일", "오후", "자료", "공유", "감사합니다", "요청"]
syllables = list("가나다라마바사아자차카타파하회의검토확인일정자료공유드립니다")
length = int(sys.argv[1])
share = float(sys.argv[2])
source = ""
while len(source) < length:
    source += rng.choice(words) + (". " if rng.random() < 0.12 else " ")
source = source[:length]
answer = []
for ch in source:
    roll = rng.random()
    if roll < share * 0.4:
        answer.append(rng.choice(syllables))
    elif roll < share * 0.7:
        continue
    elif roll < share:
        answer.append(ch + rng.choice(syllables))
    else:
        answer.append(ch)
with open(sys.argv[3], "w", encoding="utf-8") as out:
    out.write(source)
with open(sys.argv[4], "w", encoding="utf-8") as out:
    out.write("".join(answer))
