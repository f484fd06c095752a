// Prints how long the change highlighting takes for a long Korean text with
// a rewrite of about 15 % changes, next to the bare character difference on
// the same pair, which is its floor. A figure to read, not a test.
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { diffChars } from 'diff';
import { runnerImport } from 'vite';

const pagesDir = fileURLToPath(new URL('..', import.meta.url));
const { module: highlighting } = await runnerImport(`${pagesDir}src/diff.ts`, {
  root: pagesDir,
  configFile: false,
  logLevel: 'silent',
});
const { diffSegments } = highlighting;
// The tests' generator, so that runs compare.
const { module: generator } = await runnerImport(`${pagesDir}tests/random.ts`, {
  root: pagesDir,
  configFile: false,
  logLevel: 'silent',
});
const { random } = generator;

const LENGTH = 2000;
const CHANGE_SHARE = 0.15;

const next = random(2026);
const WORDS = ['회의', '일정', '검토', '부탁드립니다', '확인', '보고서', '내일', '오후', '자료', '공유', '감사합니다', '요청'];
const SYLLABLES = [...'가나다라마바사아자차카타파하회의검토확인일정자료공유드립니다'];

let source = '';
while (source.length < LENGTH) {
  source += WORDS[Math.floor(next() * WORDS.length)];
  source += next() < 0.12 ? '. ' : ' ';
}
source = source.slice(0, LENGTH);

// Replace, drop or insert characters until about 15 % of the source is touched.
const chars = [...source];
let rewritten = '';
let changed = 0;
for (const ch of chars) {
  if (changed < CHANGE_SHARE * chars.length && next() < CHANGE_SHARE) {
    changed += 1;
    const roll = next();
    if (roll < 0.4) rewritten += SYLLABLES[Math.floor(next() * SYLLABLES.length)];
    else if (roll < 0.7) continue;
    else rewritten += ch + SYLLABLES[Math.floor(next() * SYLLABLES.length)];
  } else {
    rewritten += ch;
  }
}

function measure(run) {
  for (let i = 0; i < 5; i++) run();
  const times = [];
  for (let i = 0; i < 30; i++) {
    const start = performance.now();
    run();
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const floor = measure(() => diffChars(source, rewritten));
const total = measure(() => diffSegments(source, rewritten));
const segments = diffSegments(source, rewritten);

console.log(`source ${source.length} characters, rewrite ${rewritten.length}, ${changed} characters changed`);
console.log(`${segments.length} segments`);
console.log(`diffChars (floor)   median ${floor.toFixed(2)} ms`);
console.log(`diffSegments        median ${total.toFixed(2)} ms`);
console.log(`ratio diffSegments / diffChars: ${(total / floor).toFixed(3)}`);
