// @vitest-environment node
// The shell embeds exactly the files of dist, and both windows open
// /index.html: the document's shape, its two hashed assets and the
// highlighting worker's script are fixed.
import { readdirSync, readFileSync } from 'node:fs';
import { Worker as ThreadWorker } from 'node:worker_threads';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Window } from 'happy-dom';
import { build } from 'vite';
import { beforeAll, describe, expect, it } from 'vitest';
import { diffSegments } from '../src/diff';
import { random } from './random';

const pagesDir = join(dirname(fileURLToPath(import.meta.url)), '..');
const distDir = join(pagesDir, 'dist');
let html = '';
let assets: string[] = [];

beforeAll(async () => {
  // A fresh production build, so the test never reads a stale dist. The test
  // runner sets NODE_ENV to "test", which would give React's development build.
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ root: pagesDir, configFile: join(pagesDir, 'vite.config.ts'), mode: 'production', logLevel: 'silent' });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  html = readFileSync(join(distDir, 'index.html'), 'utf8');
  assets = readdirSync(join(distDir, 'assets'));
});

function asset(extension: string, prefix = 'index-'): string {
  const names = assets.filter((name) => name.startsWith(prefix) && name.endsWith(extension));
  expect(names).toHaveLength(1);
  return names[0];
}

function parse(text: string): Document {
  const window = new Window({
    settings: { disableJavaScriptFileLoading: true, disableCSSFileLoading: true, handleDisabledFileLoadingAsSuccess: true },
  });
  return new window.DOMParser().parseFromString(text, 'text/html') as unknown as Document;
}

describe('the built pages', () => {
  it('hold index.html, one script and one style sheet named index-<hash>, and the worker script', () => {
    expect(readdirSync(distDir).sort()).toEqual(['assets', 'index.html']);
    expect(assets).toHaveLength(3);
    expect(asset('.js')).toMatch(/^index-[A-Za-z0-9_-]+\.js$/);
    expect(asset('.css')).toMatch(/^index-[A-Za-z0-9_-]+\.css$/);
    expect(asset('.js', 'diffWorker-')).toMatch(/^diffWorker-[A-Za-z0-9_-]+\.js$/);
  });

  it('start the worker from its asset path, and the worker needs no other file', () => {
    const script = readFileSync(join(distDir, 'assets', asset('.js')), 'utf8');
    const worker = asset('.js', 'diffWorker-');
    // Served by path from the page table, like the page script itself.
    expect(script).toContain(`/assets/${worker}`);
    const body = readFileSync(join(distDir, 'assets', worker), 'utf8');
    expect(body).not.toMatch(/\bimport\s*[({'"`]|\bimport\s+[\w{*]/);
    expect(body).toContain('postMessage');
  });

  it('write the document as the windows expect it', () => {
    const doc = parse(html);
    expect(html.trimStart().toLowerCase().startsWith('<!doctype html>')).toBe(true);
    expect(doc.documentElement.getAttribute('lang')).toBe('ko');

    const head = [...doc.head.children];
    expect(head.map((element) => element.tagName)).toEqual(['META', 'META', 'TITLE', 'SCRIPT', 'LINK']);
    const [charset, viewport, title, script, style] = head;
    expect(charset.getAttribute('charset')).toBe('UTF-8');
    expect(viewport.getAttribute('name')).toBe('viewport');
    expect(viewport.getAttribute('content')).toBe('width=device-width, initial-scale=1.0');
    expect(title.textContent).toBe('루메란');
    expect(script.getAttribute('type')).toBe('module');
    expect(script.hasAttribute('crossorigin')).toBe(true);
    expect(script.getAttribute('src')).toBe(`/assets/${asset('.js')}`);
    expect(script.textContent).toBe('');
    expect(style.getAttribute('rel')).toBe('stylesheet');
    expect(style.hasAttribute('crossorigin')).toBe(true);
    expect(style.getAttribute('href')).toBe(`/assets/${asset('.css')}`);

    const body = [...doc.body.children];
    expect(body.map((element) => `${element.tagName}#${element.id}`)).toEqual(['DIV#root']);
    expect(body[0].innerHTML).toBe('');
    // No inline script anywhere: the only script is the module file.
    expect(doc.querySelectorAll('script')).toHaveLength(1);
  });

  it('ship the production build of the script', () => {
    const script = readFileSync(join(distDir, 'assets', asset('.js')), 'utf8');
    expect(script).not.toContain('is deprecated in plain JavaScript React classes');
  });

  it('carry the shared look in the style sheet', () => {
    const sheet = readFileSync(join(distDir, 'assets', asset('.css')), 'utf8');
    for (const token of ['--bg:#fff', '--accent:#2563eb', '--radius:12px', '--added-line:#16a34a8c']) {
      expect(sheet).toContain(token);
    }
    expect(sheet).toMatch(/prefers-color-scheme:\s*dark/);
    expect(sheet).toMatch(/@keyframes pulse/);
    expect(sheet).toMatch(/@keyframes blink/);
  });
});

/** Runs the built worker script on a thread of its own, with the worker scope it expects. */
function startBuiltWorker(): ThreadWorker {
  const body = readFileSync(join(distDir, 'assets', asset('.js', 'diffWorker-')), 'utf8');
  const scope = `
    const { parentPort } = require('node:worker_threads');
    globalThis.self = globalThis;
    globalThis.postMessage = (message) => parentPort.postMessage(message);
    parentPort.on('message', (data) => globalThis.onmessage({ data }));
  `;
  return new ThreadWorker(`${scope}\n${body}`, { eval: true });
}

const PIECES = [...'가나다라회의검토 확인.\n'].concat(['😀', '부탁드립니다', '  ', 'a', 'xy']);

/** A text and a rewrite of it with replaced, dropped and inserted pieces. */
function generatedPair(next: () => number): [string, string] {
  const pick = () => PIECES[Math.floor(next() * PIECES.length)];
  const source = Array.from({ length: Math.floor(next() * 120) }, pick).join('');
  let rewritten = '';
  for (const ch of source) {
    const roll = next();
    if (roll < 0.08) rewritten += pick();
    else if (roll < 0.14) continue;
    else if (roll < 0.2) rewritten += ch + pick();
    else rewritten += ch;
  }
  return [source, rewritten];
}

describe('the built highlighting worker', () => {
  it('answers with exactly the segments of diffSegments, on generated pairs', async () => {
    const worker = startBuiltWorker();
    try {
      const next = random(9);
      const pairs = Array.from({ length: 150 }, () => generatedPair(next));
      pairs.push(['', ''], ['', '새 글'], ['같은 글', '같은 글']);
      const answers = new Map<number, unknown>();
      const done = new Promise<void>((resolve, reject) => {
        worker.on('error', reject);
        worker.on('message', (answer: { id: number; segments: unknown }) => {
          answers.set(answer.id, answer.segments);
          if (answers.size === pairs.length) resolve();
        });
      });
      pairs.forEach(([source, rewritten], id) => worker.postMessage({ id, source, rewritten }));
      await done;
      pairs.forEach(([source, rewritten], id) => {
        expect(answers.get(id), `pair ${id}: ${JSON.stringify([source, rewritten])}`).toEqual(
          diffSegments(source, rewritten),
        );
      });
    } finally {
      await worker.terminate();
    }
  });
});
