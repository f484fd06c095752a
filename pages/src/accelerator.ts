// The shortcut as the settings view shows and records it. The accelerator
// string is the native side's text form: the held modifier words in the order
// shift, control, alt, super, then the key's code, joined by "+".
import { IS_MAC } from './platform';

/** Key codes that never end a recording on their own: modifiers and the input-language keys. */
export const MODIFIER_CODES: ReadonlySet<string> = new Set([
  'ShiftLeft',
  'ShiftRight',
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
  // WebKitGTK's codes of the Win key.
  'OSLeft',
  'OSRight',
  'CapsLock',
  'Lang1',
  'Lang2',
]);

/** Display texts of the punctuation and named keys, by code in lower case. */
export const KEY_LABELS: Readonly<Record<string, string>> = Object.freeze({
  space: 'Space',
  enter: 'Enter',
  backquote: '`',
  minus: '-',
  equal: '=',
  bracketleft: '[',
  bracketright: ']',
  backslash: '\\',
  semicolon: ';',
  quote: "'",
  comma: ',',
  period: '.',
  slash: '/',
});

/** The display text of a key code: KeyT → T, Digit1 → 1, BracketLeft → [, F5 stays F5. */
export function keyLabel(code: string): string {
  if (/^key[a-z]$/i.test(code)) return code.slice(3).toUpperCase();
  if (/^digit[0-9]$/i.test(code)) return code.slice(5);
  const lower = code.toLowerCase();
  return Object.hasOwn(KEY_LABELS, lower) ? KEY_LABELS[lower] : code;
}

/**
 * The display form of an accelerator string: key symbols joined by blanks on
 * macOS (⇧ ⌘ Space), words joined by " + " elsewhere (Shift + Win + Space).
 * Modifier pieces of unknown names are left out.
 */
export function formatAccelerator(accelerator: string, mac: boolean = IS_MAC): string {
  const pieces = accelerator.split('+').map((piece) => piece.trim());
  const key = pieces.pop() ?? '';
  const modifiers = new Set(pieces.map((piece) => piece.toLowerCase()));
  const shown: string[] = [];
  if (mac) {
    if (modifiers.has('control')) shown.push('⌃');
    if (modifiers.has('alt')) shown.push('⌥');
    if (modifiers.has('shift')) shown.push('⇧');
    if (modifiers.has('super') || modifiers.has('cmd') || modifiers.has('command')) shown.push('⌘');
    shown.push(keyLabel(key));
    return shown.join(' ');
  }
  if (modifiers.has('control')) shown.push('Ctrl');
  if (modifiers.has('alt')) shown.push('Alt');
  if (modifiers.has('shift')) shown.push('Shift');
  if (modifiers.has('super')) shown.push('Win');
  shown.push(keyLabel(key));
  return shown.join(' + ');
}

export interface RecordedKey {
  readonly code: string;
  readonly shiftKey: boolean;
  readonly ctrlKey: boolean;
  readonly altKey: boolean;
  readonly metaKey: boolean;
}

/**
 * The accelerator string of a key press, or null while only a modifier or an
 * input-language key is down. A press without modifiers gives its code alone;
 * the native side decides whether it is usable. An event without a code, or
 * with the code "Unidentified" (keys the web view cannot name, such as Meta_L
 * on this desktop), names no key that could be registered, so it is waited
 * past like a modifier. `metaKey` stands for Command or the Win key.
 */
export function acceleratorFromEvent(event: RecordedKey): string | null {
  if (event.code === '' || event.code === 'Unidentified' || MODIFIER_CODES.has(event.code)) return null;
  const words: string[] = [];
  if (event.shiftKey) words.push('shift');
  if (event.ctrlKey) words.push('control');
  if (event.altKey) words.push('alt');
  if (event.metaKey) words.push('super');
  words.push(event.code);
  return words.join('+');
}
