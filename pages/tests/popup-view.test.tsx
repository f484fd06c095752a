import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { diffSegments, originalSegments, rewrittenSegments } from '../src/diff';
import { FakeHost, PENDING, Rejection } from './fake-host';
import { FakeWorker } from './fake-worker';
import { buttonByText, click, flush, press, render, step, text, typeInto, type Rendered } from './render';

let host: FakeHost;
let view: Rendered;
let main: () => HTMLElement;

const SLOTS = [
  { id: 'boss', label: '팀장님', base: 'report', note: '  결론부터  ' },
  { id: 'team', label: '팀', base: 'notice', note: '' },
  { id: 'peer', label: '동료', base: 'peer', note: '   ' },
  { id: 'client', label: '거래처', base: 'client', note: '' },
  { id: 'hr', label: '인사팀', base: 'request', note: '' },
];

async function mountPopup(stored: Record<string, unknown> = { slots: SLOTS, lastSlotId: 'team' }) {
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

async function open(text: string, reason: string) {
  await step(() => host.emit('popup:open', { text, reason }));
}

function rewriteCall() {
  const call = host.lastCall('rewrite');
  const channel = (call.args.onChunk as { __lumeranChannel: number }).__lumeranChannel;
  return { id: call.id, args: call.args.args as Record<string, unknown>, channel };
}

/** Sends chunks on the latest rewrite's channel, from the given index on. */
async function stream(chunks: string[], from = 0) {
  const { channel } = rewriteCall();
  await step(() => chunks.forEach((chunk, i) => host.chunk(channel, from + i, chunk)));
}

async function finish(count: number) {
  const { id, channel } = rewriteCall();
  await step(() => {
    host.end(channel, count);
    host.answer(id, null);
  });
}

/** Lets a key go, as the key-up after a press. */
async function release(init: KeyboardEventInit) {
  await step(() => window.dispatchEvent(new KeyboardEvent('keyup', { bubbles: true, cancelable: true, ...init })));
}

const WIN = { key: 'Super', code: 'OSLeft' };

const status = () => main().dataset.status;
const selectedChip = () => view.container.querySelector('.chip.active')?.textContent;
const resultText = () => text(view.container, '.result-text');

afterEach(async () => {
  vi.useRealTimers();
  await view?.unmount();
});

describe('before the first opening', () => {
  beforeEach(() => mountPopup());

  it('shows the default chips, an empty text area and only the close button enabled', () => {
    const chips = [...view.container.querySelectorAll('.chip')].map((chip) => chip.textContent);
    expect(chips).toEqual(['1보고', '2요청', '3공지', '4동료에게', '5거래처']);
    expect(selectedChip()).toBe('1보고');
    const input = view.container.querySelector('textarea.source-input') as HTMLTextAreaElement;
    expect(input.value).toBe('');
    const enabled = [...view.container.querySelectorAll('footer button')].filter((b) => !(b as HTMLButtonElement).disabled);
    expect(enabled.map((b) => b.textContent)).toEqual(['esc닫기']);
    expect(host.storeLoads).toHaveLength(0);
  });
});

describe('opening', () => {
  beforeEach(() => mountPopup());

  it('with a captured text asks for a rewrite in the last slot, and shows the loading line at once', async () => {
    const statuses: string[] = [];
    const observer = new MutationObserver(() => statuses.push(status() ?? ''));
    observer.observe(view.container, { subtree: true, childList: true, attributes: true, characterData: true });
    await open('  회의는 3시입니다 ', 'grabbed');
    observer.disconnect();

    expect(host.callsOf('rewrite')).toHaveLength(1);
    expect(rewriteCall().args).toEqual({ text: '  회의는 3시입니다 ', preset: 'notice', note: null, regenerate: false });
    expect(selectedChip()).toBe('2팀');
    // The reset and the request come out as one render: no empty result in between.
    expect(statuses).not.toContain('idle');
    expect(status()).toBe('loading');
    expect(text(view.container, '.placeholder')).toBe('다듬는 중…');
    expect(text(view.container, '.original-text')).toBe('  회의는 3시입니다 ');
    expect(view.container.querySelector('textarea')).toBeNull();
  });

  it.each([
    ['noSelection', '선택한 문장을 가져오지 못했어요. 여기에 붙여넣거나 입력해 주세요.', null],
    ['needsPermission', '문장을 가져오고 바꾸려면 손쉬운 사용 권한이 필요해요.', '권한 설정하기'],
    ['manual', null, null],
  ])('for %s shows its notice over an empty, focused text area', async (reason, notice, link) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await open('', reason);
    await step(() => vi.advanceTimersByTime(0));
    const input = view.container.querySelector('textarea.source-input');
    expect(input).not.toBeNull();
    expect(document.activeElement).toBe(input);
    expect(host.callsOf('rewrite')).toHaveLength(0);
    const paragraph = view.container.querySelector('p.notice');
    if (notice === null) {
      expect(paragraph).toBeNull();
      return;
    }
    expect(paragraph?.firstChild?.textContent).toBe(notice);
    const button = paragraph?.querySelector('button.link') ?? null;
    expect(button?.textContent ?? null).toBe(link);
    if (button) {
      await click(button);
      expect(host.callsOf('open_settings')).toHaveLength(1);
    }
  });

  it('reads the slots anew on every opening and resets what was shown', async () => {
    await open('첫 문장', 'grabbed');
    await stream(['첫 답']);
    host.store.set('slots', SLOTS.map((slot) => (slot.id === 'boss' ? { ...slot, label: '부장님' } : slot)));
    host.store.set('lastSlotId', 'boss');
    await open('', 'manual');
    expect(selectedChip()).toBe('1부장님');
    expect(status()).toBe('idle');
    expect((view.container.querySelector('textarea') as HTMLTextAreaElement).value).toBe('');
    expect(view.container.querySelector('.original')).toBeNull();
  });

  it('silences the running request at once, also when the store then fails', async () => {
    await open('첫 문장', 'grabbed');
    const first = rewriteCall();
    host.store.clear();
    // A store that never answers again: the opening waits forever after silencing.
    host.on('shell:store.get', () => PENDING);
    await open('둘째', 'grabbed');
    await step(() => host.chunk(first.channel, 0, '늦은 조각'));
    await step(() => host.answer(first.id, null));
    expect(status()).toBe('loading');
    expect(resultText()).toBeNull();
  });

  it('shows the slot note as the tooltip and sends it trimmed, or null when blank', async () => {
    const chips = [...view.container.querySelectorAll('.chip')];
    await open('문장', 'grabbed');
    const titles = [...view.container.querySelectorAll('.chip')].map((chip) => chip.getAttribute('title'));
    expect(chips).toHaveLength(5);
    expect(titles).toEqual(['  결론부터  ', null, '   ', null, null]);
    await click(view.container.querySelectorAll('.chip')[0]);
    expect(rewriteCall().args.note).toBe('결론부터');
    await click(view.container.querySelectorAll('.chip')[2]);
    expect(rewriteCall().args.note).toBeNull();
  });
});

describe('streaming', () => {
  beforeEach(async () => {
    await mountPopup();
    await open('회의는 3시입니다', 'grabbed');
  });

  it('appends chunks in index order with a caret, then marks the changes when done', async () => {
    const { channel } = rewriteCall();
    await step(() => {
      host.chunk(channel, 1, ' 4시');
      host.chunk(channel, 0, '회의는');
    });
    expect(status()).toBe('streaming');
    expect(resultText()).toBe('회의는 4시');
    expect(view.container.querySelector('.result-text .caret')).not.toBeNull();
    expect(view.container.querySelector('mark')).toBeNull();

    await stream(['입니다'], 2);
    await finish(3);
    expect(status()).toBe('done');
    expect(view.container.querySelector('.caret')).toBeNull();
    const marks = (selector: string) => [...view.container.querySelectorAll(selector)].map((m) => m.textContent);
    expect(marks('.result-text mark.added')).toEqual(['4']);
    expect(marks('.original-text mark.removed')).toEqual(['3']);
    expect(resultText()).toBe('회의는 4시입니다');
    expect(text(view.container, '.original-text')).toBe('회의는 3시입니다');
    expect(buttonByText(view.container, '바꾸기')?.disabled).toBe(false);
  });

  it('drops every chunk and the answer of a request that a newer one replaced', async () => {
    const first = rewriteCall();
    await press({ key: 'r', code: 'KeyR' });
    const second = rewriteCall();
    expect(second.id).not.toBe(first.id);
    expect(second.args.regenerate).toBe(true);
    await step(() => {
      host.chunk(first.channel, 0, '옛 조각');
      host.end(first.channel, 1);
      host.answer(first.id, null);
    });
    expect(status()).toBe('loading');
    await stream(['새 조각']);
    expect(resultText()).toBe('새 조각');
  });

  it('drops later chunks after Escape and asks the native side to hide', async () => {
    await stream(['앞부분']);
    const escape = await press({ key: 'Escape', code: 'Escape', shiftKey: true });
    expect(escape.defaultPrevented).toBe(true);
    expect(host.callsOf('hide_popup')).toHaveLength(1);
    await stream(['뒷부분'], 1);
    await finish(2);
    expect(resultText()).toBe('앞부분');
    expect(status()).toBe('streaming');
  });

  it.each([
    [{ code: 'no_code', message: '초대 코드를 먼저 입력해 주세요.' }, '초대 코드를 먼저 입력해 주세요.', true],
    [{ code: 'invalid_code', message: '초대 코드가 올바르지 않아요.' }, '초대 코드가 올바르지 않아요.', true],
    [{ code: 'network', message: '네트워크에 연결할 수 없어요.' }, '네트워크에 연결할 수 없어요.', false],
    ['the argument args is missing', 'the argument args is missing', false],
  ])('shows the rejection %j with the settings link only for code errors', async (rejection, message, link) => {
    await step(() => host.reject(rewriteCall().id, rejection));
    expect(status()).toBe('error');
    const paragraph = view.container.querySelector('p.error');
    expect(paragraph?.firstChild?.textContent).toBe(message);
    const button = buttonByText(view.container, '설정 열기');
    expect(button !== null).toBe(link);
    if (button) {
      await click(button);
      expect(host.callsOf('open_settings')).toHaveLength(1);
    }
    // Return does nothing in this state; R retries.
    await press({ key: 'Enter', code: 'Enter' });
    expect(host.callsOf('rewrite')).toHaveLength(1);
    expect(host.callsOf('replace_selection')).toHaveLength(0);
    await press({ key: 'r', code: 'KeyR' });
    expect(host.callsOf('rewrite')).toHaveLength(2);
  });

  it('ends in done with an empty result when nothing came: accept does nothing, copy copies the empty text', async () => {
    await finish(0);
    expect(status()).toBe('done');
    const accept = buttonByText(view.container, '바꾸기')!;
    expect(accept.disabled).toBe(false);
    await click(accept);
    await press({ key: 'Enter', code: 'Enter' });
    expect(host.callsOf('replace_selection')).toHaveLength(0);
    await click(buttonByText(view.container, '복사'));
    expect(host.lastCall('copy_text').args).toEqual({ text: '' });
    expect(text(view.container, '.flash')).toBe('복사했어요');
  });

  it('toggles the source section', async () => {
    const toggle = view.container.querySelector('.original-toggle')!;
    expect(toggle.textContent).toBe('원문 ▸');
    await click(toggle);
    expect(view.container.querySelector('.original')?.className).toBe('original open');
    expect(toggle.textContent).toBe('원문 ▾');
  });
});

describe('accepting', () => {
  beforeEach(() => mountPopup());

  it('replaces the captured text with Return', async () => {
    await open('원문', 'grabbed');
    await stream(['고친 문장']);
    await finish(1);
    const enter = await press({ key: 'Enter', code: 'NumpadEnter' });
    expect(enter.defaultPrevented).toBe(true);
    expect(host.lastCall('replace_selection').args).toEqual({ text: '고친 문장' });
    expect(host.callsOf('copy_text')).toHaveLength(0);
  });

  it('copies a typed text, shows the confirmation and closes 900 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await open('', 'manual');
    const input = view.container.querySelector('textarea')!;
    await typeInto(input, '고칠 문장');
    await press({ key: 'Enter', code: 'Enter' }, input);
    expect(rewriteCall().args).toEqual({ text: '고칠 문장', preset: 'notice', note: null, regenerate: false });
    await stream(['고친 문장']);
    await finish(1);
    expect(buttonByText(view.container, '복사')?.className).toBe('action primary');
    await press({ key: 'Enter', code: 'Enter' });
    expect(host.lastCall('copy_text').args).toEqual({ text: '고친 문장' });
    expect(text(view.container, 'footer')).toBe('복사했어요. 원하는 곳에 붙여넣으세요.');
    await step(() => vi.advanceTimersByTime(899));
    expect(host.callsOf('hide_popup')).toHaveLength(0);
    await step(() => vi.advanceTimersByTime(1));
    expect(host.callsOf('hide_popup')).toHaveLength(1);
    expect(text(view.container, '.flash')).toBe('복사했어요. 원하는 곳에 붙여넣으세요.');
  });

  it('tells that a rewrite that could not be pasted back was copied, and closes 900 ms later', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await open('원문', 'grabbed');
    await stream(['고친 문장']);
    await finish(1);
    await press({ key: 'Enter', code: 'Enter' });
    expect(host.callsOf('replace_selection')).toHaveLength(1);
    expect(view.container.querySelector('.flash')).toBeNull();
    await step(() => host.emit('popup:copied', null));
    expect(text(view.container, '.flash')).toBe('복사했어요. 원하는 곳에 붙여넣으세요.');
    // The native side has put the text on the pasteboard already.
    expect(host.callsOf('copy_text')).toHaveLength(0);
    await step(() => vi.advanceTimersByTime(899));
    expect(host.callsOf('hide_popup')).toHaveLength(0);
    await step(() => vi.advanceTimersByTime(1));
    expect(host.callsOf('hide_popup')).toHaveLength(1);
  });

  it('does not close when the copy is refused', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    host.on('copy_text', () => new Rejection('pasteboard unavailable'));
    await open('', 'manual');
    const input = view.container.querySelector('textarea')!;
    await typeInto(input, '문장');
    await press({ key: 'Enter', code: 'Enter' }, input);
    await stream(['결과']);
    await finish(1);
    await press({ key: 'Enter', code: 'Enter' });
    expect(host.callsOf('copy_text')).toHaveLength(1);
    await step(() => vi.advanceTimersByTime(5000));
    expect(view.container.querySelector('.flash')).toBeNull();
    expect(host.callsOf('hide_popup')).toHaveLength(0);
  });
});

describe('keys', () => {
  beforeEach(async () => {
    await mountPopup();
  });

  async function typing(value: string) {
    await open('', 'manual');
    const input = view.container.querySelector('textarea')!;
    await typeInto(input, value);
    return input;
  }

  it('Return in the text area with blanks only does nothing and inserts no line break', async () => {
    const input = await typing('  \n ');
    const enter = await press({ key: 'Enter', code: 'Enter' }, input);
    expect(enter.defaultPrevented).toBe(true);
    expect(host.callsOf('rewrite')).toHaveLength(0);
  });

  it('Shift+Return in the text area keeps its line break', async () => {
    const input = await typing('첫 줄');
    const enter = await press({ key: 'Enter', code: 'Enter', shiftKey: true }, input);
    expect(enter.defaultPrevented).toBe(false);
    expect(host.callsOf('rewrite')).toHaveLength(0);
  });

  it.each([
    ['the composing flag', { isComposing: true }],
    ['key code 229', { keyCode: 229 }],
  ])('leaves keys of an input-method composition alone (%s)', async (_name, composing) => {
    const input = await typing('한글');
    for (const key of [
      { key: 'Enter', code: 'Enter' },
      { key: 'Escape', code: 'Escape' },
      { key: 'Tab', code: 'Tab' },
    ]) {
      const event = await press({ ...key, ...composing }, input);
      expect(event.defaultPrevented).toBe(false);
    }
    expect(host.callsOf('rewrite')).toHaveLength(0);
    expect(host.callsOf('hide_popup')).toHaveLength(0);
    expect(selectedChip()).toBe('2팀');
  });

  it('Tab wraps from the fifth chip to the first and Shift+Tab back, storing the choice', async () => {
    await open('문장', 'grabbed');
    await click(view.container.querySelectorAll('.chip')[4]);
    expect(selectedChip()).toBe('5인사팀');
    const tab = await press({ key: 'Tab', code: 'Tab' });
    expect(tab.defaultPrevented).toBe(true);
    expect(selectedChip()).toBe('1팀장님');
    expect(host.store.get('lastSlotId')).toBe('boss');
    expect(rewriteCall().args).toMatchObject({ preset: 'report', note: '결론부터', regenerate: false });
    await press({ key: 'Tab', code: 'Tab', shiftKey: true });
    expect(selectedChip()).toBe('5인사팀');
    expect(host.store.get('lastSlotId')).toBe('hr');
    expect(rewriteCall().args.preset).toBe('request');
    // Opening, the fifth chip, Tab, Shift+Tab: one request each.
    expect(host.callsOf('rewrite')).toHaveLength(4);
  });

  // WebKitGTK turns Shift+Tab into ISO_Left_Tab and reports its key as "Unidentified".
  it.each([
    ['with the key Tab', 'Tab'],
    ['with the key Unidentified', 'Unidentified'],
  ])('Shift+Tab %s selects the previous chip, from the first to the fifth', async (_name, key) => {
    await open('문장', 'grabbed');
    await click(view.container.querySelectorAll('.chip')[0]);
    const back = await press({ key, code: 'Tab', shiftKey: true });
    expect(back.defaultPrevented).toBe(true);
    expect(selectedChip()).toBe('5인사팀');
    expect(host.store.get('lastSlotId')).toBe('hr');
    expect(rewriteCall().args.preset).toBe('request');
    await press({ key, code: 'Tab', shiftKey: true });
    expect(selectedChip()).toBe('4거래처');
  });

  it('Shift+Tab in the text area keeps the focus there and selects the previous chip', async () => {
    const input = await typing('문장');
    input.focus();
    const back = await press({ key: 'Unidentified', code: 'Tab', shiftKey: true }, input);
    expect(back.defaultPrevented).toBe(true);
    expect(selectedChip()).toBe('1팀장님');
    expect(input.value).toBe('문장');
  });

  it('with the Win key held, digits, R and Return are not the plain keys', async () => {
    await open('원문', 'grabbed');
    await stream(['결과']);
    await finish(1);
    // The web view sets no modifier flag for the Win key: only its own down and up tell.
    await press(WIN);
    await press({ key: '3', code: 'Digit3' });
    await press({ key: 'Enter', code: 'Enter' });
    // Win+R counts as Command+R: it never reloads the page, and starts nothing.
    expect((await press({ key: 'r', code: 'KeyR' })).defaultPrevented).toBe(true);
    expect(selectedChip()).toBe('2팀');
    expect(host.callsOf('rewrite')).toHaveLength(1);
    expect(host.callsOf('replace_selection')).toHaveLength(0);
    await release(WIN);
    await press({ key: '3', code: 'Digit3' });
    expect(selectedChip()).toBe('3동료');
    expect(host.callsOf('rewrite')).toHaveLength(2);
  });

  it('forgets a held Win key when the window loses the focus', async () => {
    await open('원문', 'grabbed');
    await press({ ...WIN, code: 'OSRight' });
    await press({ key: '4', code: 'Digit4' });
    expect(selectedChip()).toBe('2팀');
    // Let go elsewhere: no key-up reaches the page.
    await step(() => window.dispatchEvent(new Event('blur')));
    await press({ key: '4', code: 'Digit4' });
    expect(selectedChip()).toBe('4거래처');
  });

  it.each([
    ['a captured text is pasted once', 'grabbed', 'replace_selection'],
    ['a typed text is copied once', 'manual', 'copy_text'],
  ])('a held Return accepts once: %s', async (_name, reason, command) => {
    if (reason === 'grabbed') {
      await open('원문', 'grabbed');
    } else {
      const input = await typing('원문');
      await press({ key: 'Enter', code: 'Enter' }, input);
    }
    await stream(['결과']);
    await finish(1);
    const first = await press({ key: 'Enter', code: 'Enter' });
    expect(first.defaultPrevented).toBe(true);
    for (let i = 0; i < 5; i++) {
      const repeat = await press({ key: 'Enter', code: 'Enter', repeat: true });
      expect(repeat.defaultPrevented).toBe(true);
    }
    expect(host.callsOf(command)).toHaveLength(1);
    expect(host.callsOf('rewrite')).toHaveLength(1);
  });

  it('a held Return in the text area asks for one rewrite only', async () => {
    const input = await typing('원문');
    await press({ key: 'Enter', code: 'Enter' }, input);
    await press({ key: 'Enter', code: 'Enter', repeat: true }, input);
    expect(host.callsOf('rewrite')).toHaveLength(1);
    await stream(['결과']);
    await finish(1);
    // Still held after the answer: the repeats neither copy nor ask again.
    await press({ key: 'Enter', code: 'Enter', repeat: true }, input);
    expect(host.callsOf('rewrite')).toHaveLength(1);
    expect(host.callsOf('copy_text')).toHaveLength(0);
  });

  // WebKit marks a press as a repeat when it saw no release of the key's
  // previous press, as after a pop-up hidden while Return was still down.
  it.each([
    ['a captured text is pasted', 'grabbed', 'replace_selection'],
    ['a typed text is copied', 'manual', 'copy_text'],
  ])('Return accepts on its first press of an opening, even marked as a repeat: %s', async (_name, reason, command) => {
    for (let opening = 1; opening <= 3; opening++) {
      if (reason === 'grabbed') {
        await open('원문', 'grabbed');
      } else {
        const input = await typing('원문');
        await press({ key: 'Enter', code: 'Enter', repeat: opening > 1 }, input);
      }
      await stream(['결과']);
      await finish(1);
      // The last opening's Return never came up where the page could see it.
      await press({ key: 'Enter', code: 'Enter', repeat: reason === 'grabbed' && opening > 1 });
      expect(host.callsOf(command)).toHaveLength(opening);
    }
  });

  it.each([
    ['Return asks for the rewrite', async (input: HTMLTextAreaElement) => press({ key: 'Enter', code: 'Enter' }, input)],
    ['a captured text opens the pop-up', async () => open('원문', 'grabbed')],
  ])('the text area gives up the focus before it goes: %s', async (_name, leave) => {
    const input = await typing('문장');
    input.focus();
    const blurred = vi.fn();
    input.addEventListener('blur', blurred);
    await leave(input);
    expect(view.container.querySelector('textarea')).toBeNull();
    expect(blurred).toHaveBeenCalledTimes(1);
  });

  it('Tab in the text area before any request only selects', async () => {
    const input = await typing('문장');
    await press({ key: 'Tab', code: 'Tab' }, input);
    expect(selectedChip()).toBe('3동료');
    expect(host.store.get('lastSlotId')).toBe('peer');
    expect(host.callsOf('rewrite')).toHaveLength(0);
  });

  it('digits go into the text area, and outside it pick the chip, also with Shift', async () => {
    const input = await typing('문장');
    const inArea = await press({ key: '3', code: 'Digit3' }, input);
    expect(inArea.defaultPrevented).toBe(false);
    expect(selectedChip()).toBe('2팀');
    await press({ key: '#', code: 'Digit3', shiftKey: true });
    expect(selectedChip()).toBe('3동료');
    await press({ key: '4', code: 'Numpad4' });
    expect(selectedChip()).toBe('3동료');
    await press({ key: '1', code: 'Digit1', metaKey: true });
    expect(selectedChip()).toBe('3동료');
  });

  it('R restarts with regenerate while loading; not in the text area', async () => {
    const input = await typing('문장');
    await press({ key: 'r', code: 'KeyR' }, input);
    expect(host.callsOf('rewrite')).toHaveLength(0);
    await press({ key: 'Enter', code: 'Enter' }, input);
    expect(status()).toBe('loading');
    expect(buttonByText(view.container, '다시')?.disabled).toBe(true);
    const r = await press({ key: 'r', code: 'KeyR' });
    expect(r.defaultPrevented).toBe(false);
    expect(host.callsOf('rewrite')).toHaveLength(2);
    expect(rewriteCall().args.regenerate).toBe(true);
  });

  it('Command+C copies a partial result while streaming unless text is selected', async () => {
    await open('원문', 'grabbed');
    await stream(['부분']);
    const copy = await press({ key: 'c', code: 'KeyC', metaKey: true });
    expect(copy.defaultPrevented).toBe(true);
    expect(host.lastCall('copy_text').args).toEqual({ text: '부분' });
    expect(text(view.container, '.flash')).toBe('복사했어요');

    const range = document.createRange();
    range.selectNodeContents(view.container.querySelector('.result-text')!);
    window.getSelection()!.removeAllRanges();
    window.getSelection()!.addRange(range);
    const selected = await press({ key: 'c', code: 'KeyC', ctrlKey: true });
    window.getSelection()!.removeAllRanges();
    expect(selected.defaultPrevented).toBe(false);
    expect(host.callsOf('copy_text')).toHaveLength(1);
  });

  it('the copy confirmation gives way to the buttons after 1200 ms', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await open('원문', 'grabbed');
    await stream(['결과']);
    await finish(1);
    await press({ key: 'c', code: 'KeyC', ctrlKey: true });
    expect(view.container.querySelectorAll('footer button')).toHaveLength(0);
    await step(() => vi.advanceTimersByTime(1199));
    expect(text(view.container, '.flash')).toBe('복사했어요');
    await step(() => vi.advanceTimersByTime(1));
    expect(view.container.querySelector('.flash')).toBeNull();
    expect(view.container.querySelectorAll('footer button')).toHaveLength(4);
    expect(host.callsOf('hide_popup')).toHaveLength(0);
  });

  it.each([
    ['Command+R', { metaKey: true }],
    ['Control+R', { ctrlKey: true }],
  ])('%s never reloads and starts nothing', async (_name, modifier) => {
    await open('원문', 'grabbed');
    const reload = await press({ key: 'r', code: 'KeyR', ...modifier });
    expect(reload.defaultPrevented).toBe(true);
    expect(host.callsOf('rewrite')).toHaveLength(1);
  });

  it('other keys keep their default action', async () => {
    await open('원문', 'grabbed');
    for (const key of [
      { key: 'a', code: 'KeyA' },
      { key: 'ArrowLeft', code: 'ArrowLeft' },
      { key: 'Enter', code: 'Enter', altKey: true },
    ]) {
      expect((await press(key)).defaultPrevented).toBe(false);
    }
    expect(host.callsOf('rewrite')).toHaveLength(1);
  });
});

describe('another recipient for a text typed by hand', () => {
  beforeEach(() => mountPopup());

  async function askFor(typed: string) {
    await open('', 'manual');
    const input = view.container.querySelector('textarea')!;
    await typeInto(input, typed);
    await press({ key: 'Enter', code: 'Enter' }, input);
  }

  it.each([
    ['while it is still loading', async () => {}],
    ['once it is done', async () => {
      await stream(['첫 결과']);
      await finish(1);
    }],
    ['after it failed', async () => {
      await step(() => host.reject(rewriteCall().id, { code: 'network', message: '연결이 끊겼어요.' }));
    }],
  ])('asks again in the new tone %s, by click and by digit', async (_name, settleFirst) => {
    await askFor('  직접 쓴 문장 ');
    expect(rewriteCall().args.preset).toBe('notice');
    await settleFirst();

    await click(view.container.querySelectorAll('.chip')[3]);
    expect(selectedChip()).toBe('4거래처');
    expect(host.callsOf('rewrite'), 'the pick asked for no rewrite in its tone').toHaveLength(2);
    expect(rewriteCall().args).toEqual({ text: '  직접 쓴 문장 ', preset: 'client', note: null, regenerate: false });
    expect(status()).toBe('loading');
    await stream(['거래처에 맞춘 문장']);
    expect(resultText()).toBe('거래처에 맞춘 문장');

    await press({ key: '1', code: 'Digit1' });
    expect(selectedChip()).toBe('1팀장님');
    expect(host.callsOf('rewrite'), 'the digit asked for no rewrite in its tone').toHaveLength(3);
    expect(rewriteCall().args).toMatchObject({ text: '  직접 쓴 문장 ', preset: 'report', note: '결론부터' });
  });
});

describe('timers of an earlier opening', () => {
  beforeEach(async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountPopup();
  });

  it('an accept, then a new opening 500 ms later: the new request is shown and not closed', async () => {
    await open('', 'manual');
    const input = view.container.querySelector('textarea')!;
    await typeInto(input, '고칠 문장');
    await press({ key: 'Enter', code: 'Enter' }, input);
    await stream(['고친 문장']);
    await finish(1);
    await press({ key: 'Enter', code: 'Enter' });
    expect(text(view.container, '.flash')).toBe('복사했어요. 원하는 곳에 붙여넣으세요.');
    await step(() => vi.advanceTimersByTime(500));
    await open('새 원문', 'grabbed');
    await step(() => vi.advanceTimersByTime(1000));
    expect(host.callsOf('hide_popup')).toHaveLength(0);
    expect(view.container.querySelector('.flash')).toBeNull();
    // The new request is still the current one: its pieces are shown.
    await stream(['새 결과']);
    expect(status()).toBe('streaming');
    expect(resultText()).toBe('새 결과');
  });

  it('the flash of an earlier copy does not cut the next one short', async () => {
    await open('원문', 'grabbed');
    await stream(['결과']);
    await finish(1);
    await press({ key: 'c', code: 'KeyC', ctrlKey: true });
    await step(() => vi.advanceTimersByTime(500));
    await open('원문 둘', 'grabbed');
    await stream(['결과 둘']);
    await finish(1);
    await step(() => vi.advanceTimersByTime(100));
    await press({ key: 'c', code: 'KeyC', ctrlKey: true });
    // 1200 ms after the first copy: the second confirmation stays its own 1200 ms.
    await step(() => vi.advanceTimersByTime(700));
    expect(text(view.container, '.flash')).toBe('복사했어요');
    await step(() => vi.advanceTimersByTime(500));
    expect(view.container.querySelector('.flash')).toBeNull();
  });
});

describe('the opening as the shell waits for it', () => {
  beforeEach(() => mountPopup());

  it('counts as handled only once the view holds the new opening', async () => {
    const handled = () => Number(document.documentElement.getAttribute('data-lumeran-events-handled') ?? 0);
    // The document outlives the page modules of earlier tests.
    document.documentElement.removeAttribute('data-lumeran-events-handled');
    const before = handled();
    host.emit('popup:open', { text: '새 문장', reason: 'manual' });
    // The settings are still being read: the shell must not show the window yet.
    expect(handled()).toBe(before);
    await flush();
    expect(handled()).toBe(before + 1);
    expect((view.container.querySelector('textarea.source-input') as HTMLTextAreaElement).value).toBe('새 문장');
  });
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

describe('the gear', () => {
  it('opens the settings and ignores a failure', async () => {
    await mountPopup();
    host.on('open_settings', () => new Rejection('no window'));
    await click(view.container.querySelector('.icon-button'));
    await flush();
    expect(host.callsOf('open_settings')).toHaveLength(1);
    expect(view.container.querySelector('.icon-button')?.getAttribute('title')).toBe('설정');
  });
});
