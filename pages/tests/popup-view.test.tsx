// The pop-up view: its openings, the stream of the answer, accepting it, a
// recipient picked for a typed text, timers, and the gear.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PENDING, Rejection } from './fake-host';
import { buttonByText, click, flush, press, step, text, typeInto } from './render';
import { SLOTS, finish, host, mountPopup, open, resultText, rewriteCall, selectedChip, status, stream, view } from './popup-fixture';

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
