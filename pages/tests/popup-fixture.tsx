// What the pop-up view's tests share: a mounted pop-up over a fake host, its
// openings and its answer's stream.
import { vi } from 'vitest';
import { FakeHost, PENDING } from './fake-host';
import { render, step, text, type Rendered } from './render';

export let host: FakeHost;
export let view: Rendered;
export let main: () => HTMLElement;

export const SLOTS = [
  { id: 'boss', label: '팀장님', base: 'report', note: '  결론부터  ' },
  { id: 'team', label: '팀', base: 'notice', note: '' },
  { id: 'peer', label: '동료', base: 'peer', note: '   ' },
  { id: 'client', label: '거래처', base: 'client', note: '' },
  { id: 'hr', label: '인사팀', base: 'request', note: '' },
];

export async function mountPopup(stored: Record<string, unknown> = { slots: SLOTS, lastSlotId: 'team' }) {
  vi.resetModules();
  host = new FakeHost('popup').install();
  host.on('rewrite', () => PENDING);
  host.on('hide_popup', () => null);
  host.on('copy_text', () => null);
  host.on('replace_selection', () => null);
  host.on('open_settings', () => null);
  for (const [key, value] of Object.entries(stored)) host.store.set(key, structuredClone(value));
  const { PopupView } = await import('../src/PopupView');
  view = await render(<PopupView />);
  main = () => view.container.querySelector('main.popup') as HTMLElement;
}

export async function open(text: string, reason: string) {
  await step(() => host.emit('popup:open', { text, reason }));
}

export function rewriteCall() {
  const call = host.lastCall('rewrite');
  const channel = (call.args.onChunk as { __lumeranChannel: number }).__lumeranChannel;
  return { id: call.id, args: call.args.args as Record<string, unknown>, channel };
}

/** Sends chunks on the latest rewrite's channel, from the given index on. */
export async function stream(chunks: string[], from = 0) {
  const { channel } = rewriteCall();
  await step(() => chunks.forEach((chunk, i) => host.chunk(channel, from + i, chunk)));
}

export async function finish(count: number) {
  const { id, channel } = rewriteCall();
  await step(() => {
    host.end(channel, count);
    host.answer(id, null);
  });
}

/** Lets a key go, as the key-up after a press. */
export async function release(init: KeyboardEventInit) {
  await step(() => window.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, cancelable: true, ...init })));
}

export const WIN = { key: 'Super', code: 'OSLeft' };

export const status = () => main().dataset.status;
export const selectedChip = () => view.container.querySelector('.chip.active')?.textContent;
export const resultText = () => text(view.container, '.result-text');
