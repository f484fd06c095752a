// Exercises the page bridge from inside a real web view and reports every
// finding to the test through the application command "report".
const host = window.__LUMERAN__;
let nextId = 1;
const pending = new Map();
const channels = new Map();
const listeners = new Map();

function post(cmd, args) {
  const id = nextId++;
  host.post(JSON.stringify({ id, cmd, args }));
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}
host.setReceiver((text) => {
  const m = JSON.parse(text);
  if (m.kind === 'answer') {
    const p = pending.get(m.id);
    pending.delete(m.id);
    if (m.ok) p.resolve(m.value); else p.reject(m.error);
  } else if (m.kind === 'channel') {
    channels.get(m.channel)(m);
  } else if (m.kind === 'event') {
    const l = listeners.get(m.listener);
    if (l) l(m.payload);
  }
});
const report = (name, ok, detail) => post('report', { name, ok, detail: String(detail ?? '') });
const settle = (promise) => promise.then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function listen(event, fn) {
  const id = await post('shell:event.listen', { event });
  listeners.set(id, fn);
  return id;
}

async function main() {
  if (host.label === 'settings') return report('settings_loaded', true, '');
  if (host.label !== 'popup') {
    const stranger = await settle(post('shell:store.load', { path: 'x.json', options: {} }));
    return report('stranger', !stranger.ok, JSON.stringify(stranger));
  }
  await report('label', true, host.label);

  const refused = await settle(post('shell:window.hide', {}));
  await report('refused', !refused.ok && String(refused.e).includes('not allowed'), JSON.stringify(refused));

  const unknown = await settle(post('no_such_command', {}));
  await report('unknown', !unknown.ok, JSON.stringify(unknown));

  const rid = await post('shell:store.load', { path: 'probe.json', options: { autoSave: 200, defaults: {} } });
  await post('shell:store.set', { rid, key: 'k', value: { '한': [1, 2] } });
  const got = await post('shell:store.get', { rid, key: 'k' });
  const missing = await post('shell:store.get', { rid, key: 'absent' });
  await post('shell:store.save', { rid });
  await report('store', JSON.stringify(got) === '[{"한":[1,2]},true]' && JSON.stringify(missing) === '[null,false]',
    JSON.stringify([got, missing]));
  const escape = await settle(post('shell:store.load', { path: '../escape.json', options: {} }));
  const absolute = await settle(post('shell:store.load', { path: '/tmp/abs.json', options: {} }));
  await report('store_paths', !escape.ok && !absolute.ok, JSON.stringify([escape, absolute]));

  // A command that streams three messages from another thread, then answers.
  const seen = [];
  let endAt = -1;
  channels.set(9, (m) => { if ('end' in m) endAt = m.end; else seen.push([m.index, m.message]); });
  await post('stream', { onChunk: { __lumeranChannel: 9 } });
  await report('channel', JSON.stringify(seen) === '[[0,"가"],[1,"나"],[2,"다"]]' && endAt === 3,
    JSON.stringify([seen, endAt]));

  const payload = new Promise((resolve) => listen('popup:open', resolve));
  await sleep(50);
  await post('emit', {});
  await report('event', JSON.stringify(await payload) === '{"text":"선택","reason":"grabbed"}', '');

  const frame = document.createElement('iframe');
  frame.src = 'https://example.invalid/';
  document.body.appendChild(frame);
  const opened = window.open('https://example.invalid/');
  await sleep(500);
  let frameUrl = 'unreadable';
  try { frameUrl = frame.contentWindow.location.href; } catch (e) { frameUrl = 'cross-origin'; }
  await report('navigation', opened === null && frameUrl !== 'cross-origin', `${opened} ${frameUrl}`);

  // A window of the built-in pages opened by the page, by script or by a
  // link, is refused like any other: no window is made for it.
  const before = await post('count_windows', {});
  const builtIn = window.open('lumeran://app/index.html');
  const link = document.createElement('a');
  link.href = 'lumeran://app/index.html';
  link.target = '_blank';
  document.body.appendChild(link);
  link.click();
  await sleep(500);
  const after = await post('count_windows', {});
  await report('built_in_window', builtIn === null && after === before, `${builtIn} ${before} ${after}`);
  location.href = 'https://example.invalid/away';
  await sleep(500);
  await report('still_here', location.href.startsWith('lumeran://app/'), location.href);

  const focused = new Promise((resolve) => listen('window:focus', (v) => { if (v === true) resolve(v); }));
  await sleep(50);
  await post('show_me', {});
  await report('focus', (await focused) === true, '');

  // Opened the way the tray opens the pop-up, on the main thread: the event
  // reaches the page while its window is still hidden.
  await post('hide_me', {});
  await sleep(300);
  const seenIn = new Promise((resolve) => listen('popup:open', () => resolve(document.visibilityState)));
  await sleep(50);
  await post('open_here', {});
  const state = await seenIn;
  await report('open_before_show', state === 'hidden', state);
  await report('done', true, '');
}
main().catch((e) => report('failure', false, String(e)));
