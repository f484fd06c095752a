import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, settle } from './fake-host';

type Settings = typeof import('../src/settings');

let host: FakeHost;
let settings: Settings;

beforeEach(async () => {
  vi.resetModules();
  host = new FakeHost('settings').install();
  settings = await import('../src/settings');
});

const slot = (id: string, base = id, extra: Record<string, unknown> = {}) => ({
  id,
  label: `${id} 님`,
  base,
  note: '',
  ...extra,
});
const FIVE = ['report', 'request', 'notice', 'peer', 'client'].map((id) => slot(id));

describe('readSettings over stored values', () => {
  // `stored` is what settings.json holds (a missing key is left out); `slots`
  // is the expected list or 'defaults'.
  const cases: {
    name: string;
    stored: Record<string, unknown>;
    slots: 'defaults' | Record<string, unknown>[];
    lastSlotId: string;
    inviteCode?: string;
  }[] = [
    { name: 'no store file at all', stored: {}, slots: 'defaults', lastSlotId: 'report', inviteCode: '' },
    { name: 'four items', stored: { slots: FIVE.slice(0, 4) }, slots: 'defaults', lastSlotId: 'report' },
    { name: 'six items', stored: { slots: [...FIVE, slot('extra', 'peer')] }, slots: 'defaults', lastSlotId: 'report' },
    { name: 'a string', stored: { slots: 'report,request' }, slots: 'defaults', lastSlotId: 'report' },
    { name: 'null', stored: { slots: null }, slots: 'defaults', lastSlotId: 'report' },
    {
      name: 'one base that names no preset',
      stored: { slots: [...FIVE.slice(0, 4), slot('client', 'boss')], lastSlotId: 'peer' },
      slots: 'defaults',
      lastSlotId: 'peer',
    },
    {
      name: 'a numeric id',
      stored: { slots: [{ ...FIVE[0], id: 1 }, ...FIVE.slice(1)] },
      slots: 'defaults',
      lastSlotId: 'report',
    },
    {
      name: 'an item that is not an object',
      stored: { slots: [...FIVE.slice(0, 4), 'client'] },
      slots: 'defaults',
      lastSlotId: 'report',
    },
    {
      name: 'a missing label',
      stored: { slots: [{ id: 'report', base: 'report', note: '' }, ...FIVE.slice(1)] },
      slots: 'defaults',
      lastSlotId: 'report',
    },
    {
      name: 'notes missing, null or a number, with other keys carried along',
      stored: {
        slots: [
          { id: 'a', label: 'A', base: 'report' },
          { id: 'b', label: 'B', base: 'request', note: null },
          { id: 'c', label: 'C', base: 'notice', note: 42, colour: 'red' },
          { id: 'd', label: '', base: 'peer', note: '짧게' },
          { id: 'e', label: 'E'.repeat(40), base: 'client', note: 'n'.repeat(500), extra: { deep: [1] } },
        ],
        lastSlotId: 'd',
      },
      slots: [
        { id: 'a', label: 'A', base: 'report', note: '' },
        { id: 'b', label: 'B', base: 'request', note: '' },
        { id: 'c', label: 'C', base: 'notice', note: '', colour: 'red' },
        { id: 'd', label: '', base: 'peer', note: '짧게' },
        { id: 'e', label: 'E'.repeat(40), base: 'client', note: 'n'.repeat(500), extra: { deep: [1] } },
      ],
      lastSlotId: 'd',
    },
    {
      name: 'repeated ids are accepted',
      stored: { slots: FIVE.map((item) => ({ ...item, id: 'same' })), lastSlotId: 'same' },
      slots: FIVE.map((item) => ({ ...item, id: 'same' })),
      lastSlotId: 'same',
    },
    { name: 'lastSlotId empty', stored: { slots: FIVE, lastSlotId: '' }, slots: FIVE, lastSlotId: 'report' },
    { name: 'lastSlotId unknown', stored: { slots: FIVE, lastSlotId: 'boss' }, slots: FIVE, lastSlotId: 'report' },
    { name: 'lastSlotId not a string', stored: { slots: FIVE, lastSlotId: 3 }, slots: FIVE, lastSlotId: 'report' },
    { name: 'lastSlotId known', stored: { slots: FIVE, lastSlotId: 'client' }, slots: FIVE, lastSlotId: 'client' },
    { name: 'invite code as stored', stored: { inviteCode: ' AB-12 ' }, slots: 'defaults', lastSlotId: 'report', inviteCode: ' AB-12 ' },
    { name: 'invite code null', stored: { inviteCode: null }, slots: 'defaults', lastSlotId: 'report', inviteCode: '' },
    { name: 'invite code not a string', stored: { inviteCode: 1234 }, slots: 'defaults', lastSlotId: 'report', inviteCode: '' },
  ];

  it.each(cases)('$name', async ({ stored, slots, lastSlotId, inviteCode }) => {
    for (const [key, value] of Object.entries(stored)) host.store.set(key, structuredClone(value));
    const snapshot = await settings.readSettings();
    expect(snapshot.slots).toEqual(slots === 'defaults' ? settings.DEFAULT_SLOTS : slots);
    expect(snapshot.lastSlotId).toBe(lastSlotId);
    if (inviteCode !== undefined) expect(snapshot.inviteCode).toBe(inviteCode);
    // Reading never writes a repaired list back.
    expect(host.callsOf('shell:store.set')).toHaveLength(0);
    expect(host.store.get('slots')).toEqual(stored.slots);
  });

  it('asks for the three keys at once', async () => {
    const reading = settings.readSettings();
    await settle();
    const gets = host.callsOf('shell:store.get').map((call) => call.args.key);
    expect(gets.sort()).toEqual(['inviteCode', 'lastSlotId', 'slots']);
    await reading;
  });
});

describe('sanitizeSlots', () => {
  it('copies the items instead of handing out the stored objects', () => {
    const stored = structuredClone(FIVE);
    const slots = settings.sanitizeSlots(stored);
    expect(slots).toEqual(stored);
    expect(slots[0]).not.toBe(stored[0]);
  });

  it('gives the defaults made from the presets in order', () => {
    expect(settings.DEFAULT_SLOTS).toEqual([
      { id: 'report', label: '보고', base: 'report', note: '' },
      { id: 'request', label: '요청', base: 'request', note: '' },
      { id: 'notice', label: '공지', base: 'notice', note: '' },
      { id: 'peer', label: '동료에게', base: 'peer', note: '' },
      { id: 'client', label: '거래처', base: 'client', note: '' },
    ]);
  });
});

describe('the store', () => {
  it('is opened once per page with autoSave 200 and empty defaults', async () => {
    await Promise.all([settings.getStore(), settings.readSettings(), settings.writeSetting('lastSlotId', 'peer')]);
    await settings.flushStore();
    expect(host.storeLoads).toEqual([{ path: 'settings.json', options: { autoSave: 200, defaults: {} } }]);
    expect(host.store.get('lastSlotId')).toBe('peer');
    expect(host.storeSaves).toBe(1);
  });

  it('writes without saving; only flushStore saves', async () => {
    await settings.writeSetting('slots', FIVE);
    expect(host.store.get('slots')).toEqual(FIVE);
    expect(host.storeSaves).toBe(0);
  });

  it('stays rejected after a failed open, without trying again', async () => {
    host.storeLoadError = 'the data folder cannot be found';
    await expect(settings.readSettings()).rejects.toBe('the data folder cannot be found');
    host.storeLoadError = undefined;
    await expect(settings.writeSetting('inviteCode', 'x')).rejects.toBe('the data folder cannot be found');
    await expect(settings.flushStore()).rejects.toBe('the data folder cannot be found');
    await expect(settings.readSettings()).rejects.toBe('the data folder cannot be found');
    expect(host.storeLoads).toHaveLength(1);
    expect(host.store.has('inviteCode')).toBe(false);
  });
});
