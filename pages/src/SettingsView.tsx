// The view of the settings window: invite code, global shortcut, the
// accessibility permission and the tone of each recipient slot.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent as ReactKeyboardEvent,
} from 'react';
import { acceleratorFromEvent, formatAccelerator } from './accelerator';
import { invoke, listenWindowFocus } from './bridge';
import { trimWhiteSpace } from './diff';
import { errorText } from './errors';
import { IS_MAC, isPlainKey, isSuperHeld, trackSuperKey } from './platform';
import { DEFAULT_SLOTS, PRESETS, SETTINGS_KEYS, flushStore, readSettings, writeSetting, type Slot } from './settings';
import './SettingsView.css';

const SAVED_BADGE_MS = 1500;
const FOOTNOTE =
  '고칠 문장은 말투를 다듬기 위해 Google Gemini로 전송되며 학습에 사용되지 않아요. 저희 서버에는 저장하지 않아요. ' +
  '비밀번호, 개인정보, 회사 기밀이 담긴 문장은 넣지 마세요. 받는 사람 설정은 이 컴퓨터에만 저장돼요.';
const LABEL_MAX_LENGTH = 10;
const NOTE_MAX_LENGTH = 300;

function ignore(): void {
  // The answer of this command changes nothing in the view.
}

function isComposing(event: ReactKeyboardEvent): boolean {
  return event.nativeEvent.isComposing || event.nativeEvent.keyCode === 229;
}

export function SettingsView() {
  const [loaded, setLoaded] = useState(false);
  const [inviteCode, setInviteCode] = useState('');
  const [saved, setSaved] = useState(false);
  const [revealed, setRevealed] = useState(false);
  const [slots, setSlots] = useState<readonly Slot[]>(DEFAULT_SLOTS);
  const [accelerator, setAccelerator] = useState('');

  useEffect(() => {
    let mounted = true;
    invoke('get_shortcut').then((answer) => {
      if (mounted && typeof answer === 'string') setAccelerator(answer);
    }, ignore);
    readSettings().then(
      (snapshot) => {
        if (!mounted) return;
        setInviteCode(snapshot.inviteCode);
        setSlots(snapshot.slots);
        setLoaded(true);
      },
      (error: unknown) => {
        // The store is opened once per page; without it the window stays empty.
        console.error('lumeran: cannot read the settings', error);
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  const updateSlots = useCallback((next: readonly Slot[]) => {
    setSlots(next);
    // The store's automatic save writes the file; a failed write leaves the edit on screen.
    writeSetting(SETTINGS_KEYS.slots, next).catch(ignore);
  }, []);

  const saveInviteCode = async () => {
    try {
      await writeSetting(SETTINGS_KEYS.inviteCode, trimWhiteSpace(inviteCode));
      await flushStore();
    } catch {
      return;
    }
    setSaved(true);
    setTimeout(() => setSaved(false), SAVED_BADGE_MS);
  };

  if (!loaded) return null;

  return (
    <main className="settings">
      <header className="settings-head">
        <h1>루메란</h1>
        <p className="help">
          아무 앱에서나 문장을 드래그하고 <kbd className="key">{formatAccelerator(accelerator)}</kbd>를 누르세요.
        </p>
      </header>

      <section className="card">
        <div className="card-head">
          <h2>초대 코드</h2>
          {saved && <span className="badge ok">저장됨</span>}
        </div>
        <div className="inline">
          <input
            className="input code-input"
            type={revealed ? 'text' : 'password'}
            value={inviteCode}
            placeholder="받은 초대 코드를 붙여넣으세요"
            autoComplete="off"
            spellCheck={false}
            onChange={(event) => setInviteCode(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter' && !isComposing(event)) void saveInviteCode();
            }}
          />
          <button
            type="button"
            className="button"
            title={revealed ? '가리기' : '보기'}
            aria-label={revealed ? '초대 코드 가리기' : '초대 코드 보기'}
            onClick={() => setRevealed((value) => !value)}
          >
            {revealed ? '가리기' : '보기'}
          </button>
          <button type="button" className="button primary" onClick={() => void saveInviteCode()}>
            저장
          </button>
        </div>
      </section>

      <ShortcutCard accelerator={accelerator} onChange={setAccelerator} />

      {IS_MAC && <AccessibilityCard />}

      <section className="card">
        <div className="card-head">
          <h2>받는 사람별 톤</h2>
          <button type="button" className="button subtle" onClick={() => updateSlots(DEFAULT_SLOTS)}>
            기본값으로
          </button>
        </div>
        <p className="help">팝업 위쪽 칩 5개예요. 숫자 1~5나 Tab으로 바꿀 수 있어요. 변경은 바로 저장돼요.</p>
        <div className="slots">
          {slots.map((slot, index) => (
            <SlotEditor
              key={index}
              slot={slot}
              index={index}
              onChange={(edited) => updateSlots(slots.map((item, i) => (i === index ? edited : item)))}
            />
          ))}
        </div>
      </section>

      <p className="footnote">{FOOTNOTE}</p>
    </main>
  );
}

export interface ShortcutCardProps {
  accelerator: string;
  onChange(accelerator: string): void;
}

export function ShortcutCard({ accelerator, onChange }: ShortcutCardProps) {
  const [recording, setRecording] = useState(false);
  const [fieldError, setFieldError] = useState('');
  // The key listener lives as long as the recording; it must call the latest onChange.
  // Updated after each render, before any key can reach the listener.
  const onChangeRef = useRef(onChange);
  useLayoutEffect(() => {
    onChangeRef.current = onChange;
  });

  // Followed for the card's whole life: the Win key may go down before "변경" is clicked.
  useEffect(() => trackSuperKey(), []);

  useEffect(() => {
    let mounted = true;
    // A saved shortcut that another application held at start is told as a
    // refused recording is, so the user records another one.
    invoke('get_shortcut_error').then((answer) => {
      if (!mounted || typeof answer !== 'string' || answer === '') return;
      setFieldError((shown) => (shown === '' ? answer : shown));
    }, ignore);
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    if (!recording) return;
    const recordShortcutKey = (event: KeyboardEvent) => {
      // While recording, no field or other handler of the page sees the key.
      event.preventDefault();
      event.stopPropagation();
      if (event.key === 'Escape' && isPlainKey(event)) {
        setRecording(false);
        return;
      }
      // The Win key's state comes from the page's own tracking, not the event.
      const text = acceleratorFromEvent({
        code: event.code,
        shiftKey: event.shiftKey,
        ctrlKey: event.ctrlKey,
        altKey: event.altKey,
        metaKey: isSuperHeld(event),
      });
      if (text === null) return;
      invoke('set_shortcut', { accelerator: text }).then(
        (answer) => {
          if (typeof answer === 'string') onChangeRef.current(answer);
          setFieldError('');
          setRecording(false);
        },
        (rejection: unknown) => {
          setFieldError(errorText(rejection));
          setRecording(false);
        },
      );
    };
    // The global shortcut is off while a new one is recorded, so pressing it is recorded too.
    invoke('pause_shortcut', { paused: true }).catch(ignore);
    window.addEventListener('keydown', recordShortcutKey, true);
    return () => {
      window.removeEventListener('keydown', recordShortcutKey, true);
      // Registered again from the store, also when the tray's pause item is on.
      invoke('pause_shortcut', { paused: false }).catch(ignore);
    };
  }, [recording]);

  const resetShortcut = () => {
    invoke('reset_shortcut').then((answer) => {
      if (typeof answer === 'string') onChangeRef.current(answer);
      setFieldError('');
    }, ignore);
  };

  return (
    <section className="card">
      <div className="card-head">
        <h2>단축키</h2>
      </div>
      <div className="inline shortcut-row">
        {/* One element per state: the web view left the old key cap's text
            painted under the pulsing one when a single element changed. */}
        {recording ? (
          <kbd key="recording" className="shortcut recording">새 조합을 누르세요… (esc 취소)</kbd>
        ) : (
          <kbd key="shortcut" className="shortcut">{formatAccelerator(accelerator)}</kbd>
        )}
        <button type="button" className="button" onClick={() => setRecording((value) => !value)}>
          {recording ? '취소' : '변경'}
        </button>
        {!recording && (
          <button type="button" className="button subtle" onClick={resetShortcut}>
            기본값
          </button>
        )}
      </div>
      {fieldError !== '' && <p className="field-error">{fieldError}</p>}
    </section>
  );
}

export function AccessibilityCard() {
  const [granted, setGranted] = useState<boolean | undefined>(undefined);

  const refreshAccessibility = useCallback(() => {
    invoke('accessibility_status', { prompt: false }).then((answer) => setGranted(answer === true), ignore);
  }, []);

  useEffect(() => {
    refreshAccessibility();
    let mounted = true;
    let unlisten: (() => void) | undefined;
    // Coming back from System Settings gives the window focus again: ask anew then.
    listenWindowFocus((focused) => {
      if (focused) refreshAccessibility();
    }).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error('lumeran: cannot listen to the window focus', error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [refreshAccessibility]);

  const grantAccess = async () => {
    try {
      await invoke('accessibility_status', { prompt: true });
      await invoke('open_accessibility_settings');
    } catch {
      // The badge follows at the next focus gain; a failed step shows nothing of its own.
    }
  };

  return (
    <section className="card">
      <div className="card-head">
        <h2>손쉬운 사용 권한</h2>
        {granted === true ? <span className="badge ok">허용됨</span> : <span className="badge warn">필요해요</span>}
      </div>
      <p className="help">
        선택한 문장을 복사하고 고친 문장을 붙여넣으려면 필요해요. 키보드 입력을 기록하거나 저장하지 않아요.
      </p>
      {granted !== true && (
        <>
          <ol className="steps">
            <li>아래 버튼을 눌러 시스템 설정을 열어요.</li>
            <li>목록에서 이 앱을 켜요. 없으면 + 버튼으로 추가해요.</li>
            <li>앱을 새로 빌드했다면 목록에서 지웠다가 다시 추가해야 할 수 있어요.</li>
          </ol>
          <button type="button" className="button primary" onClick={() => void grantAccess()}>
            권한 허용하기
          </button>
        </>
      )}
    </section>
  );
}

export interface SlotEditorProps {
  slot: Slot;
  index: number;
  onChange(slot: Slot): void;
}

export function SlotEditor({ slot, index, onChange }: SlotEditorProps) {
  const number = index + 1;
  return (
    <div className="slot">
      <span className="slot-num">{number}</span>
      <div className="slot-fields">
        <div className="slot-row">
          <input
            className="input"
            value={slot.label}
            maxLength={LABEL_MAX_LENGTH}
            placeholder="이름 (예: 박 팀장님)"
            aria-label={`${number}번 이름`}
            onChange={(event) => onChange({ ...slot, label: event.target.value })}
          />
          <select
            className="input"
            value={slot.base}
            aria-label={`${number}번 기본 톤`}
            onChange={(event) => onChange({ ...slot, base: event.target.value })}
          >
            {PRESETS.map((preset) => (
              <option key={preset.id} value={preset.id}>
                {preset.label} 톤
              </option>
            ))}
          </select>
        </div>
        <textarea
          className="input note"
          rows={2}
          value={slot.note}
          maxLength={NOTE_MAX_LENGTH}
          placeholder="메모 (선택) 예: 결론부터, 짧게, 이모지 금지"
          aria-label={`${number}번 메모`}
          onChange={(event) => onChange({ ...slot, note: event.target.value })}
        />
      </div>
    </div>
  );
}
