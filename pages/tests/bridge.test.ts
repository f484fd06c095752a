import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, PENDING, settle } from './fake-host';

type Bridge = typeof import('../src/bridge');

let host: FakeHost;
let bridge: Bridge;

beforeEach(async () => {
  vi.resetModules();
  host = new FakeHost('popup').install();
  bridge = await import('../src/bridge');
});

describe('command calls', () => {
  it('sends the command with its named arguments and a channel in its wire form', () => {
    host.on('rewrite', () => PENDING);
    const channel = new bridge.Channel(() => {});
    void bridge.invoke('rewrite', { args: { text: 'a' }, onChunk: channel });
    expect(host.lastCall('rewrite')).toEqual({
      id: expect.any(Number),
      cmd: 'rewrite',
      args: { args: { text: 'a' }, onChunk: { __lumeranChannel: channel.id } },
    });
  });

  it.each([
    ['null', null],
    ['a boolean', true],
    ['a string', 'shift+super+Space'],
  ])('resolves with the answer (%s)', async (_name, value) => {
    host.on('x', () => value);
    await expect(bridge.invoke('x')).resolves.toEqual(value);
  });

  it.each([
    ['a string', '인자가 없어요'],
    ['an object', { code: 'no_code', message: '초대 코드를 먼저 입력해 주세요.' }],
  ])('rejects with the error value as given (%s)', async (_name, error) => {
    host.on('x', () => PENDING);
    const call = bridge.invoke('x');
    host.reject(host.lastCall('x').id, error);
    await expect(call).rejects.toEqual(error);
  });

  it('keeps answers apart by call id, whatever their order', async () => {
    host.on('x', () => PENDING);
    const first = bridge.invoke('x');
    const second = bridge.invoke('x');
    const [a, b] = host.callsOf('x');
    host.answer(b.id, 'second');
    host.answer(a.id, 'first');
    await expect(first).resolves.toBe('first');
    await expect(second).resolves.toBe('second');
  });

  it('reads the window label the shell put in the page', () => {
    expect(bridge.windowLabel()).toBe('popup');
  });
});

describe('ordered channel', () => {
  // Each step is [index, message] for a message or ['end', count] for the end marker.
  type Step = [number, string] | ['end', number];
  const cases: { name: string; steps: Step[]; handed: string[]; throwsOn?: string }[] = [
    { name: 'in order', steps: [[0, 'a'], [1, 'b'], [2, 'c'], ['end', 3]], handed: ['a', 'b', 'c'] },
    { name: 'messages 1 and 2 before 0', steps: [[1, 'b'], [2, 'c'], [0, 'a'], ['end', 3]], handed: ['a', 'b', 'c'] },
    { name: 'reversed', steps: [[2, 'c'], [1, 'b'], [0, 'a'], ['end', 3]], handed: ['a', 'b', 'c'] },
    {
      name: 'the end marker before the last message',
      steps: [[0, 'a'], [1, 'b'], ['end', 3], [2, 'c']],
      handed: ['a', 'b', 'c'],
    },
    { name: 'the end marker first of all', steps: [['end', 2], [1, 'b'], [0, 'a']], handed: ['a', 'b'] },
    {
      name: 'a throwing handler does not stop later messages',
      steps: [[1, 'b'], [0, 'a'], [2, 'c'], ['end', 3]],
      handed: ['a', 'b', 'c'],
      throwsOn: 'a',
    },
    { name: 'a repeated index is handed over once', steps: [[0, 'a'], [0, 'x'], [1, 'b'], ['end', 2]], handed: ['a', 'b'] },
    {
      name: 'a repeated index of a held message keeps the first one',
      steps: [[1, 'b'], [1, 'x'], [2, 'c'], [2, 'y'], [0, 'a'], ['end', 3]],
      handed: ['a', 'b', 'c'],
    },
    { name: 'nothing after the end', steps: [[0, 'a'], ['end', 1], [1, 'late']], handed: ['a'] },
    { name: 'no messages at all', steps: [['end', 0]], handed: [] },
  ];

  it.each(cases)('$name', async ({ steps, handed, throwsOn }) => {
    const seen: string[] = [];
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    const channel = new bridge.Channel<string>((message) => {
      seen.push(message);
      if (message === throwsOn) throw new Error('handler failed');
    });
    host.on('rewrite', () => PENDING);
    const call = bridge.invoke('rewrite', { onChunk: channel });
    for (const [index, value] of steps) {
      if (index === 'end') host.end(channel.id, value);
      else host.chunk(channel.id, index, value);
    }
    host.answer(host.lastCall('rewrite').id, null);
    await call;
    expect(seen).toEqual(handed);
    expect(consoleError).toHaveBeenCalledTimes(throwsOn ? 1 : 0);
    consoleError.mockRestore();
  });

  it('hands every message sent before the answer over before the promise settles', async () => {
    const seen: string[] = [];
    const channel = new bridge.Channel<string>((message) => seen.push(message));
    host.on('rewrite', () => PENDING);
    const call = bridge.invoke('rewrite', { onChunk: channel }).then(() => [...seen]);
    const { id } = host.lastCall('rewrite');
    host.chunk(channel.id, 0, '안');
    host.chunk(channel.id, 1, '녕');
    host.end(channel.id, 2);
    host.answer(id, null);
    await expect(call).resolves.toEqual(['안', '녕']);
  });

  it('keeps two channels apart', async () => {
    const a: string[] = [];
    const b: string[] = [];
    const first = new bridge.Channel<string>((m) => a.push(m));
    const second = new bridge.Channel<string>((m) => b.push(m));
    host.on('x', () => PENDING);
    void bridge.invoke('x', { one: first, two: second });
    host.chunk(second.id, 0, 'b0');
    host.chunk(first.id, 0, 'a0');
    host.chunk(second.id, 1, 'b1');
    expect(a).toEqual(['a0']);
    expect(b).toEqual(['b0', 'b1']);
  });
});

describe('events', () => {
  it('mark how many events, from the first on, have been handled to the end', async () => {
    const handled = () => document.documentElement.getAttribute(bridge.EVENTS_HANDLED_ATTRIBUTE);
    let finishOpening: () => void = () => {};
    let failOpening: (error: unknown) => void = () => {};
    const openings = [
      new Promise<void>((resolve) => (finishOpening = resolve)),
      new Promise<void>((_resolve, reject) => (failOpening = reject)),
    ];
    await bridge.listen('popup:open', () => openings.shift());
    await bridge.listen('window:focus', () => undefined);
    host.emit('popup:open', { text: '하나', reason: 'grabbed' });
    host.emit('window:focus', true);
    await settle();
    // The focus event is done, but the opening before it is not yet.
    expect(handled()).toBe('0');
    finishOpening();
    await settle();
    expect(handled()).toBe('2');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.emit('popup:open', { text: '둘', reason: 'grabbed' });
    // An event for a listening already ended counts as handled at once.
    host.send({ kind: 'event', event: 'popup:open', listener: 999, payload: {} });
    await settle();
    expect(handled()).toBe('2');
    // A failed handler has handled its event all the same.
    failOpening('broken');
    await settle();
    expect(handled()).toBe('4');
  });

  it('hands payloads to the listener until it is unlistened', async () => {
    const payloads: unknown[] = [];
    const unlisten = await bridge.listen('popup:open', (payload) => payloads.push(payload));
    expect(host.lastCall('shell:event.listen').args).toEqual({ event: 'popup:open' });
    host.emit('popup:open', { text: '안녕', reason: 'grabbed' });
    unlisten();
    unlisten();
    host.emit('popup:open', { text: 'late', reason: 'manual' });
    await settle();
    expect(payloads).toEqual([{ text: '안녕', reason: 'grabbed' }]);
    expect(host.callsOf('shell:event.unlisten')).toHaveLength(1);
    expect(host.lastCall('shell:event.unlisten').args).toEqual({ event: 'popup:open', id: expect.any(Number) });
  });

  it('hands nothing over after unlistening, even what the native side had already sent', async () => {
    const payloads: unknown[] = [];
    const unlisten = await bridge.listen('popup:open', (payload) => payloads.push(payload));
    host.emit('popup:open', { text: 'before', reason: 'manual' });
    // The native side ends the listening only when the unlisten call reaches it;
    // an event already on its way still carries the old listener id.
    host.on('shell:event.unlisten', () => PENDING);
    unlisten();
    const listener = host.lastCall('shell:event.unlisten').args.id;
    host.send({ kind: 'event', event: 'popup:open', listener, payload: { text: 'in flight', reason: 'manual' } });
    await settle();
    expect(payloads).toEqual([{ text: 'before', reason: 'manual' }]);
  });

  it('reports the own window focus as true and false', async () => {
    const focus: boolean[] = [];
    await bridge.listenWindowFocus((focused) => focus.push(focused));
    expect(host.lastCall('shell:event.listen').args).toEqual({ event: 'window:focus' });
    host.emit('window:focus', true);
    host.emit('window:focus', false);
    expect(focus).toEqual([true, false]);
  });

  it('hands a listener only the events of its own name, whatever listener id they carry', async () => {
    const opened: unknown[] = [];
    const focus: boolean[] = [];
    await bridge.listen('popup:open', (payload) => opened.push(payload));
    await bridge.listenWindowFocus((focused) => focus.push(focused));
    host.emitMisrouted('window:focus', 'popup:open', false);
    host.emitMisrouted('popup:open', 'window:focus', { text: '다른 이름', reason: 'grabbed' });
    host.emit('popup:open', { text: '제 이름', reason: 'manual' });
    expect(opened, 'the opening handler ran on another event').toEqual([{ text: '제 이름', reason: 'manual' }]);
    expect(focus, 'the focus handler ran on another event').toEqual([]);
  });

  it('fails the listening when the shell gives no listener id', async () => {
    host.on('shell:event.listen', () => 'nope');
    await expect(bridge.listen('popup:open', () => {})).rejects.toMatch(/listener id/);
  });
});

describe('store page interface', () => {
  it('opens, gets with existence, sets and saves in the wire form', async () => {
    host.store.set('inviteCode', 'ABC');
    host.store.set('nothing', null);
    const store = await bridge.loadStore('settings.json', { autoSave: 200, defaults: {} });
    expect(host.lastCall('shell:store.load').args).toEqual({
      path: 'settings.json',
      options: { autoSave: 200, defaults: {} },
    });
    await expect(store.get('inviteCode')).resolves.toBe('ABC');
    await expect(store.get('nothing')).resolves.toBeNull();
    await expect(store.get('missing')).resolves.toBeUndefined();
    await store.set('lastSlotId', 'peer');
    expect(host.lastCall('shell:store.set').args).toEqual({ rid: 7, key: 'lastSlotId', value: 'peer' });
    await store.save();
    expect(host.lastCall('shell:store.save').args).toEqual({ rid: 7 });
  });
});
