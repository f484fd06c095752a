import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, settle } from './fake-host';

beforeEach(() => {
  vi.resetModules();
  document.body.innerHTML = '<div id="root"></div>';
});

async function loadEntry(label: string): Promise<FakeHost> {
  const host = new FakeHost(label).install();
  await act(async () => {
    await import('../src/main');
    await settle();
  });
  return host;
}

describe('the entry', () => {
  it.each([
    ['popup', 'main.popup'],
    ['settings', 'main.settings'],
    ['anything-else', 'main.settings'],
    ['', 'main.settings'],
    ['Popup', 'main.settings'],
  ])('mounts the view of the window labelled "%s"', async (label, selector) => {
    const host = await loadEntry(label);
    const root = document.getElementById('root')!;
    expect(root.querySelectorAll('main')).toHaveLength(1);
    expect(root.querySelector(selector)).not.toBeNull();
    // The pop-up page listens for its opening; the settings page reads the store at once.
    if (selector === 'main.popup') expect(host.listenerCount('popup:open')).toBe(1);
    else expect(host.storeLoads).toHaveLength(1);
  });
});
