import type { Segment } from './diff';
import './DiffText.css';

export interface DiffTextProps {
  segments: readonly Segment[];
  /** The kind that is marked; every other segment is shown plain. */
  kind: 'added' | 'removed';
}

/** The segments inline, in order, with the given kind marked. */
export function DiffText({ segments, kind }: DiffTextProps) {
  return (
    <>
      {segments.map((segment, i) =>
        segment.kind === kind ? (
          <mark key={i} className={kind}>
            {segment.text}
          </mark>
        ) : (
          <span key={i}>{segment.text}</span>
        ),
      )}
    </>
  );
}
