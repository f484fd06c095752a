import { diffChars } from 'diff';
import { describe, expect, it } from 'vitest';
import { diffSegments, originalSegments, rewrittenSegments, type Segment } from '../src/diff';
import { random } from './random';

const same = (text: string): Segment => ({ text, kind: 'same' });
const removed = (text: string): Segment => ({ text, kind: 'removed' });
const added = (text: string): Segment => ({ text, kind: 'added' });

describe('diffSegments', () => {
  const cases: { name: string; source: string; rewritten: string; segments: Segment[] }[] = [
    {
      name: 'one digit changed',
      source: '회의는 3시입니다',
      rewritten: '회의는 4시입니다',
      segments: [same('회의는 '), removed('3'), added('4'), same('시입니다')],
    },
    {
      name: 'a blank between two changes is folded',
      source: 'a b',
      rewritten: 'c d',
      segments: [removed('a b'), added('c d')],
    },
    {
      name: 'a run of two code units between changes stays',
      source: 'a xy b',
      rewritten: 'c xy d',
      segments: [removed('a'), added('c'), same(' xy '), removed('b'), added('d')],
    },
    {
      name: 'folding puts the deleted text before the inserted text',
      source: '내일 회의 참석 부탁드립니다',
      rewritten: '내일 회의에 참석해 주시기 바랍니다',
      segments: [same('내일 회의'), added('에'), same(' 참석'), removed(' 부탁드립'), added('해 주시기 바랍'), same('니다')],
    },
    {
      name: 'a short first part is never folded',
      source: ' x',
      rewritten: ' y',
      segments: [same(' '), removed('x'), added('y')],
    },
    {
      name: 'a short last part is never folded',
      source: 'x ',
      rewritten: 'y ',
      segments: [removed('x'), added('y'), same(' ')],
    },
    {
      name: 'an emoji between changes is two code units and stays',
      source: 'a😀b',
      rewritten: 'c😀d',
      segments: [removed('a'), added('c'), same('😀'), removed('b'), added('d')],
    },
    {
      name: 'a character outside the BMP is never split',
      source: '😀',
      rewritten: '😁',
      segments: [removed('😀'), added('😁')],
    },
    {
      name: 'line breaks and no-break spaces count as white space',
      source: 'a\n\u00a0b',
      rewritten: 'c\n\u00a0d',
      segments: [removed('a\n\u00a0b'), added('c\n\u00a0d')],
    },
    {
      name: 'a single letter between changes is folded',
      source: 'aXb',
      rewritten: 'cXd',
      segments: [removed('aXb'), added('cXd')],
    },
    { name: 'identical texts', source: '그대로', rewritten: '그대로', segments: [same('그대로')] },
    { name: 'two empty texts', source: '', rewritten: '', segments: [] },
    { name: 'an empty source', source: '', rewritten: '새 문장', segments: [added('새 문장')] },
    { name: 'an empty rewrite', source: '옛 문장', rewritten: '', segments: [removed('옛 문장')] },
    {
      name: 'a deletion only',
      source: 'abc',
      rewritten: 'ac',
      segments: [same('a'), removed('b'), same('c')],
    },
    {
      name: 'an insertion only',
      source: 'ac',
      rewritten: 'abc',
      segments: [same('a'), added('b'), same('c')],
    },
  ];

  it.each(cases)('$name', ({ source, rewritten, segments }) => {
    expect(diffSegments(source, rewritten)).toEqual(segments);
  });

  it('folds the exact shortest edit script of the library', () => {
    // The folding case above starts from exactly these parts.
    const parts = diffChars('내일 회의 참석 부탁드립니다', '내일 회의에 참석해 주시기 바랍니다').map((part) => [
      part.added ? '+' : part.removed ? '-' : '=',
      part.value,
    ]);
    expect(parts).toEqual([
      ['=', '내일 회의'],
      ['+', '에'],
      ['=', ' 참석'],
      ['+', '해'],
      ['=', ' '],
      ['-', '부탁드립'],
      ['+', '주시기 바랍'],
      ['=', '니다'],
    ]);
  });
});

const ALPHABETS = {
  korean: [...'회의는시입니다내일참석부탁드립해주시기바랍가나다라'],
  mixed: [...'ab xyZ,.\n\u00a0\u3000회의3😀👍🏽é\u0301\t'],
};

function text(next: () => number, alphabet: string[], length: number): string {
  let out = '';
  for (let i = 0; i < length; i++) out += alphabet[Math.floor(next() * alphabet.length)];
  return out;
}

// An edit of the source: characters kept, dropped, replaced or inserted.
function edit(next: () => number, source: string, alphabet: string[]): string {
  let out = '';
  for (const ch of source) {
    const roll = next();
    if (roll < 0.1) continue;
    if (roll < 0.2) out += text(next, alphabet, 1 + Math.floor(next() * 3));
    else out += ch;
    if (next() < 0.05) out += text(next, alphabet, 1 + Math.floor(next() * 4));
  }
  return out;
}

describe('diffSegments invariants', () => {
  it.each(Object.entries(ALPHABETS))('hold over generated %s pairs', (_name, alphabet) => {
    const next = random(alphabet.length * 7919);
    for (let round = 0; round < 300; round++) {
      const source = text(next, alphabet, Math.floor(next() * 40));
      const rewritten = next() < 0.2 ? text(next, alphabet, Math.floor(next() * 40)) : edit(next, source, alphabet);
      const segments = diffSegments(source, rewritten);
      const pair = JSON.stringify([source, rewritten]);

      expect(originalSegments(segments).map((s) => s.text).join(''), pair).toBe(source);
      expect(rewrittenSegments(segments).map((s) => s.text).join(''), pair).toBe(rewritten);
      segments.forEach((segment, i) => {
        expect(segment.text, pair).not.toBe('');
        // No lone surrogate at either end of a piece.
        expect(/^[\udc00-\udfff]|[\ud800-\udbff]$/.test(segment.text), pair).toBe(false);
        const after = segments[i + 1];
        if (after) {
          // Neighbours of one kind would have been one piece; an insertion never precedes its deletion.
          expect(after.kind === segment.kind, pair).toBe(false);
          expect(segment.kind === 'added' && after.kind === 'removed', pair).toBe(false);
        }
        if (segment.kind === 'same' && i > 0 && i < segments.length - 1) {
          // An unchanged run left between two changes is at least two code units once trimmed.
          expect(segment.text.trim().length, pair).toBeGreaterThanOrEqual(2);
        }
      });
    }
  });
});
