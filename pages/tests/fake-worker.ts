// A stand-in for the page's highlighting worker: it answers with the real
// worker's handler, through a structured clone, but only when the test lets
// it, so a test can hold the worker busy the way a long text does.
import { answerSegmentsRequest, type SegmentsRequest } from '../src/segments';

export class FakeWorker {
  static started: FakeWorker[] = [];
  /** Set to make every worker fail as one whose script cannot load. */
  static failing = false;

  onmessage: ((event: MessageEvent) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  readonly received: SegmentsRequest[] = [];
  terminated = false;
  private readonly fails: boolean;

  constructor(readonly url: URL | string) {
    this.fails = FakeWorker.failing;
    FakeWorker.started.push(this);
  }

  postMessage(message: SegmentsRequest): void {
    this.received.push(structuredClone(message));
  }

  /**
   * Reports the failed load of a failing worker, as the real one does on a
   * later turn with an error event; the test picks that turn.
   */
  reportFailure(): void {
    if (this.fails && !this.terminated)
      this.onerror?.(new ErrorEvent('error', { message: 'cannot load', cancelable: true }));
  }

  /** Answers every request received so far, as the real worker would after computing them. */
  answerAll(): void {
    if (this.terminated || this.fails) return;
    for (const request of this.received.splice(0)) {
      this.onmessage?.(new MessageEvent('message', { data: structuredClone(answerSegmentsRequest(request)) }));
    }
  }

  terminate(): void {
    // A terminated worker never answers again.
    this.terminated = true;
    this.received.length = 0;
  }

  static install(): void {
    FakeWorker.started = [];
    FakeWorker.failing = false;
    (globalThis as { Worker?: unknown }).Worker = FakeWorker;
  }

  static uninstall(): void {
    delete (globalThis as { Worker?: unknown }).Worker;
  }

  static latest(): FakeWorker {
    const worker = FakeWorker.started.at(-1);
    if (!worker) throw new Error('no worker was started');
    return worker;
  }

  /** The requests of the view, without the pair a new worker warms up with (id 0). */
  get requests(): SegmentsRequest[] {
    return this.received.filter((request) => request.id !== 0);
  }

  /** The worker that holds the latest request of the view not answered yet. */
  static holding(): FakeWorker {
    const worker = [...FakeWorker.started]
      .reverse()
      .find((candidate) => candidate.requests.length > 0 && !candidate.terminated);
    if (!worker) throw new Error('no worker holds a request');
    return worker;
  }
}
