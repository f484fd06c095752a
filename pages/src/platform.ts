// Two small tests of the platform and the keyboard that both views use, and
// the state of the Win key, which key events do not carry on this desktop.

/** True in the system web view on macOS; it picks the key symbols and the accessibility card. */
export const IS_MAC: boolean = typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export interface ModifierState {
  readonly metaKey: boolean;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
}

/** The codes of the Win (Super) key as WebKitGTK names them; elsewhere it sets metaKey. */
export const SUPER_CODES: ReadonlySet<string> = new Set(['OSLeft', 'OSRight']);

// WebKitGTK reports the Win key as a key of its own ("Super") but sets neither
// metaKey nor any getModifierState flag while it is held, so the page keeps
// the key's state itself from the key's own down and up.
const superKeysDown = new Set<string>();
let trackers = 0;

function isSuperKey(event: KeyboardEvent): boolean {
  return SUPER_CODES.has(event.code) || event.key === 'Super';
}

function onKeyDown(event: KeyboardEvent): void {
  if (isSuperKey(event)) superKeysDown.add(event.code);
}

function onKeyUp(event: KeyboardEvent): void {
  if (isSuperKey(event)) superKeysDown.delete(event.code);
}

function forgetKeys(): void {
  // A key let go while the window had no focus sends no key-up here.
  superKeysDown.clear();
}

/**
 * Follows the Win key in this page until the returned function is called.
 * Listens in the capture phase, so every other key handler sees the state
 * of before its own event. Several views may track at once.
 */
export function trackSuperKey(): () => void {
  if (trackers++ === 0) {
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    window.addEventListener('blur', forgetKeys);
  }
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    if (--trackers === 0) {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      window.removeEventListener('blur', forgetKeys);
      forgetKeys();
    }
  };
}

/** Command (meta) or the Win key is held. */
export function isSuperHeld(event: ModifierState): boolean {
  return event.metaKey || superKeysDown.size > 0;
}

/** A key pressed without Command (or Win), Control or Option; Shift may be held. */
export function isPlainKey(event: ModifierState): boolean {
  return !isSuperHeld(event) && !event.ctrlKey && !event.altKey;
}
