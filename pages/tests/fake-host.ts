// A stand-in for the shell's page bridge: it records every page call, answers
// the shell operations from an in-memory store, and lets a test answer the
// application's commands, send channel messages and emit events.
import type { LumeranHost } from '../src/bridge';

export interface PageRequest {
  id: number;
  cmd: string;
  args: Record<string, unknown>;
}

/** What a command handler gives: a value to answer with, or PENDING to answer later by hand. */
export const PENDING = Symbol('pending');
export type CommandHandler = (args: Record<string, unknown>, request: PageRequest) => unknown;

export class Rejection {
  constructor(readonly error: unknown) {}
}

export class FakeHost implements LumeranHost {
  readonly calls: PageRequest[] = [];
  readonly store = new Map<string, unknown>();
  readonly storeLoads: Record<string, unknown>[] = [];
  storeSaves = 0;
  /** Set to make the store's open (or its save) fail with this error. */
  storeLoadError: unknown = undefined;
  storeSaveError: unknown = undefined;
  private readonly listeners = new Map<number, string>();
  private nextListener = 1;
  private receiver: ((text: string) => void) | undefined;
  private readonly queued: string[] = [];
  private readonly commands = new Map<string, CommandHandler>();

  constructor(readonly label: string) {}

  install(): this {
    Object.defineProperty(window, '__LUMERAN__', { value: this, configurable: true, writable: true });
    return this;
  }

  /**
   * Answers the command (or overrides a shell operation) with the handler's
   * value; a Rejection rejects, PENDING waits for answer()/reject().
   */
  on(cmd: string, handler: CommandHandler): this {
    this.commands.set(cmd, handler);
    return this;
  }

  post(text: string): void {
    const request = JSON.parse(text) as PageRequest;
    this.calls.push(request);
    const outcome = this.handle(request);
    if (outcome === PENDING) return;
    // A real answer always comes in a later turn of the page's event loop.
    queueMicrotask(() => {
      if (outcome instanceof Rejection) this.reject(request.id, outcome.error);
      else this.answer(request.id, outcome);
    });
  }

  setReceiver(receiver: (text: string) => void): void {
    this.receiver = receiver;
    for (const text of this.queued.splice(0)) receiver(text);
  }

  send(message: unknown): void {
    const text = JSON.stringify(message);
    if (this.receiver) this.receiver(text);
    else this.queued.push(text);
  }

  answer(id: number, value: unknown): void {
    this.send({ kind: 'answer', id, ok: true, value: value === undefined ? null : value });
  }

  reject(id: number, error: unknown): void {
    this.send({ kind: 'answer', id, ok: false, error });
  }

  chunk(channel: number, index: number, message: unknown): void {
    this.send({ kind: 'channel', channel, index, message });
  }

  end(channel: number, index: number): void {
    this.send({ kind: 'channel', channel, end: index });
  }

  /** Emits an event to every listener of that name, as the native side does. */
  emit(event: string, payload: unknown): void {
    for (const [id, name] of this.listeners) {
      if (name === event) this.send({ kind: 'event', event, listener: id, payload });
    }
  }

  /**
   * Sends an event under one name to the listeners of another, as a native
   * side that mixed up its listener ids would.
   */
  emitMisrouted(event: string, toListenersOf: string, payload: unknown): void {
    for (const [id, name] of this.listeners) {
      if (name === toListenersOf) this.send({ kind: 'event', event, listener: id, payload });
    }
  }

  listenerCount(event: string): number {
    return [...this.listeners.values()].filter((name) => name === event).length;
  }

  /** The calls of one command, in order. */
  callsOf(cmd: string): PageRequest[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }

  lastCall(cmd: string): PageRequest {
    const calls = this.callsOf(cmd);
    if (calls.length === 0) throw new Error(`no call of ${cmd}`);
    return calls[calls.length - 1];
  }

  private handle(request: PageRequest): unknown {
    const { cmd, args } = request;
    const handler = this.commands.get(cmd);
    if (handler) return handler(args, request);
    switch (cmd) {
      case 'shell:event.listen': {
        const id = this.nextListener++;
        this.listeners.set(id, String(args.event));
        return id;
      }
      case 'shell:event.unlisten':
        this.listeners.delete(Number(args.id));
        return null;
      case 'shell:store.load':
        this.storeLoads.push(args);
        return this.storeLoadError !== undefined ? new Rejection(this.storeLoadError) : 7;
      case 'shell:store.get':
        return [this.store.has(String(args.key)) ? this.store.get(String(args.key)) : null, this.store.has(String(args.key))];
      case 'shell:store.set':
        this.store.set(String(args.key), args.value);
        return null;
      case 'shell:store.save':
        if (this.storeSaveError !== undefined) return new Rejection(this.storeSaveError);
        this.storeSaves += 1;
        return null;
    }
    return PENDING;
  }
}

/** Lets every queued answer and promise continuation run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 50; i++) await Promise.resolve();
}
