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

/** A started worker and the request it is computing, if any. */
interface Helper {
  readonly worker: Worker;
  busyWith: number | null;
}

// Workers are started ahead of need and kept for the page's life, so that no
// start lies between a finished rewrite and its marks. A worker cannot be
// interrupted inside a long difference: a request that comes while one
// computes an answer nobody waits for any more goes to another, idle one.
// At most this many are kept; past it the one with the oldest request is
// given up.
const MOST_HELPERS = 3;

let helpers: Helper[] = [];
let workerBroken = false;
let pending: Pending | null = null;
let nextId = 1;

function startHelper(): Helper | null {
  if (workerBroken || typeof Worker === 'undefined') return null;
  try {
    // Bundled as an asset of its own and served from the page table like the page script.
    const worker = new Worker(new URL('./diffWorker.ts', import.meta.url), { type: 'module' });
    const helper: Helper = { worker, busyWith: null };
    worker.onmessage = (event: MessageEvent<SegmentsAnswer>) => {
      if (helper.busyWith === event.data.id) helper.busyWith = null;
      settleIdle();
      // Only the answer to the latest request is shown; an earlier one is
      // the highlighting of texts no longer on screen.
      if (pending === null || event.data.id !== pending.request.id) return;
      const { resolve } = pending;
      pending = null;
      resolve(event.data.segments);
    };
    worker.onerror = (event) => {
      // A worker that cannot load or run is given up for the page's life; the
      // request it held is answered on the page's thread, so nothing is lost.
      event.preventDefault();
      console.error('lumeran: the highlighting worker failed', event.message);
      workerBroken = true;
      for (const other of helpers) other.worker.terminate();
      helpers = [];
      if (pending) computeHere(pending);
    };
    helpers.push(helper);
    return helper;
  } catch (error) {
    console.error('lumeran: cannot start the highlighting worker', error);
    workerBroken = true;
    return null;
  }
}

/** Keeps one idle worker ready, and no more than one. */
function settleIdle(): void {
  const idle = helpers.filter((helper) => helper.busyWith === null);
  for (const extra of idle.slice(1)) {
    extra.worker.terminate();
    helpers = helpers.filter((helper) => helper !== extra);
  }
  if (idle.length === 0) {
    if (helpers.length >= MOST_HELPERS) {
      const oldest = helpers.reduce((a, b) => ((a.busyWith ?? 0) <= (b.busyWith ?? 0) ? a : b));
      oldest.worker.terminate();
      helpers = helpers.filter((helper) => helper !== oldest);
    }
    warmUp(startHelper());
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

// A fresh worker runs its first difference in JavaScriptCore's interpreter,
// several times slower than once compiled: every new worker first computes
// this pair, whose answer nobody waits for (request ids start at 1).
const WARM_UP_ID = 0;
const WARM_UP_SOURCE = '내일 오후 회의 자료를 검토해 주시고 일정 확인 부탁드립니다. '.repeat(12);
const WARM_UP_REWRITE = '내일 오전 회의의 자료를 검토하시고 일정을 확인해 주시기 바랍니다. '.repeat(12);

function warmUp(helper: Helper | null): void {
  if (helper === null) return;
  helper.busyWith = WARM_UP_ID;
  helper.worker.postMessage({ id: WARM_UP_ID, source: WARM_UP_SOURCE, rewritten: WARM_UP_REWRITE });
}

/** Starts the worker before it is first needed. */
export function prepareSegments(): void {
  if (helpers.length === 0) warmUp(startHelper());
}

/**
 * The segments of a finished rewrite, computed off the page's thread. Only
 * the latest request is answered: a newer one, or `cancelSegments`, leaves
 * the older promise pending forever.
 */
export function computeSegments(source: string, rewritten: string): Promise<Segment[]> {
  cancelSegments();
  return new Promise((resolve) => {
    const entry: Pending = { request: { id: nextId++, source, rewritten }, resolve };
    prepareSegments();
    // A worker still warming up takes the request after its warm-up pair.
    const helper =
      helpers.find((candidate) => candidate.busyWith === null) ??
      helpers.find((candidate) => candidate.busyWith === WARM_UP_ID);
    if (!helper) {
      computeHere(entry);
      return;
    }
    pending = entry;
    helper.busyWith = entry.request.id;
    helper.worker.postMessage(entry.request);
    // The next request finds an idle worker even while this one computes.
    settleIdle();
  });
}

/** Drops the request in progress, if any; its promise never settles. */
export function cancelSegments(): void {
  // The worker computing it finishes, and its answer is dropped by its id.
  pending = null;
}
