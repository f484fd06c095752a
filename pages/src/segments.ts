// The change highlighting, computed on a worker thread of the page. Until its
// answer comes the pop-up shows the plain texts; where no worker can be
// started the same segments are computed on the page's own thread.
import { diffSegments, type Segment } from './diff';

export interface SegmentsRequest {
  readonly id: number;
  readonly source: string;
  readonly rewritten: string;
}

export interface SegmentsAnswer {
  readonly id: number;
  readonly segments: Segment[];
}

/** What the worker answers to one request. */
export function answerSegmentsRequest(request: SegmentsRequest): SegmentsAnswer {
  return { id: request.id, segments: diffSegments(request.source, request.rewritten) };
}

interface Pending {
  readonly request: SegmentsRequest;
  resolve(segments: Segment[]): void;
}

let worker: Worker | null = null;
let workerBroken = false;
let pending: Pending | null = null;
let nextId = 1;

function startWorker(): Worker | null {
  if (workerBroken || typeof Worker === 'undefined') return null;
  try {
    // Bundled as an asset of its own and served from the page table like the page script.
    const started = new Worker(new URL('./diffWorker.ts', import.meta.url), { type: 'module' });
    started.onmessage = (event: MessageEvent<SegmentsAnswer>) => {
      if (pending === null || event.data.id !== pending.request.id) return;
      const { resolve } = pending;
      pending = null;
      resolve(event.data.segments);
    };
    started.onerror = (event) => {
      // A worker that cannot load or run is given up for the page's life; the
      // request it held is answered on the page's thread, so nothing is lost.
      event.preventDefault();
      console.error('lumeran: the highlighting worker failed', event.message);
      workerBroken = true;
      started.terminate();
      if (worker === started) worker = null;
      if (pending) computeHere(pending);
    };
    return started;
  } catch (error) {
    console.error('lumeran: cannot start the highlighting worker', error);
    workerBroken = true;
    return null;
  }
}

function computeHere(entry: Pending): void {
  pending = entry;
  queueMicrotask(() => {
    if (pending !== entry) return;
    pending = null;
    entry.resolve(answerSegmentsRequest(entry.request).segments);
  });
}

/**
 * The segments of a finished rewrite, computed off the page's thread. Only
 * the latest request is answered: a newer one, or `cancelSegments`, leaves
 * the older promise pending forever, and a worker still busy with it is
 * replaced, since its answer would only be thrown away.
 */
export function computeSegments(source: string, rewritten: string): Promise<Segment[]> {
  cancelSegments();
  return new Promise((resolve) => {
    const entry: Pending = { request: { id: nextId++, source, rewritten }, resolve };
    worker ??= startWorker();
    if (worker === null) {
      computeHere(entry);
      return;
    }
    pending = entry;
    worker.postMessage(entry.request);
  });
}

/** Drops the request in progress, if any; its promise never settles. */
export function cancelSegments(): void {
  if (pending === null) return;
  pending = null;
  // The worker cannot be interrupted inside a long difference; a fresh one
  // answers the next request at once instead of after it.
  worker?.terminate();
  worker = null;
}
