// Change highlighting: the pieces of a source text and its rewrite.
import { diffChars, type ChangeObject } from 'diff';

export type SegmentKind = 'removed' | 'added' | 'same';

export interface Segment {
  readonly text: string;
  readonly kind: SegmentKind;
}

/**
 * An unchanged run between two changes whose trimmed text is shorter than this
 * (in UTF-16 code units) is folded into the change: a lone blank or a single
 * letter between two edits reads better as part of one edit.
 */
export const MIN_SAME_LENGTH = 2;

type Part = Pick<ChangeObject<string>, 'value' | 'added' | 'removed'>;

/** True for a part of the character difference that is neither added nor removed. */
export function isSame(part: Part): boolean {
  return !part.added && !part.removed;
}

/**
 * Trims the white space of the highlighting rule: U+0009, U+000B, U+000C,
 * U+0020, U+00A0, U+FEFF, every other Zs character and the line terminators
 * U+000A, U+000D, U+2028, U+2029. That is exactly the set that
 * String.prototype.trim removes.
 */
export function trimWhiteSpace(text: string): string {
  return text.trim();
}

/** Empty after trimming white space at both ends. */
export function isBlank(text: string): boolean {
  return trimWhiteSpace(text) === '';
}

/**
 * The segments of the change from `source` to `rewritten`. jsdiff's character
 * difference runs over code points, so a character outside the BMP is never
 * split; it is called without options, so the result is always the exact
 * shortest edit script. Within every change the deleted text comes first.
 */
export function diffSegments(source: string, rewritten: string): Segment[] {
  const parts: Part[] = diffChars(source, rewritten).filter((part) => part.value !== '');
  const segments: Segment[] = [];
  let deleted = '';
  let inserted = '';

  const flush = () => {
    if (deleted !== '') segments.push({ text: deleted, kind: 'removed' });
    if (inserted !== '') segments.push({ text: inserted, kind: 'added' });
    deleted = '';
    inserted = '';
  };

  parts.forEach((part, t) => {
    if (part.removed) {
      deleted += part.value;
    } else if (part.added) {
      inserted += part.value;
    } else if (
      t > 0 &&
      t < parts.length - 1 &&
      !isSame(parts[t - 1]) &&
      !isSame(parts[t + 1]) &&
      trimWhiteSpace(part.value).length < MIN_SAME_LENGTH
    ) {
      deleted += part.value;
      inserted += part.value;
    } else {
      flush();
      segments.push({ text: part.value, kind: 'same' });
    }
  });
  flush();
  return segments;
}

/** The segments that make up the rewritten text. */
export function rewrittenSegments(segments: readonly Segment[]): Segment[] {
  return segments.filter((segment) => segment.kind !== 'removed');
}

/** The segments that make up the source text. */
export function originalSegments(segments: readonly Segment[]): Segment[] {
  return segments.filter((segment) => segment.kind !== 'added');
}
