// The view of the pop-up window: recipient chips, the source text, the
// rewrite as it streams in with its changes marked, and keyboard control.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Channel, invoke, listen } from './bridge';
import { DiffText } from './DiffText';
import { isBlank, originalSegments, rewrittenSegments, type Segment } from './diff';
import { codedError, type CodedError } from './errors';
import { IS_MAC, isPlainKey, isSuperHeld, trackSuperKey } from './platform';
import { cancelSegments, computeSegments, prepareSegments } from './segments';
import { DEFAULT_SLOTS, SETTINGS_KEYS, readSettings, writeSetting, type Slot } from './settings';
import type { PopupOpenPayload, PopupReason, RewriteArgs, RewriteChunk } from './types';
import './PopupView.css';

export type PopupStatus = 'idle' | 'loading' | 'streaming' | 'done' | 'error';

export const REASON_NOTICES: Readonly<Partial<Record<PopupReason, string>>> = Object.freeze({
  noSelection: '선택한 문장을 가져오지 못했어요. 여기에 붙여넣거나 입력해 주세요.',
  needsPermission: '문장을 가져오고 바꾸려면 손쉬운 사용 권한이 필요해요.',
});

/** Error codes whose message is followed by a link to the settings window. */
export const SETTINGS_ERROR_CODES: ReadonlySet<string> = new Set(['no_code', 'invalid_code']);

export const COPY_KEY_LABEL = IS_MAC ? '⌘' : 'Ctrl+';

const COPIED = '복사했어요';
const COPIED_TO_PASTE = '복사했어요. 원하는 곳에 붙여넣으세요.';
const FLASH_MS = 1200;
const FOLLOW_UP_MS = 900;
const SLOT_DIGITS = ['Digit1', 'Digit2', 'Digit3', 'Digit4', 'Digit5'];

interface PopupState {
  slots: readonly Slot[];
  selectedId: string;
  reason: PopupReason;
  source: string;
  result: string;
  status: PopupStatus;
  error: CodedError | null;
  flash: string;
  originalOpen: boolean;
}

const INITIAL_STATE: PopupState = {
  slots: DEFAULT_SLOTS,
  selectedId: DEFAULT_SLOTS[0].id,
  reason: 'manual',
  source: '',
  result: '',
  status: 'idle',
  error: null,
  flash: '',
  originalOpen: false,
};

/** The highlighting of one source and result, kept with the texts it belongs to. */
interface Highlight {
  readonly source: string;
  readonly result: string;
  readonly segments: Segment[];
}

function ignore(): void {
  // The answer of this command changes nothing in the view.
}

function currentSlotOf(state: PopupState): Slot {
  return state.slots.find((slot) => slot.id === state.selectedId) ?? state.slots[0];
}

function isInTextArea(event: KeyboardEvent): boolean {
  const target = event.target as Element | null;
  return target !== null && typeof target.tagName === 'string' && target.tagName === 'TEXTAREA';
}

// A text area removed from the page while it has the focus leaves WebKit's
// input method attached to the page: later keys would go through it (R
// composing "ㄱ", Escape switching the user's input mode). The focus is
// given up before the text area goes.
function releaseTextFocus(input: HTMLTextAreaElement | null): void {
  if (input !== null && document.activeElement === input) input.blur();
}

function hasPageSelection(): boolean {
  const selection = typeof window.getSelection === 'function' ? window.getSelection() : null;
  return selection !== null && selection.toString() !== '';
}

export function PopupView() {
  // The state lives in a reference as well as in React's state: key handlers,
  // channel messages and answers arrive between renders and must see every
  // change made before them, not the state of the last render.
  const model = useRef<PopupState>(INITIAL_STATE);
  const [state, setState] = useState<PopupState>(INITIAL_STATE);
  const requestCounter = useRef(0);
  const sourceInput = useRef<HTMLTextAreaElement | null>(null);
  // Return went down in this opening. WebKit calls a press a repeat whenever
  // it saw no release of the key's last press, which is also the case when
  // the pop-up was hidden while Return was still down: only a repeat of a
  // press seen in this opening is a held Return.
  const returnHeld = useRef(false);
  // The flash and the follow-up of a copy belong to the opening that made
  // them: the next opening cancels them, so none closes or changes it.
  const openingTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const [highlight, setHighlight] = useState<Highlight | null>(null);

  const later = useCallback((action: () => void, ms: number) => {
    const timer = setTimeout(() => {
      openingTimers.current.delete(timer);
      action();
    }, ms);
    openingTimers.current.add(timer);
  }, []);

  const update = useCallback((patch: Partial<PopupState>) => {
    model.current = { ...model.current, ...patch };
    setState(model.current);
  }, []);

  const startRewrite = useCallback(
    (text: string, slot: Slot, regenerate = false) => {
      if (isBlank(text)) return;
      releaseTextFocus(sourceInput.current);
      const request = ++requestCounter.current;
      const isCurrent = () => requestCounter.current === request;
      update({ result: '', error: null, status: 'loading' });
      const onChunk = new Channel<RewriteChunk>((chunk) => {
        if (!isCurrent() || typeof chunk !== 'string') return;
        update({ status: 'streaming', result: model.current.result + chunk });
      });
      const note = typeof slot.note === 'string' ? slot.note.trim() : '';
      const args: RewriteArgs = { text, preset: slot.base, note: note === '' ? null : note, regenerate };
      invoke('rewrite', { args, onChunk }).then(
        () => {
          if (isCurrent()) update({ status: 'done' });
        },
        (rejection: unknown) => {
          if (isCurrent()) update({ error: codedError(rejection), status: 'error' });
        },
      );
    },
    [update],
  );

  const selectSlot = useCallback(
    (slot: Slot) => {
      update({ selectedId: slot.id });
      writeSetting(SETTINGS_KEYS.lastSlotId, slot.id).catch(ignore);
      const { source, status, reason } = model.current;
      if (!isBlank(source) && (status !== 'idle' || reason === 'grabbed')) startRewrite(source, slot);
    },
    [update, startRewrite],
  );

  const closePopup = useCallback(() => {
    requestCounter.current += 1;
    invoke('hide_popup').catch(ignore);
  }, []);

  const openSettings = useCallback(() => {
    invoke('open_settings').catch(ignore);
  }, []);

  const copyResult = useCallback(
    async (flashText: string = COPIED, followUp?: () => void) => {
      try {
        await invoke('copy_text', { text: model.current.result });
      } catch {
        // Nothing was copied: no confirmation, and no follow-up either.
        return;
      }
      update({ flash: flashText });
      if (followUp) later(followUp, FOLLOW_UP_MS);
      else later(() => update({ flash: '' }), FLASH_MS);
    },
    [update, later],
  );

  const acceptResult = useCallback(() => {
    const { status, result, reason } = model.current;
    if (status !== 'done' || result === '') return;
    if (reason === 'grabbed') {
      // The native side hides the pop-up and pastes; the view has nothing more to do.
      invoke('replace_selection', { text: result }).catch(ignore);
      return;
    }
    void copyResult(COPIED_TO_PASTE, closePopup);
  }, [copyResult, closePopup]);

  const onPopupOpen = useCallback(
    async (payload: PopupOpenPayload) => {
      // Silence whatever still runs before waiting for anything.
      requestCounter.current += 1;
      // The highlighting's worker starts while the rewrite streams in, not after it.
      prepareSegments();
      returnHeld.current = false;
      openingTimers.current.forEach(clearTimeout);
      openingTimers.current.clear();
      let snapshot;
      try {
        snapshot = await readSettings();
      } catch {
        // Without the store there are no slots to open with; the view stays as it was.
        return;
      }
      const slot = snapshot.slots.find((item) => item.id === snapshot.lastSlotId) ?? snapshot.slots[0];
      const text = typeof payload?.text === 'string' ? payload.text : '';
      const reason = payload?.reason;
      // Rendered at once, so that the text area exists for the focus below and
      // a captured text's first render already shows the loading line.
      flushSync(() => {
        update({
          slots: snapshot.slots,
          selectedId: slot.id,
          reason,
          source: text,
          result: '',
          error: null,
          flash: '',
          originalOpen: false,
          status: 'idle',
        });
        if (reason === 'grabbed') startRewrite(text, slot, false);
      });
      if (reason !== 'grabbed') {
        setTimeout(() => sourceInput.current?.focus(), 0);
      }
    },
    [update, startRewrite],
  );

  const handlePopupKey = useCallback(
    (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229) return;
      const current = model.current;
      const inTextArea = isInTextArea(event);
      const plain = isPlainKey(event);
      if (event.key === 'Escape') {
        event.preventDefault();
        closePopup();
        return;
      }
      if (event.key === 'Enter' && plain && !event.shiftKey) {
        event.preventDefault();
        // A held Return repeats; only its first press accepts or asks.
        if (event.repeat && returnHeld.current) return;
        returnHeld.current = true;
        if (current.status === 'done') acceptResult();
        else if (inTextArea && current.status !== 'loading' && current.status !== 'streaming') {
          startRewrite(current.source, currentSlotOf(current));
        }
        return;
      }
      // Shift+Tab arrives from WebKitGTK as code "Tab" with the key "Unidentified".
      if (event.key === 'Tab' || event.code === 'Tab') {
        event.preventDefault();
        const n = current.slots.length;
        const i = Math.max(0, current.slots.indexOf(currentSlotOf(current)));
        selectSlot(current.slots[event.shiftKey ? (i + n - 1) % n : (i + 1) % n]);
        return;
      }
      if (!inTextArea && plain && SLOT_DIGITS.includes(event.code)) {
        const slot = current.slots[SLOT_DIGITS.indexOf(event.code)];
        if (slot) selectSlot(slot);
        return;
      }
      if (!inTextArea && plain && event.code === 'KeyR' && !isBlank(current.source)) {
        startRewrite(current.source, currentSlotOf(current), true);
        return;
      }
      const command = isSuperHeld(event) || event.ctrlKey;
      if (command && event.code === 'KeyC' && !hasPageSelection() && current.result !== '') {
        event.preventDefault();
        void copyResult();
        return;
      }
      if (command && event.code === 'KeyR') {
        // Reloading would lose the pop-up's state; the page is never reloaded.
        event.preventDefault();
      }
    },
    [closePopup, acceptResult, startRewrite, selectSlot, copyResult],
  );

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let mounted = true;
    // The shell shows the window once the returned promise has settled: by
    // then the view holds the new opening's state.
    listen<PopupOpenPayload>('popup:open', (payload) => onPopupOpen(payload)).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error('lumeran: cannot listen to popup:open', error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [onPopupOpen]);

  // The native side could not paste where the text came from and put the
  // rewrite on the pasteboard instead: the same word as a typed text's copy.
  const onPasteCopied = useCallback(() => {
    update({ flash: COPIED_TO_PASTE });
    later(closePopup, FOLLOW_UP_MS);
  }, [update, later, closePopup]);

  useEffect(() => {
    let unlisten: (() => void) | undefined;
    let mounted = true;
    listen('popup:copied', () => onPasteCopied()).then(
      (stop) => {
        if (mounted) unlisten = stop;
        else stop();
      },
      (error: unknown) => console.error('lumeran: cannot listen to popup:copied', error),
    );
    return () => {
      mounted = false;
      unlisten?.();
    };
  }, [onPasteCopied]);

  useEffect(() => trackSuperKey(), []);

  useEffect(() => {
    window.addEventListener('keydown', handlePopupKey);
    return () => window.removeEventListener('keydown', handlePopupKey);
  }, [handlePopupKey]);

  const { slots, selectedId, reason, source, result, status, error, flash, originalOpen } = state;
  const editable = reason !== 'grabbed';
  // Asked for as soon as the finished result is in the document, before the
  // page paints it, so that the worker's time runs alongside that frame.
  useLayoutEffect(() => {
    if (status !== 'done' || result === '') return;
    let current = true;
    computeSegments(source, result).then((segments) => {
      if (current) setHighlight({ source, result, segments });
    }, ignore);
    return () => {
      current = false;
      cancelSegments();
    };
  }, [status, source, result]);
  // The plain texts stand until the segments of exactly these texts arrive.
  const segments =
    status === 'done' && highlight !== null && highlight.source === source && highlight.result === result
      ? highlight.segments
      : null;
  const notice = REASON_NOTICES[reason];
  const showInput = editable && status === 'idle';

  return (
    <main className="popup" data-status={status}>
      <header className="chips" role="tablist" aria-label="받는 사람">
        {slots.map((slot, i) => {
          const active = slot.id === selectedId;
          return (
            <button
              key={i}
              type="button"
              role="tab"
              aria-selected={active}
              className={active ? 'chip active' : 'chip'}
              title={slot.note !== '' ? slot.note : undefined}
              tabIndex={-1}
              onClick={() => selectSlot(slot)}
            >
              <span className="chip-num">{i + 1}</span>
              {slot.label}
            </button>
          );
        })}
        <button type="button" className="icon-button" title="설정" tabIndex={-1} onClick={openSettings}>
          {'\u2699\uFE0E'}
        </button>
      </header>
      {notice !== undefined && (
        <p className="notice">
          {notice}
          {reason === 'needsPermission' && (
            <button type="button" className="link" onClick={openSettings}>
              권한 설정하기
            </button>
          )}
        </p>
      )}
      {showInput ? (
        <textarea
          ref={sourceInput}
          className="source-input"
          value={source}
          placeholder="고칠 문장을 입력하고 Enter"
          onChange={(event) => update({ source: event.target.value })}
        />
      ) : (
        <section className="result" aria-live="polite">
          {status === 'loading' && <p className="placeholder">다듬는 중…</p>}
          {status === 'error' && error !== null && (
            <p className="error">
              {error.message}
              {SETTINGS_ERROR_CODES.has(error.code) && (
                <button type="button" className="link" onClick={openSettings}>
                  설정 열기
                </button>
              )}
            </p>
          )}
          {(status === 'streaming' || status === 'done') && (
            <p className="result-text">
              {segments ? <DiffText segments={rewrittenSegments(segments)} kind="added" /> : result}
              {status === 'streaming' && <span className="caret" />}
            </p>
          )}
        </section>
      )}
      {source !== '' && !showInput && (
        <section className={originalOpen ? 'original open' : 'original'}>
          <button
            type="button"
            className="original-toggle"
            tabIndex={-1}
            onClick={() => update({ originalOpen: !model.current.originalOpen })}
          >
            {originalOpen ? '원문 ▾' : '원문 ▸'}
          </button>
          <p className="original-text">
            {segments ? <DiffText segments={originalSegments(segments)} kind="removed" /> : source}
          </p>
        </section>
      )}
      <footer className="actions">
        {flash !== '' ? (
          <span className="flash">{flash}</span>
        ) : (
          <>
            <button
              type="button"
              className="action primary"
              tabIndex={-1}
              disabled={status !== 'done'}
              onClick={acceptResult}
            >
              <kbd>↵</kbd>
              {reason === 'grabbed' ? '바꾸기' : '복사'}
            </button>
            <button
              type="button"
              className="action"
              tabIndex={-1}
              disabled={isBlank(source) || status === 'loading'}
              onClick={() => startRewrite(model.current.source, currentSlotOf(model.current), true)}
            >
              <kbd>R</kbd>
              다시
            </button>
            {reason === 'grabbed' && (
              <button
                type="button"
                className="action"
                tabIndex={-1}
                disabled={status !== 'done'}
                onClick={() => void copyResult()}
              >
                <kbd>{COPY_KEY_LABEL}C</kbd>
                복사
              </button>
            )}
            <span className="spacer" />
            <button type="button" className="action" tabIndex={-1} onClick={closePopup}>
              <kbd>esc</kbd>
              닫기
            </button>
          </>
        )}
      </footer>
    </main>
  );
}
