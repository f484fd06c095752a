// Rendering views into the test document the way the entry does (strict mode),
// and driving them the way the user does.
import { act, StrictMode, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { settle } from './fake-host';

export interface Rendered {
  container: HTMLElement;
  unmount(): Promise<void>;
}

export async function render(element: ReactElement): Promise<Rendered> {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => {
    root.render(<StrictMode>{element}</StrictMode>);
    await settle();
  });
  return {
    container,
    unmount: async () => {
      await act(async () => root.unmount());
      container.remove();
    },
  };
}

/** Lets answers, effects and renders run to rest. */
export async function flush(): Promise<void> {
  await act(async () => {
    await settle();
  });
}

/** Runs a step that makes the view change, then lets everything settle. */
export async function step(action: () => void): Promise<void> {
  await act(async () => {
    action();
    await settle();
  });
}

/** Presses a key on the target (the window when none); the event bubbles like a real one. */
export async function press(init: KeyboardEventInit, target: EventTarget = window): Promise<KeyboardEvent> {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  await step(() => target.dispatchEvent(event));
  return event;
}

export async function click(element: Element | null): Promise<void> {
  if (!element) throw new Error('nothing to click');
  await step(() => (element as HTMLElement).click());
}

/** Types a whole new value into a text field, as React sees an edit. */
export async function typeInto(element: Element | null, value: string): Promise<void> {
  if (!element) throw new Error('no field to type into');
  const field = element as HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value')?.set;
  if (!setter) throw new Error('the field has no value setter');
  await step(() => {
    setter.call(field, value);
    field.dispatchEvent(new Event(field.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  });
}

export function text(container: ParentNode, selector: string): string | null {
  return container.querySelector(selector)?.textContent ?? null;
}

/** The button whose word (its text apart from a key cap) or whole text is exactly the label. */
export function buttonByText(container: ParentNode, label: string): HTMLButtonElement | null {
  const word = (button: HTMLButtonElement) =>
    [...button.childNodes]
      .filter((node) => node.nodeName !== 'KBD')
      .map((node) => node.textContent)
      .join('');
  return (
    [...container.querySelectorAll('button')].find(
      (button) => button.textContent === label || word(button) === label,
    ) ?? null
  );
}
