// @vitest-environment node
// The shell embeds exactly the files of dist, and both windows open
// /index.html: the document's shape and the two hashed assets are fixed.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Window } from 'happy-dom';
import { build } from 'vite';
import { beforeAll, describe, expect, it } from 'vitest';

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

function asset(extension: string): string {
  const names = assets.filter((name) => name.endsWith(extension));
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
  it('hold index.html and exactly one script and one style sheet, named index-<hash>', () => {
    expect(readdirSync(distDir).sort()).toEqual(['assets', 'index.html']);
    expect(assets).toHaveLength(2);
    expect(asset('.js')).toMatch(/^index-[A-Za-z0-9_-]+\.js$/);
    expect(asset('.css')).toMatch(/^index-[A-Za-z0-9_-]+\.css$/);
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
