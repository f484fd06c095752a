// The pop-up's keys: Escape, Return, R, the digits and typing mode, as the
// page receives them.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, press, step, text, typeInto } from './render';
import { WIN, finish, host, mountPopup, open, release, rewriteCall, selectedChip, status, stream, view } from './popup-fixture';

afterEach(async () => {
  vi.useRealTimers();
  await view?.unmount();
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
