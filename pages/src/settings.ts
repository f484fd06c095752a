// The pages' access to the shared settings store and the recipient-slot model.
import tables from '../../data/shared_tables.json';
import { loadStore, type Store } from './bridge';

/** A tone preset: its id is sent as `preset` with every rewrite. */
export interface Preset {
  readonly id: string;
  readonly label: string;
}

/** One recipient slot; any further keys of a stored slot are carried along unchanged. */
export interface Slot {
  readonly id: string;
  readonly label: string;
  readonly base: string;
  readonly note: string;
  readonly [key: string]: unknown;
}

export interface SettingsSnapshot {
  inviteCode: string;
  slots: readonly Slot[];
  lastSlotId: string;
}

/** The five presets, in the order of the tone choices. */
export const PRESETS: readonly Preset[] = Object.freeze([
  Object.freeze({ id: 'report', label: '보고' }),
  Object.freeze({ id: 'request', label: '요청' }),
  Object.freeze({ id: 'notice', label: '공지' }),
  Object.freeze({ id: 'peer', label: '동료에게' }),
  Object.freeze({ id: 'client', label: '거래처' }),
]);

export const SLOT_COUNT = 5;

/** One slot per preset, named and toned after it, without a note. */
export const DEFAULT_SLOTS: readonly Slot[] = Object.freeze(
  PRESETS.map((preset) => Object.freeze({ id: preset.id, label: preset.label, base: preset.id, note: '' })),
);

// The file, its keys and the delay come from the table the native build reads too.
export const SETTINGS_PATH = tables.settingsFile;
export const SETTINGS_KEYS = tables.settingsKeys;
const AUTO_SAVE_MS = tables.autoSaveMs.pages;

let storePromise: Promise<Store> | undefined;

/**
 * The settings store, opened at most once per page. A failed opening is kept:
 * every later use fails with the same error and the open is not tried again.
 */
export function getStore(): Promise<Store> {
  storePromise ??= loadStore(SETTINGS_PATH, { autoSave: AUTO_SAVE_MS, defaults: {} });
  return storePromise;
}

function isPresetId(value: unknown): boolean {
  return PRESETS.some((preset) => preset.id === value);
}

function isValidSlot(item: unknown): item is Record<string, unknown> {
  if (typeof item !== 'object' || item === null || Array.isArray(item)) return false;
  const slot = item as Record<string, unknown>;
  return typeof slot.id === 'string' && typeof slot.label === 'string' && isPresetId(slot.base);
}

/**
 * Five usable slots for any stored `slots` value. A list of the wrong length
 * or with a single bad item is replaced by the defaults as a whole; a note
 * that is not a string reads as empty. Ids are not checked for uniqueness and
 * lengths are not checked: the editor limits them, stored lists are trusted.
 */
export function sanitizeSlots(value: unknown): readonly Slot[] {
  if (!Array.isArray(value) || value.length !== SLOT_COUNT) return DEFAULT_SLOTS;
  if (!value.every(isValidSlot)) return DEFAULT_SLOTS;
  return value.map((item: Record<string, unknown>) => ({
    ...item,
    note: typeof item.note === 'string' ? item.note : '',
  })) as Slot[];
}

/** What both views read from the store. Nothing is written back. */
export async function readSettings(): Promise<SettingsSnapshot> {
  const store = await getStore();
  const [storedSlots, storedLastSlotId, storedInviteCode] = await Promise.all([
    store.get(SETTINGS_KEYS.slots),
    store.get(SETTINGS_KEYS.lastSlotId),
    store.get(SETTINGS_KEYS.inviteCode),
  ]);
  const slots = sanitizeSlots(storedSlots);
  const lastSlotId =
    storedLastSlotId !== '' && slots.some((slot) => slot.id === storedLastSlotId)
      ? (storedLastSlotId as string)
      : slots[0].id;
  // Only a string is an invite code; the native side reads anything else as none too.
  const inviteCode = typeof storedInviteCode === 'string' ? storedInviteCode : '';
  return { inviteCode, slots, lastSlotId };
}

/** Puts a value under a key; the store's automatic save writes it later. */
export async function writeSetting(key: string, value: unknown): Promise<void> {
  const store = await getStore();
  await store.set(key, value);
}

/** Writes the store's file at once. */
export async function flushStore(): Promise<void> {
  const store = await getStore();
  await store.save();
}
