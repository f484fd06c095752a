// The page side of the shell's page bridge. This is the only module that knows
// how calls, answers, channel messages and events are carried; everything else
// in the pages goes through the functions below.
//
// Before any page script runs, the shell defines a frozen `window.__LUMERAN__`
// holding the window's label, `post` (one JSON text page → native) and
// `setReceiver` (the page's handler for JSON texts native → page; texts that
// come before a handler is set are queued by the shell and handed over in
// order).

export interface LumeranHost {
  readonly label: string;
  post(text: string): void;
  setReceiver(receiver: (text: string) => void): void;
}

declare global {
  interface Window {
    __LUMERAN__?: LumeranHost;
  }
}

/** A JSON value as the native side sends and receives it. */
export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

/** Ends a listening; calling it again does nothing. */
export type UnlistenFn = () => void;

const BRIDGE_MISSING = 'the page bridge is not available in this window';

interface PendingCall {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

interface ChannelSink {
  deliver(index: number, message: unknown): void;
  end(index: number): void;
}

let nextCallId = 1;
let nextChannelId = 1;
// The host the receiver was handed to; the shell's host is one frozen object
// for the page's life, so this is set once in practice.
let receiverHost: LumeranHost | undefined;
const pendingCalls = new Map<number, PendingCall>();
const openChannels = new Map<number, ChannelSink>();
const eventListeners = new Map<number, { event: string; handler: (payload: unknown) => unknown }>();
// Events received from the native side, and how many of them, counted from
// the first, have been handled to the end (a handler that returns a promise
// has handled its event once the promise settles).
let eventsReceived = 0;
let eventsHandled = 0;
const eventsSettled = new Set<number>();

/**
 * The attribute of the document element that holds the number of events
 * handled to the end: the shell shows a window only once its page has
 * handled every event sent to it before the show.
 */
export const EVENTS_HANDLED_ATTRIBUTE = 'data-lumeran-events-handled';

function settleEvent(number: number): void {
  eventsSettled.add(number);
  while (eventsSettled.delete(eventsHandled + 1)) eventsHandled += 1;
  if (typeof document !== 'undefined')
    document.documentElement.setAttribute(EVENTS_HANDLED_ATTRIBUTE, String(eventsHandled));
}

function host(): LumeranHost | undefined {
  return typeof window === 'undefined' ? undefined : window.__LUMERAN__;
}

/** The label of this page's own window ("popup" or "settings"); empty without a shell. */
export function windowLabel(): string {
  const label = host()?.label;
  return typeof label === 'string' ? label : '';
}

function reportHandlerError(what: string, error: unknown): void {
  // A faulty handler must not stop the messages behind it, so its error is only logged.
  console.error(`lumeran bridge: ${what} handler failed`, error);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isIndex(value: unknown): value is number {
  return typeof value === 'number' && Number.isInteger(value) && value >= 0;
}

function receive(text: unknown): void {
  let message: unknown = text;
  if (typeof text === 'string') {
    try {
      message = JSON.parse(text);
    } catch (error) {
      console.error('lumeran bridge: unreadable message from the native side', error);
      return;
    }
  }
  if (!isRecord(message)) {
    console.error('lumeran bridge: message from the native side is not an object', message);
    return;
  }
  switch (message.kind) {
    case 'answer': {
      const call = typeof message.id === 'number' ? pendingCalls.get(message.id) : undefined;
      if (!call) return;
      pendingCalls.delete(message.id as number);
      if (message.ok === true) call.resolve('value' in message ? message.value : null);
      else call.reject(message.error);
      return;
    }
    case 'channel': {
      const channel = typeof message.channel === 'number' ? openChannels.get(message.channel) : undefined;
      if (!channel) return;
      if ('end' in message) {
        if (isIndex(message.end)) channel.end(message.end);
      } else if (isIndex(message.index)) {
        channel.deliver(message.index, message.message);
      }
      return;
    }
    case 'event': {
      const number = ++eventsReceived;
      const listener = typeof message.listener === 'number' ? eventListeners.get(message.listener) : undefined;
      if (!listener || listener.event !== message.event) return settleEvent(number);
      let outcome: unknown;
      try {
        outcome = listener.handler(message.payload);
      } catch (error) {
        reportHandlerError(`event "${listener.event}"`, error);
      }
      if (outcome instanceof Promise) {
        const name = listener.event;
        outcome.then(
          () => settleEvent(number),
          (error: unknown) => {
            reportHandlerError(`event "${name}"`, error);
            settleEvent(number);
          },
        );
      } else {
        settleEvent(number);
      }
      return;
    }
    default:
      console.error('lumeran bridge: message of unknown kind', message.kind);
  }
}

function ensureReceiver(shell: LumeranHost): void {
  if (receiverHost === shell) return;
  shell.setReceiver(receive);
  receiverHost = shell;
}

/**
 * An ordered channel, passed as the value of a command argument. The native
 * side numbers its messages 0, 1, 2, … and ends the channel with the index
 * after the last one; the handler sees them strictly in that order, whatever
 * order they arrive in.
 */
export class Channel<T = unknown> {
  readonly id: number;
  private readonly handler: (message: T) => void;
  private nextIndex = 0;
  private endIndex: number | null = null;
  private readonly held = new Map<number, T>();

  constructor(handler: (message: T) => void) {
    this.id = nextChannelId++;
    this.handler = handler;
    openChannels.set(this.id, {
      deliver: (index, message) => this.deliver(index, message as T),
      end: (index) => this.end(index),
    });
  }

  /** The wire form of a channel inside command arguments. */
  toJSON(): { __lumeranChannel: number } {
    return { __lumeranChannel: this.id };
  }

  private deliver(index: number, message: T): void {
    if (index < this.nextIndex || this.held.has(index)) return;
    if (this.endIndex !== null && index >= this.endIndex) return;
    this.held.set(index, message);
    while (this.held.has(this.nextIndex)) {
      const next = this.held.get(this.nextIndex) as T;
      this.held.delete(this.nextIndex);
      this.nextIndex += 1;
      try {
        this.handler(next);
      } catch (error) {
        reportHandlerError('channel', error);
      }
    }
    this.releaseIfDone();
  }

  private end(index: number): void {
    if (this.endIndex !== null) return;
    this.endIndex = index;
    for (const held of this.held.keys()) {
      if (held >= index) this.held.delete(held);
    }
    this.releaseIfDone();
  }

  private releaseIfDone(): void {
    if (this.endIndex !== null && this.nextIndex >= this.endIndex) {
      this.held.clear();
      openChannels.delete(this.id);
    }
  }
}

/**
 * Calls a command with named arguments. Resolves with the command's answer;
 * rejects with its error value exactly as the native side gave it (a string,
 * or an object such as { code, message }).
 */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = host();
  if (!shell) return Promise.reject(BRIDGE_MISSING);
  let text: string;
  const id = nextCallId++;
  try {
    text = JSON.stringify({ id, cmd, args });
  } catch (error) {
    return Promise.reject(`the arguments of "${cmd}" cannot be sent: ${String(error)}`);
  }
  ensureReceiver(shell);
  return new Promise<T>((resolve, reject) => {
    pendingCalls.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      shell.post(text);
    } catch (error) {
      pendingCalls.delete(id);
      reject(`"${cmd}" could not be sent: ${String(error)}`);
    }
  });
}

/**
 * Listens to an event by name, from any source. The handler gets the event's
 * JSON payload; one that returns a promise has handled the event once the
 * promise settles. Resolves with the function that ends the listening.
 */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => unknown,
): Promise<UnlistenFn> {
  const id = await invoke<unknown>('shell:event.listen', { event });
  if (typeof id !== 'number') throw `"shell:event.listen" answered no listener id: ${JSON.stringify(id)}`;
  eventListeners.set(id, { event, handler: handler as (payload: unknown) => unknown });
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    // Stop handing events over at once; the native side may still have some on the way.
    eventListeners.delete(id);
    invoke('shell:event.unlisten', { event, id }).catch((error: unknown) => {
      console.error(`lumeran bridge: ending the listening to "${event}" failed`, error);
    });
  };
}

/** Listens to the focus changes of this page's own window: true on gaining focus, false on losing it. */
export function listenWindowFocus(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<unknown>('window:focus', (payload) => handler(payload === true));
}

export interface StoreOptions {
  /** Milliseconds of quiet before the store saves itself. */
  autoSave: number;
  defaults: Record<string, JsonValue>;
}

/** The key-value store's page interface: one open store, named by its resource id. */
export class Store {
  constructor(readonly rid: number) {}

  /** The stored JSON value, or undefined when the key is absent. */
  async get(key: string): Promise<unknown> {
    const answer = await invoke<unknown>('shell:store.get', { rid: this.rid, key });
    if (!Array.isArray(answer) || answer.length !== 2 || typeof answer[1] !== 'boolean') {
      throw `"shell:store.get" answered no [value, exists] pair: ${JSON.stringify(answer)}`;
    }
    return answer[1] ? answer[0] : undefined;
  }

  /** Puts the value under the key in memory; the automatic save writes the file later. */
  async set(key: string, value: unknown): Promise<void> {
    if (value === undefined) throw `the value for "${key}" is not JSON`;
    await invoke('shell:store.set', { rid: this.rid, key, value });
  }

  /** Writes the file at once; rejects with the error text when it cannot. */
  async save(): Promise<void> {
    await invoke('shell:store.save', { rid: this.rid });
  }
}

/**
 * Opens the store of a path. A store that is already open (by the native side
 * or the other page) is shared, and the options of its first opening stay.
 */
export async function loadStore(path: string, options: StoreOptions): Promise<Store> {
  const rid = await invoke<unknown>('shell:store.load', { path, options });
  if (typeof rid !== 'number' || !Number.isInteger(rid)) {
    throw `"shell:store.load" answered no store id: ${JSON.stringify(rid)}`;
  }
  return new Store(rid);
}
