// @vitest-environment node
// The built page in a real browser: the shell the host serves, the stylesheet's
// light and dark values, the platform layouts and the wordmark face.
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startBuiltPage } from './test/built-page.js';

let built;
let outDir;
let origin;
let browser;

beforeAll(async () => {
  built = await startBuiltPage();
  ({ outDir, origin, browser } = built);
}, 120000);

afterAll(() => built?.close());

describe('page shell', () => {
  it('holds one module script, one stylesheet and the mount point, and nothing inline', async () => {
    const html = await readFile(join(outDir, 'index.html'), 'utf8');
    const scripts = [...html.matchAll(/<script\b[^>]*>/g)].map((m) => m[0]);
    const styles = [...html.matchAll(/<link\b[^>]*rel="stylesheet"[^>]*>/g)].map((m) => m[0]);
    expect(scripts).toHaveLength(1);
    expect(scripts[0]).toMatch(/type="module"/);
    expect(scripts[0]).toMatch(/crossorigin/);
    expect(scripts[0]).toMatch(/src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"/);
    expect(styles).toHaveLength(1);
    expect(styles[0]).toMatch(/href="\/assets\/index-[A-Za-z0-9_-]{8}\.css"/);
    expect(html).not.toMatch(/<script\b[^>]*>\s*[^<\s]/);
    expect(html).not.toMatch(/<style\b|style="/);
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<title>Zantrel<\/title>/);
    expect(html).toMatch(/<div id="app"><\/div>/);
  });

  it('keeps the wordmark face at its fixed path and inlines no asset', async () => {
    const assets = await readdir(join(outDir, 'assets'));
    const css = await readFile(
      join(
        outDir,
        'assets',
        assets.find((name) => name.endsWith('.css')),
      ),
      'utf8',
    );
    expect(css).toContain('url(/assets/fonts/Zantrel-Logo.woff2)');
    expect(css).not.toContain('data:');
    await expect(readFile(join(outDir, 'assets/fonts/Zantrel-Logo.woff2'))).resolves.toBeTruthy();
  });
});

describe('stylesheet in a browser', () => {
  // One page for all checks: opening pages is the slow part of a browser.
  let page;
  const failures = [];

  beforeAll(async () => {
    page = await browser.newPage();
    page.on('pageerror', (error) => failures.push(error.message));
    await page.goto(`${origin}/`);
    // Without a native side the page still starts, on its drop screen.
    await page.waitForSelector('#app [data-testid=drop-zone]');
  }, 60000);

  const accentOf = () =>
    page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--brand-accent').trim());

  it('mounts the page without errors and switches the brand colours with the root class "dark"', async () => {
    expect(await accentOf()).toBe('#dc2626');
    await page.evaluate(() => document.documentElement.classList.add('dark'));
    expect(await accentOf()).toBe('#f59e0b');
    const accentText = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.className = 'text-brand-accent-text';
      document.body.append(probe);
      const color = getComputedStyle(probe).color;
      probe.remove();
      return color;
    });
    expect(accentText).toBe('rgb(251, 191, 36)');
    await page.evaluate(() => document.documentElement.classList.remove('dark'));
    expect(failures).toEqual([]);
  });

  it.each([
    ['platform-macos', '34px', 'none', 'flex'],
    ['platform-windows', '32px', 'flex', 'none'],
  ])('%s: content offset %s, title bar %s, title strip %s', async (layout, offset, titlebar, strip) => {
    const seen = await page.evaluate((layout) => {
      document.body.classList.remove('platform-macos', 'platform-windows');
      document.body.classList.add(layout);
      for (const name of ['titlebar', 'titlebar-offset', 'macos-window-title']) {
        if (!document.querySelector(`.${name}`)) {
          const element = document.createElement('div');
          element.className = name;
          document.body.append(element);
        }
      }
      const style = (name) => getComputedStyle(document.querySelector(`.${name}`));
      return {
        offset: style('titlebar-offset').paddingTop,
        titlebar: style('titlebar').display,
        strip: style('macos-window-title').display,
        stripPointer: style('macos-window-title').pointerEvents,
        selection: getComputedStyle(document.body).userSelect,
        overflow: getComputedStyle(document.body).overflow,
      };
    }, layout);
    expect(seen).toEqual({ offset, titlebar, strip, stripPointer: 'none', selection: 'none', overflow: 'hidden' });
  });

  it('loads the wordmark face', async () => {
    const loaded = await page.evaluate(async () => (await document.fonts.load('24px "Zantrel Logo"')).length);
    expect(loaded).toBe(1);
  });

  it('stills motion for users who ask for less', async () => {
    const duration = () =>
      page.evaluate(() => {
        let bar = document.querySelector('.progress-bar-fill');
        if (!bar) {
          bar = document.createElement('div');
          bar.className = 'progress-bar-fill';
          document.body.append(bar);
        }
        return parseFloat(getComputedStyle(bar).animationDuration);
      });
    expect(await duration()).toBe(0.8);
    await page.emulateMedia({ reducedMotion: 'reduce' });
    expect(await duration()).toBeLessThan(0.001);
  });
});
