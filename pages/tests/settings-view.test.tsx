import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, PENDING, Rejection } from './fake-host';
import { buttonByText, click, flush, press, render, step, text, typeInto, type Rendered } from './render';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 15_0) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)';

let host: FakeHost;
let view: Rendered;

interface Options {
  userAgent?: string;
  stored?: Record<string, unknown>;
  trusted?: boolean;
  /** The answer of get_shortcut_error: null as the native side gives while the shortcut is registered. */
  shortcutError?: unknown;
}

async function mountSettings({ userAgent = MAC, stored = {}, trusted = false, shortcutError = null }: Options = {}) {
  vi.resetModules();
  Object.defineProperty(window.navigator, 'userAgent', { value: userAgent, configurable: true });
  host = new FakeHost('settings').install();
  host.on('get_shortcut', () => 'shift+super+Space');
  host.on('get_shortcut_error', () => shortcutError);
  host.on('pause_shortcut', () => null);
  host.on('accessibility_status', () => trusted);
  host.on('open_accessibility_settings', () => null);
  for (const [key, value] of Object.entries(stored)) host.store.set(key, structuredClone(value));
  const { SettingsView } = await import('../src/SettingsView');
  view = await render(<SettingsView />);
}

const $ = (selector: string) => view.container.querySelector(selector);
const codeInput = () => $('input.code-input') as HTMLInputElement;
const shortcutCap = () => text(view.container, 'kbd.shortcut');
const pauses = () => host.callsOf('pause_shortcut').map((call) => call.args.paused);

afterEach(async () => {
  vi.useRealTimers();
  await view?.unmount();
});

describe('loading', () => {
  it('renders nothing before the store answers', async () => {
    vi.resetModules();
    host = new FakeHost('settings').install();
    host.on('shell:store.get', () => PENDING);
    host.on('get_shortcut', () => 'shift+super+Space');
    const { SettingsView } = await import('../src/SettingsView');
    view = await render(<SettingsView />);
    expect(view.container.innerHTML).toBe('');
  });

  it('shows the stored code, the slots and the shortcut in the header', async () => {
    await mountSettings({
      stored: {
        inviteCode: 'AB-12',
        slots: [
          { id: 'a', label: '부장님', base: 'report', note: '결론부터' },
          { id: 'b', label: '팀', base: 'notice', note: '' },
          { id: 'c', label: '이름이 아주아주 긴 동료 분', base: 'peer', note: '' },
          { id: 'd', label: '거래처', base: 'client', note: '' },
          { id: 'e', label: '인사', base: 'request', note: '' },
        ],
      },
    });
    expect(text(view.container, 'h1')).toBe('루메란');
    expect(text(view.container, '.settings-head .help')).toBe('아무 앱에서나 문장을 드래그하고 ⇧ ⌘ Space를 누르세요.');
    expect(text(view.container, '.settings-head kbd.key')).toBe('⇧ ⌘ Space');
    expect(shortcutCap()).toBe('⇧ ⌘ Space');
    expect(codeInput().value).toBe('AB-12');
    expect(codeInput().type).toBe('password');
    const labels = [...view.container.querySelectorAll('.slot-row input')].map((i) => (i as HTMLInputElement).value);
    // A stored name longer than the editor allows is shown as stored.
    expect(labels).toEqual(['부장님', '팀', '이름이 아주아주 긴 동료 분', '거래처', '인사']);
    const tones = [...view.container.querySelectorAll('select')].map((s) => (s as HTMLSelectElement).value);
    expect(tones).toEqual(['report', 'notice', 'peer', 'client', 'request']);
    const options = [...view.container.querySelectorAll('select')[0].querySelectorAll('option')];
    expect(options.map((o) => [o.value, o.textContent])).toEqual([
      ['report', '보고 톤'],
      ['request', '요청 톤'],
      ['notice', '공지 톤'],
      ['peer', '동료에게 톤'],
      ['client', '거래처 톤'],
    ]);
    expect($('[aria-label="1번 메모"]')?.getAttribute('maxlength')).toBe('300');
    expect($('[aria-label="1번 이름"]')?.getAttribute('maxlength')).toBe('10');
  });

  it('shows the shortcut with words and no accessibility card elsewhere than macOS', async () => {
    await mountSettings({ userAgent: LINUX });
    expect(shortcutCap()).toBe('Shift + Win + Space');
    expect(buttonByText(view.container, '권한 허용하기')).toBeNull();
    expect(view.container.querySelectorAll('section.card')).toHaveLength(3);
    expect(host.callsOf('accessibility_status')).toHaveLength(0);
  });

  it('leaves the key caps empty when the shortcut cannot be read', async () => {
    vi.resetModules();
    host = new FakeHost('settings').install();
    host.on('get_shortcut', () => new Rejection('no shortcut service'));
    host.on('accessibility_status', () => true);
    const { SettingsView } = await import('../src/SettingsView');
    view = await render(<SettingsView />);
    expect(shortcutCap()).toBe('');
  });
});

describe('invite code', () => {
  it('saves the trimmed code, shows the badge for 1500 ms and keeps the typed text', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await mountSettings();
    await typeInto(codeInput(), '  AB-12 \u3000');
    await click(buttonByText(view.container, '저장'));
    expect(host.store.get('inviteCode')).toBe('AB-12');
    expect(host.storeSaves).toBe(1);
    expect(codeInput().value).toBe('  AB-12 \u3000');
    expect(text(view.container, '.badge.ok')).toBe('저장됨');
    await step(() => vi.advanceTimersByTime(1499));
    expect(text(view.container, '.card-head .badge.ok')).toBe('저장됨');
    await step(() => vi.advanceTimersByTime(1));
    expect(buttonByText(view.container, '저장')?.closest('section')?.querySelector('.badge')).toBeNull();
  });

  it.each([
    ['Return saves', { key: 'Enter', code: 'Enter' }, true],
    ['Shift+Return saves', { key: 'Enter', code: 'Enter', shiftKey: true }, true],
    ['Command+Return saves', { key: 'Enter', code: 'Enter', metaKey: true }, true],
    ['Return while composing does not save', { key: 'Enter', code: 'Enter', isComposing: true }, false],
    ['Return with key code 229 does not save', { key: 'Enter', code: 'Enter', keyCode: 229 }, false],
    ['another key does not save', { key: 'a', code: 'KeyA' }, false],
  ])('%s', async (_name, key, saves) => {
    await mountSettings();
    await typeInto(codeInput(), 'CODE');
    await press(key, codeInput());
    expect(host.storeSaves).toBe(saves ? 1 : 0);
    expect(host.store.get('inviteCode')).toBe(saves ? 'CODE' : undefined);
  });

  it('saves a code of blanks as the empty string', async () => {
    await mountSettings({ stored: { inviteCode: 'OLD' } });
    await typeInto(codeInput(), '   ');
    await click(buttonByText(view.container, '저장'));
    expect(host.store.get('inviteCode')).toBe('');
    expect(host.storeSaves).toBe(1);
  });

  it('shows no badge when the save fails', async () => {
    await mountSettings();
    host.storeSaveError = 'disk full';
    await typeInto(codeInput(), 'CODE');
    await click(buttonByText(view.container, '저장'));
    expect($('.badge.ok')).toBeNull();
  });

  it('reveals and masks the code', async () => {
    await mountSettings();
    const toggle = buttonByText(view.container, '보기')!;
    expect(toggle.getAttribute('aria-label')).toBe('초대 코드 보기');
    expect(toggle.title).toBe('보기');
    await click(toggle);
    expect(codeInput().type).toBe('text');
    expect(toggle.textContent).toBe('가리기');
    expect(toggle.getAttribute('aria-label')).toBe('초대 코드 가리기');
    await click(toggle);
    expect(codeInput().type).toBe('password');
  });
});

describe('shortcut recorder', () => {
  async function startRecording() {
    await click(buttonByText(view.container, '변경'));
    expect(shortcutCap()).toBe('새 조합을 누르세요… (esc 취소)');
    expect($('kbd.shortcut')?.className).toBe('shortcut recording');
    expect(buttonByText(view.container, '기본값')).toBeNull();
    expect(pauses()).toEqual([true]);
  }

  it('waits past modifiers, sends the combination and shows the normalised answer', async () => {
    await mountSettings();
    host.on('set_shortcut', () => 'control+alt+KeyT');
    await startRecording();
    for (const code of ['ShiftLeft', 'ControlRight', 'AltLeft', 'MetaRight', 'CapsLock', 'Lang1', 'Lang2']) {
      const event = await press({ key: 'Shift', code });
      expect(event.defaultPrevented).toBe(true);
    }
    expect(host.callsOf('set_shortcut')).toHaveLength(0);
    await press({ key: 't', code: 'KeyT', ctrlKey: true, altKey: true });
    expect(host.lastCall('set_shortcut').args).toEqual({ accelerator: 'control+alt+KeyT' });
    expect(shortcutCap()).toBe('⌃ ⌥ T');
    expect(text(view.container, '.settings-head kbd.key')).toBe('⌃ ⌥ T');
    expect(pauses()).toEqual([true, false]);
    expect($('.field-error')).toBeNull();
  });

  it('shows a refusal under the row and ends the recording', async () => {
    await mountSettings();
    host.on('set_shortcut', () => new Rejection('Win, Ctrl, Alt 중 하나를 함께 눌러 주세요.'));
    await startRecording();
    await press({ key: 'a', code: 'KeyA' });
    expect(host.lastCall('set_shortcut').args).toEqual({ accelerator: 'KeyA' });
    expect(text(view.container, '.field-error')).toBe('Win, Ctrl, Alt 중 하나를 함께 눌러 주세요.');
    expect(shortcutCap()).toBe('⇧ ⌘ Space');
    expect(pauses()).toEqual([true, false]);

    // The default shortcut clears the error line.
    host.on('reset_shortcut', () => 'shift+super+Space');
    await click(buttonByText(view.container, '기본값'));
    expect(host.callsOf('reset_shortcut')).toHaveLength(1);
    expect($('.field-error')).toBeNull();
    expect(shortcutCap()).toBe('⇧ ⌘ Space');
  });

  it.each([
    ['Escape', { key: 'Escape', code: 'Escape' }],
    ['Shift+Escape', { key: 'Escape', code: 'Escape', shiftKey: true }],
  ])('%s ends the recording without a call', async (_name, key) => {
    await mountSettings();
    await startRecording();
    await press(key);
    expect(host.callsOf('set_shortcut')).toHaveLength(0);
    expect(shortcutCap()).toBe('⇧ ⌘ Space');
    expect(pauses()).toEqual([true, false]);
  });

  it('sends Command+Escape like any other combination', async () => {
    await mountSettings();
    host.on('set_shortcut', () => 'super+Escape');
    await startRecording();
    await press({ key: 'Escape', code: 'Escape', metaKey: true });
    expect(host.lastCall('set_shortcut').args).toEqual({ accelerator: 'super+Escape' });
    expect(shortcutCap()).toBe('⌘ Escape');
  });

  // WebKitGTK sends the Win key as code OSLeft or OSRight with the key "Super"
  // and sets no modifier flag while it is held.
  const winDown = (code = 'OSLeft') => press({ key: 'Super', code });
  const winUp = (code = 'OSLeft') =>
    step(() => window.dispatchEvent(new KeyboardEvent('keyup', { key: 'Super', code, bubbles: true })));

  it.each([
    ['Shift+Win+Space', 'OSLeft', { key: ' ', code: 'Space', shiftKey: true }, 'shift+super+Space'],
    ['Ctrl+Win+K', 'OSRight', { key: 'k', code: 'KeyK', ctrlKey: true }, 'control+super+KeyK'],
  ])('records %s with the Win key as super', async (_name, win, key, accelerator) => {
    await mountSettings({ userAgent: LINUX });
    host.on('set_shortcut', () => accelerator);
    await startRecording();
    expect((await winDown(win)).defaultPrevented).toBe(true);
    expect(host.callsOf('set_shortcut')).toHaveLength(0);
    await press(key);
    await winUp(win);
    expect(host.lastCall('set_shortcut').args).toEqual({ accelerator });
    expect(pauses()).toEqual([true, false]);
  });

  it('keeps waiting through the Win key alone and keys without a name', async () => {
    await mountSettings({ userAgent: LINUX });
    host.on('set_shortcut', () => 'control+alt+KeyT');
    await startRecording();
    await winDown();
    await winUp();
    // Meta_L, for one, arrives without a code the page could name.
    await press({ key: 'Meta', code: 'Unidentified' });
    expect(host.callsOf('set_shortcut')).toHaveLength(0);
    expect(shortcutCap()).toBe('새 조합을 누르세요… (esc 취소)');
    // Let go again, the Win key is no longer part of the next combination.
    await press({ key: 't', code: 'KeyT', ctrlKey: true, altKey: true });
    expect(host.lastCall('set_shortcut').args).toEqual({ accelerator: 'control+alt+KeyT' });
    expect(shortcutCap()).toBe('Ctrl + Alt + T');
  });

  it('counts a Win key pressed before the recording started', async () => {
    await mountSettings({ userAgent: LINUX });
    host.on('set_shortcut', () => 'super+KeyE');
    await winDown();
    await startRecording();
    await press({ key: 'e', code: 'KeyE' });
    expect(host.lastCall('set_shortcut').args).toEqual({ accelerator: 'super+KeyE' });
  });

  it('keeps every key away from the fields while recording', async () => {
    await mountSettings();
    host.on('set_shortcut', () => PENDING);
    await startRecording();
    const enter = await press({ key: 'Enter', code: 'Enter' }, codeInput());
    expect(enter.defaultPrevented).toBe(true);
    expect(host.storeSaves).toBe(0);
    // Keys pressed while a call is pending each send their own.
    await press({ key: 'x', code: 'KeyX', metaKey: true }, $('[aria-label="2번 이름"]')!);
    expect(host.callsOf('set_shortcut').map((call) => call.args.accelerator)).toEqual(['Enter', 'super+KeyX']);
  });

  it('cancels with the button, and resumes the global shortcut', async () => {
    await mountSettings();
    await startRecording();
    await click(buttonByText(view.container, '취소'));
    expect(shortcutCap()).toBe('⇧ ⌘ Space');
    expect(pauses()).toEqual([true, false]);
    // Keys after the recording reach the page again.
    const key = await press({ key: 'a', code: 'KeyA' }, codeInput());
    expect(key.defaultPrevented).toBe(false);
  });

  it('resumes the global shortcut when the view goes away mid-recording', async () => {
    await mountSettings();
    await startRecording();
    await view.unmount();
    await flush();
    expect(pauses()).toEqual([true, false]);
    view = { container: document.createElement('div'), unmount: async () => {} };
  });

  it('keeps the key cap and the error line when the reset is refused', async () => {
    await mountSettings();
    host.on('set_shortcut', () => new Rejection('다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요.'));
    host.on('reset_shortcut', () => new Rejection('store unavailable'));
    await startRecording();
    await press({ key: 'k', code: 'KeyK', metaKey: true });
    await click(buttonByText(view.container, '기본값'));
    expect(text(view.container, '.field-error')).toBe('다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요.');
    expect(shortcutCap()).toBe('⇧ ⌘ Space');
  });
});

describe('a shortcut refused at start', () => {
  const TAKEN = '다른 앱이 이미 쓰고 있는 조합이에요. 다른 조합을 골라 주세요.';

  it.each([
    ['the native side names a refusal', TAKEN, TAKEN],
    ['the shortcut is registered', null, null],
    ['the question is rejected', new Rejection('no shortcut service'), null],
    ['an empty text', '', null],
  ])('%s', async (_name, shortcutError, shown) => {
    await mountSettings({ userAgent: LINUX, shortcutError });
    expect(host.callsOf('get_shortcut_error').length).toBeGreaterThan(0);
    expect(text(view.container, '.field-error')).toBe(shown);
    // The key cap still shows the saved shortcut, which is the one to replace.
    expect(shortcutCap()).toBe('Shift + Win + Space');
  });

  it('goes away once another shortcut is recorded', async () => {
    await mountSettings({ userAgent: LINUX, shortcutError: TAKEN });
    host.on('set_shortcut', () => 'control+alt+KeyK');
    await click(buttonByText(view.container, '변경'));
    await press({ key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    expect($('.field-error')).toBeNull();
    expect(shortcutCap()).toBe('Ctrl + Alt + K');
  });

  it('does not cover a refusal the user has already seen', async () => {
    await mountSettings({ userAgent: LINUX, shortcutError: PENDING });
    host.on('set_shortcut', () => new Rejection('Win, Ctrl, Alt 중 하나를 함께 눌러 주세요.'));
    await click(buttonByText(view.container, '변경'));
    await press({ key: 'a', code: 'KeyA' });
    host.answer(host.lastCall('get_shortcut_error').id, TAKEN);
    await flush();
    expect(text(view.container, '.field-error')).toBe('Win, Ctrl, Alt 중 하나를 함께 눌러 주세요.');
  });
});

describe('accessibility card', () => {
  const card = () => buttonByText(view.container, '권한 허용하기')?.closest('section') ?? $('section.card:nth-of-type(3)');

  it('shows the granted badge alone when trusted', async () => {
    await mountSettings({ trusted: true });
    expect(host.lastCall('accessibility_status').args).toEqual({ prompt: false });
    expect(text(view.container, '.badge.ok')).toBe('허용됨');
    expect($('ol.steps')).toBeNull();
    expect(buttonByText(view.container, '권한 허용하기')).toBeNull();
  });

  it('shows the steps and the button when not trusted, and asks again when the window gains focus', async () => {
    let trusted = false;
    await mountSettings();
    host.on('accessibility_status', () => trusted);
    expect(text(card()!, '.badge.warn')).toBe('필요해요');
    expect([...view.container.querySelectorAll('ol.steps li')].map((li) => li.textContent)).toEqual([
      '아래 버튼을 눌러 시스템 설정을 열어요.',
      '목록에서 이 앱을 켜요. 없으면 + 버튼으로 추가해요.',
      '앱을 새로 빌드했다면 목록에서 지웠다가 다시 추가해야 할 수 있어요.',
    ]);
    const before = host.callsOf('accessibility_status').length;
    trusted = true;
    await step(() => host.emit('window:focus', false));
    expect(host.callsOf('accessibility_status')).toHaveLength(before);
    await step(() => host.emit('window:focus', true));
    expect(host.callsOf('accessibility_status')).toHaveLength(before + 1);
    expect(text(view.container, '.badge.ok')).toBe('허용됨');
    expect($('ol.steps')).toBeNull();
  });

  it('shows the need before the first answer', async () => {
    vi.resetModules();
    Object.defineProperty(window.navigator, 'userAgent', { value: MAC, configurable: true });
    host = new FakeHost('settings').install();
    host.on('get_shortcut', () => 'shift+super+Space');
    host.on('accessibility_status', () => PENDING);
    const { SettingsView } = await import('../src/SettingsView');
    view = await render(<SettingsView />);
    expect(text(view.container, '.badge.warn')).toBe('필요해요');
    expect(buttonByText(view.container, '권한 허용하기')).not.toBeNull();
  });

  it('prompts, then opens the system settings; a refused prompt opens nothing', async () => {
    await mountSettings();
    await click(buttonByText(view.container, '권한 허용하기'));
    expect(host.calls.filter((c) => c.cmd.includes('accessibility')).map((c) => [c.cmd, c.args])).toEqual([
      ['accessibility_status', { prompt: false }],
      ['accessibility_status', { prompt: false }],
      ['accessibility_status', { prompt: true }],
      ['open_accessibility_settings', {}],
    ]);
    host.on('accessibility_status', () => new Rejection('no'));
    await click(buttonByText(view.container, '권한 허용하기'));
    expect(host.callsOf('open_accessibility_settings')).toHaveLength(1);
    expect(text(view.container, '.badge.warn')).toBe('필요해요');
  });
});

describe('slots', () => {
  it('writes the whole list on every edit, without an explicit save', async () => {
    await mountSettings();
    await typeInto($('[aria-label="2번 이름"]'), '김 팀장님 ');
    await typeInto($('[aria-label="4번 기본 톤"]'), 'client');
    await typeInto($('[aria-label="5번 메모"]'), ' 짧게 ');
    expect(host.callsOf('shell:store.set').filter((c) => c.args.key === 'slots')).toHaveLength(3);
    expect(host.store.get('slots')).toEqual([
      { id: 'report', label: '보고', base: 'report', note: '' },
      { id: 'request', label: '김 팀장님 ', base: 'request', note: '' },
      { id: 'notice', label: '공지', base: 'notice', note: '' },
      { id: 'peer', label: '동료에게', base: 'client', note: '' },
      { id: 'client', label: '거래처', base: 'client', note: ' 짧게 ' },
    ]);
    expect(host.storeSaves).toBe(0);
  });

  it('keeps further keys of a stored slot through an edit', async () => {
    const stored = [
      { id: 'x1', label: 'A', base: 'report', note: '', colour: 'red' },
      { id: 'x2', label: 'B', base: 'report', note: '' },
      { id: 'x3', label: 'C', base: 'report', note: '' },
      { id: 'x4', label: 'D', base: 'report', note: '' },
      { id: 'x5', label: 'E', base: 'report', note: '' },
    ];
    await mountSettings({ stored: { slots: stored } });
    await typeInto($('[aria-label="1번 이름"]'), 'AA');
    expect((host.store.get('slots') as unknown[])[0]).toEqual({ ...stored[0], label: 'AA' });
  });

  it('resets all five slots in the view and the store', async () => {
    await mountSettings({
      stored: {
        slots: ['a', 'b', 'c', 'd', 'e'].map((id) => ({ id, label: id, base: 'peer', note: '메모' })),
      },
    });
    await click(buttonByText(view.container, '기본값으로'));
    expect(host.store.get('slots')).toEqual([
      { id: 'report', label: '보고', base: 'report', note: '' },
      { id: 'request', label: '요청', base: 'request', note: '' },
      { id: 'notice', label: '공지', base: 'notice', note: '' },
      { id: 'peer', label: '동료에게', base: 'peer', note: '' },
      { id: 'client', label: '거래처', base: 'client', note: '' },
    ]);
    const labels = [...view.container.querySelectorAll('.slot-row input')].map((i) => (i as HTMLInputElement).value);
    expect(labels).toEqual(['보고', '요청', '공지', '동료에게', '거래처']);
  });

  it('shows an edit even when the store refuses it', async () => {
    await mountSettings();
    host.on('shell:store.set', () => new Rejection('read-only'));
    await typeInto($('[aria-label="3번 메모"]'), '존댓말');
    expect(($('[aria-label="3번 메모"]') as HTMLTextAreaElement).value).toBe('존댓말');
  });
});

it('ends with the note on data use', async () => {
  await mountSettings();
  expect(text(view.container, '.footnote')).toBe(
    '고칠 문장은 말투를 다듬기 위해 Google Gemini로 전송되며 학습에 사용되지 않아요. 저희 서버에는 저장하지 않아요. ' +
      '비밀번호, 개인정보, 회사 기밀이 담긴 문장은 넣지 마세요. 받는 사람 설정은 이 컴퓨터에만 저장돼요.',
  );
});
