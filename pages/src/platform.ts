// Two small tests of the platform and the keyboard that both views use.

/** True in the system web view on macOS; it picks the key symbols and the accessibility card. */
export const IS_MAC: boolean = typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');

export interface ModifierState {
  readonly metaKey: boolean;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
}

/** A key pressed without Command, Control or Option; Shift may be held. */
export function isPlainKey(event: ModifierState): boolean {
  return !event.metaKey && !event.ctrlKey && !event.altKey;
}
