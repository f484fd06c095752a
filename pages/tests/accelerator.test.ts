import { describe, expect, it } from 'vitest';
import { acceleratorFromEvent, formatAccelerator, keyLabel } from '../src/accelerator';

describe('formatAccelerator', () => {
  it.each([
    ['shift+super+Space', '⇧ ⌘ Space', 'Shift + Win + Space'],
    ['control+alt+KeyT', '⌃ ⌥ T', 'Ctrl + Alt + T'],
    ['super+Digit1', '⌘ 1', 'Win + 1'],
    ['super+BracketLeft', '⌘ [', 'Win + ['],
    ['alt+F5', '⌥ F5', 'Alt + F5'],
    // Modifiers come in display order whatever their order in the text.
    ['super+shift+control+alt+keyq', '⌃ ⌥ ⇧ ⌘ Q', 'Ctrl + Alt + Shift + Win + Q'],
    [' Shift + Super + Backquote ', '⇧ ⌘ `', 'Shift + Win + `'],
    ['cmd+Backslash', '⌘ \\', '\\'],
    ['command+Quote', "⌘ '", "'"],
    ['hyper+ctrl+ArrowLeft', 'ArrowLeft', 'ArrowLeft'],
    ['KeyA', 'A', 'A'],
    ['', '', ''],
  ])('shows %j as %j on macOS and %j elsewhere', (accelerator, mac, other) => {
    expect(formatAccelerator(accelerator, true)).toBe(mac);
    expect(formatAccelerator(accelerator, false)).toBe(other);
  });
});

describe('keyLabel', () => {
  it.each([
    ['KeyT', 'T'],
    ['keyt', 'T'],
    ['Digit0', '0'],
    ['DIGIT9', '9'],
    ['Space', 'Space'],
    ['Enter', 'Enter'],
    ['Minus', '-'],
    ['Equal', '='],
    ['BracketRight', ']'],
    ['Semicolon', ';'],
    ['Comma', ','],
    ['Period', '.'],
    ['Slash', '/'],
    ['F12', 'F12'],
    ['Escape', 'Escape'],
    ['Numpad1', 'Numpad1'],
    ['KeyTT', 'KeyTT'],
    ['constructor', 'constructor'],
  ])('%s → %s', (code, label) => {
    expect(keyLabel(code)).toBe(label);
  });
});

describe('acceleratorFromEvent', () => {
  const none = { shiftKey: false, ctrlKey: false, altKey: false, metaKey: false };
  it.each([
    [{ code: 'KeyT', ctrlKey: true, altKey: true }, 'control+alt+KeyT'],
    [{ code: 'Space', shiftKey: true, metaKey: true }, 'shift+super+Space'],
    [{ code: 'Digit1', metaKey: true, shiftKey: true, ctrlKey: true, altKey: true }, 'shift+control+alt+super+Digit1'],
    [{ code: 'Escape', metaKey: true }, 'super+Escape'],
    [{ code: 'KeyA' }, 'KeyA'],
    [{ code: 'F5' }, 'F5'],
    [{ code: 'ShiftLeft', shiftKey: true }, null],
    [{ code: 'MetaRight', metaKey: true }, null],
    [{ code: 'ControlLeft', ctrlKey: true }, null],
    [{ code: 'AltRight', altKey: true }, null],
    [{ code: 'CapsLock' }, null],
    [{ code: 'Lang1' }, null],
    [{ code: 'Lang2', metaKey: true }, null],
    [{ code: '' }, null],
    [{ code: 'OSLeft' }, null],
    [{ code: 'OSRight', shiftKey: true }, null],
    [{ code: 'Unidentified', ctrlKey: true }, null],
  ])('%j → %j', (event, accelerator) => {
    expect(acceleratorFromEvent({ ...none, ...event })).toBe(accelerator);
  });
});
