// The pop-up's highlighting on the worker thread: plain text until it answers,
// the marks after, and keys while it computes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { diffSegments, originalSegments, rewrittenSegments } from '../src/diff';
import { FakeWorker } from './fake-worker';
import { press, step } from './render';
import { finish, host, mountPopup, open, resultText, status, stream, view } from './popup-fixture';

afterEach(async () => {
  vi.useRealTimers();
  await view?.unmount();
});

describe('highlighting off the page thread', () => {
  beforeEach(async () => {
    FakeWorker.install();
    await mountPopup();
  });

  afterEach(() => FakeWorker.uninstall());

  const marks = (selector: string) => [...view.container.querySelectorAll(selector)].map((m) => m.textContent);

  it('shows the plain result until the worker answers, then the marks', async () => {
    await open('회의는 3시입니다', 'grabbed');
    await stream(['회의는 4시입니다']);
    await finish(1);
    expect(status()).toBe('done');
    expect(resultText()).toBe('회의는 4시입니다');
    expect(view.container.querySelector('mark')).toBeNull();
    const worker = FakeWorker.holding();
    expect(worker.requests).toEqual([{ id: expect.any(Number), source: '회의는 3시입니다', rewritten: '회의는 4시입니다' }]);
    await step(() => worker.answerAll());
    expect(marks('.result-text mark.added')).toEqual(['4']);
    expect(marks('.original-text mark.removed')).toEqual(['3']);
  });

  it('answers Escape while the worker is busy', async () => {
    await open('원문', 'grabbed');
    await stream(['결과']);
    await finish(1);
    await press({ key: 'Escape', code: 'Escape' });
    expect(host.callsOf('hide_popup')).toHaveLength(1);
  });

  it('has its worker started before the answer ends, and keeps it through Escape and the next opening', async () => {
    await open('회의는 3시입니다', 'grabbed');
    await stream(['회의는 4시입니다']);
    const ready = [...FakeWorker.started];
    expect(ready.length).toBeGreaterThan(0);
    await finish(1);
    // The request goes to a worker that was already running.
    expect(ready).toContain(FakeWorker.holding());
    await step(() => FakeWorker.holding().answerAll());
    await press({ key: 'Escape', code: 'Escape' });
    const kept = FakeWorker.started.filter((worker) => !worker.terminated);
    expect(kept.length).toBeGreaterThan(0);
    await open('회의는 5시입니다', 'grabbed');
    await stream(['회의는 6시입니다']);
    await finish(1);
    expect(kept).toContain(FakeWorker.holding());
    await step(() => FakeWorker.holding().answerAll());
    expect(marks('.result-text mark.added')).toEqual(['6']);
  });

  it('answers a newer result on another worker while one still computes an older one', async () => {
    await open('하나 둘', 'grabbed');
    await stream(['하나 셋']);
    await finish(1);
    const busy = FakeWorker.holding();
    await press({ key: 'r', code: 'KeyR' });
    await stream(['넷 둘']);
    await finish(1);
    const fresh = FakeWorker.holding();
    expect(fresh).not.toBe(busy);
    expect(busy.terminated).toBe(false);
    // The older difference is still being computed; the newer marks come all the same.
    await step(() => fresh.answerAll());
    expect(marks('.result-text mark.added')).toEqual(['넷']);
  });

  // Two requests in flight; the answer to the older one comes before or after
  // the newer one's. Its marks belong to a text no longer shown.
  it.each([
    { order: 'the older answer first', olderFirst: true },
    { order: 'the older answer last', olderFirst: false },
  ])('never shows the marks of an earlier result: $order', async ({ olderFirst }) => {
    await open('하나 둘', 'grabbed');
    await stream(['하나 셋']);
    await finish(1);
    const older = FakeWorker.holding();
    await press({ key: 'r', code: 'KeyR' });
    await stream(['넷 둘']);
    await finish(1);
    const newer = FakeWorker.holding();
    const answers = olderFirst ? [older, newer] : [newer, older];
    for (const worker of answers) {
      await step(() => worker.answerAll());
      expect(marks('.result-text mark.added')).not.toContain('셋');
      expect(marks('.original-text mark.removed')).not.toContain('둘');
    }
    expect(resultText()).toBe('넷 둘');
    expect(marks('.result-text mark.added')).toEqual(['넷']);
    expect(marks('.original-text mark.removed')).toEqual(['하나']);
  });

  it('computes on the page thread when the worker cannot load', async () => {
    FakeWorker.failing = true;
    await open('회의는 3시입니다', 'grabbed');
    await stream(['회의는 4시입니다']);
    await finish(1);
    expect(view.container.querySelector('mark')).toBeNull();
    await step(() => FakeWorker.latest().reportFailure());
    // The request the failed worker held is answered on the page's thread.
    for (let turn = 0; turn < 200 && view.container.querySelector('mark') === null; turn++) {
      await step(() => new Promise((resolve) => setTimeout(resolve, 5)));
    }
    expect(marks('.result-text mark.added')).toEqual(['4']);
    // Given up for the page's life: the next result goes straight to the page thread.
    const started = FakeWorker.started.length;
    await press({ key: 'r', code: 'KeyR' });
    await stream(['회의는 5시입니다']);
    await finish(1);
    expect(marks('.result-text mark.added')).toEqual(['5']);
    expect(FakeWorker.started).toHaveLength(started);
  });

  it('marks exactly the segments of the highlighting rule', async () => {
    const source = '내일 회의 참석 부탁드립니다';
    const rewritten = '내일 회의에 참석해 주시기 바랍니다';
    await open(source, 'grabbed');
    await stream([rewritten]);
    await finish(1);
    await step(() => FakeWorker.holding().answerAll());
    const segments = diffSegments(source, rewritten);
    const shown = (selector: string) =>
      [...view.container.querySelectorAll(`${selector} > *`)].map((node) => ({
        text: node.textContent,
        marked: node.tagName === 'MARK',
      }));
    expect(shown('.result-text')).toEqual(
      rewrittenSegments(segments).map((segment) => ({ text: segment.text, marked: segment.kind === 'added' })),
    );
    expect(shown('.original-text')).toEqual(
      originalSegments(segments).map((segment) => ({ text: segment.text, marked: segment.kind === 'removed' })),
    );
  });
});
