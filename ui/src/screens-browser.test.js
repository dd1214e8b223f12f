// @vitest-environment node
// Every screen and dialog of the built page in a real browser, at the window's
// minimum size, in the light and the dark appearance: text and control borders
// must be readable (WCAG AA), judged from the colors the browser computed;
// and the screens' layout must hold together at that size.
// ZANTREL_SCREENSHOTS=<folder> also saves a picture of each.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, it } from 'vitest';
import { auditContrast } from './test/contrast-audit.js';
import { installSceneHost } from './test/scene-host.js';
import { startBuiltPage } from './test/built-page.js';
import de from './lib/i18n/de.js';
import ja from './lib/i18n/ja.js';

const SETTLED = { onboardingCompleted: true, locale: 'en', autoCheckUpdates: false, tour_compress: true };
const LONG_NAME = 'Quarterly_Report_Westmoreland_Holdings_Consolidated_Annual_Statements_2024.pdf';
const META = {
  filePath: `/docs/${LONG_NAME}`,
  fileName: LONG_NAME,
  fileSize: 5_432_100,
  pageCount: 10,
  imageCount: 4,
  textPageCount: 3,
  isEncrypted: false,
  likelyOptimized: true,
};
const SAVE_TO = { get_output_path: { value: '/docs/out.pdf' }, 'plugin:dialog|save': { value: '/docs/out.pdf' } };
const NOTICES = [
  '# Third-party notices',
  '## qpdf',
  'Used under the **Apache License 2.0**; see [the project](https://example.org/qpdf) and `LICENSE`.',
  '```',
  `Copyright (c) 2005-2024 Jay Berkenbilt and contributors ${'long line of licence text '.repeat(12)}`,
  '```',
  '> Permission is hereby granted, free of charge, to any person obtaining a copy',
  '',
  '| Package | Licence |',
  '|---|---|',
  '| zlib | Zlib |',
  '',
  '---',
  '### Fonts',
  '- WenQuanYi Micro Hei',
].join('\n');

const dropFile = (page, ...paths) =>
  page.evaluate(
    (paths) =>
      window.__ZANTREL__.dispatchEvent('zantrel://drag-drop', { type: 'drop', paths, position: { x: 0, y: 0 } }),
    paths,
  );
const BATCH = ['/docs/a.pdf', '/docs/b.pdf', '/docs/c.pdf'];
const batchStarted = async (page) => {
  await dropFile(page, ...BATCH);
  await page.click('[data-testid=output-folder]');
  await page.click('[data-testid=compress-all]');
};
const BATCH_REPLIES = { probe_pdf: { value: META }, 'plugin:dialog|open': { value: '/out' } };
const loaded = async (page) => {
  await dropFile(page, META.filePath);
  await page.waitForSelector('[data-testid=compress-btn]');
};
const compressed = async (page) => {
  await loaded(page);
  await page.click('[data-testid=compress-btn]');
};
const openAbout = (page, label = 'About') => page.click(`button[aria-label="${label}"]`);

// Each screen: the stored settings and native replies it needs, how a user gets there,
// and the texts, if any, whose faint look is set elsewhere on purpose.
const SCREENS = [
  { name: 'drop zone' },
  { name: 'welcome dialog', settings: { locale: 'en' }, wait: '[aria-labelledby=welcome-title]' },
  {
    name: 'analysing',
    replies: { probe_pdf: { pending: true } },
    act: (page) => dropFile(page, META.filePath),
    wait: 'text=Analyzing',
  },
  { name: 'loaded, balanced', replies: { probe_pdf: { value: META } }, act: loaded },
  {
    name: 'guided tour',
    settings: { onboardingCompleted: true, locale: 'en', autoCheckUpdates: false },
    replies: { probe_pdf: { value: META } },
    act: loaded,
    wait: '.tour-popover',
    // The step counter and the close cross are drawn at 40 % opacity by the tour's own look.
    exempt: ['1 / 4', '×'],
  },
  {
    name: 'loaded, ultra',
    replies: { probe_pdf: { value: { ...META, textPageCount: 0, isEncrypted: true } } },
    act: async (page) => {
      await loaded(page);
      await page.click('button:has-text("Ultra")');
    },
    wait: 'text=Target DPI',
  },
  {
    name: 'progress',
    replies: { probe_pdf: { value: META }, ...SAVE_TO, compress_pdf: { pending: true } },
    act: async (page) => {
      await compressed(page);
      await page.waitForSelector('[data-testid=progress-percent]');
      await page.evaluate(() =>
        window.__ZANTREL__.dispatchEvent('compress-progress', { percent: 42, currentImage: 3, totalImages: 8 }),
      );
    },
    wait: 'text=42%',
  },
  {
    name: 'result, smaller',
    settings: { ...SETTLED, ocrEnabled: true },
    replies: {
      probe_pdf: { value: META },
      ...SAVE_TO,
      compress_pdf: {
        value: {
          inputSize: 5_432_100,
          outputSize: 1_234_567,
          outputPath: '/docs/out.pdf',
          imagesConvertedToGrayscale: 2,
        },
      },
    },
    act: compressed,
    wait: 'text=Saved to',
  },
  {
    name: 'result, larger',
    replies: {
      probe_pdf: { value: META },
      ...SAVE_TO,
      compress_pdf: { value: { inputSize: 1000, outputSize: 1200, outputPath: '/docs/out.pdf' } },
    },
    act: compressed,
    wait: "text=Couldn't compress",
  },
  {
    name: 'batch, loaded',
    replies: BATCH_REPLIES,
    act: (page) => dropFile(page, ...BATCH),
    wait: '[data-testid=batch-file-list]',
  },
  {
    name: 'batch, ultra',
    replies: BATCH_REPLIES,
    act: async (page) => {
      await dropFile(page, ...BATCH);
      await page.click('button:has-text("Ultra")');
    },
    wait: 'text=Target DPI',
  },
  {
    name: 'batch, compressing',
    replies: { ...BATCH_REPLIES, compress_pdf: { pending: true } },
    act: batchStarted,
    wait: '[data-testid=batch-progress-list]',
  },
  {
    name: 'batch, done',
    replies: {
      ...BATCH_REPLIES,
      compress_pdf: { value: { inputSize: 5_432_100, outputSize: 2_000_000, outputPath: '/out/a.pdf' } },
    },
    act: batchStarted,
    wait: '[data-testid=batch-result-list]',
  },
  {
    name: 'error',
    replies: { probe_pdf: { error: 'The file is damaged beyond repair.' } },
    act: (page) => dropFile(page, META.filePath),
    wait: 'text=damaged',
  },
  { name: 'error toast', act: (page) => dropFile(page, '/docs/notes.txt'), wait: '[role=alert]' },
  {
    name: 'settings dialog',
    act: (page) => page.click('button[aria-label="Settings"]'),
    wait: '[aria-labelledby=settings-title]',
  },
  {
    name: 'frame button under the pointer',
    act: (page) => page.hover('button[aria-label="Settings"]'),
  },
  {
    name: 'settings dialog, row under the pointer',
    act: async (page) => {
      await page.click('button[aria-label="Settings"]');
      await page.hover('[aria-labelledby=settings-title] [role=switch]');
    },
  },
  { name: 'about dialog', replies: { get_arch: { value: 'x86_64' } }, act: openAbout, wait: 'text=x86_64' },
  {
    name: 'notices dialog',
    settings: { ...SETTLED, locale: 'de' },
    replies: { read_third_party_licenses: { value: NOTICES } },
    act: async (page) => {
      await openAbout(page, de.layout.about);
      await page.click(`text=${de.about.acknowledgements}`);
    },
    wait: '[data-testid=notices-body] pre',
  },
  {
    name: 'notices dialog, failed',
    replies: { read_third_party_licenses: { error: 'No such file: THIRD_PARTY_LICENSES.md' } },
    act: async (page) => {
      await openAbout(page);
      await page.click('text=Notices & Acknowledgements');
    },
    wait: '[data-testid=notices-error]',
  },
  {
    name: 'context menu',
    act: (page) => page.mouse.click(200, 200, { button: 'right' }),
    wait: '[data-testid=context-menu]',
  },
  {
    name: 'update banner',
    settings: { ...SETTLED, autoCheckUpdates: true, lastUpdateCheck: 0 },
    replies: {
      check_for_updates: {
        value: {
          updateAvailable: true,
          currentVersion: '1.3.0',
          latestVersion: '1.4.0',
          downloadUrl: 'https://example.org/zantrel.deb',
        },
      },
    },
    wait: '[data-testid=update-banner]',
  },
  {
    name: 'architecture banner',
    replies: { check_arch_mismatch: { value: { mismatch: true, compiledArch: 'x86_64', nativeArch: 'aarch64' } } },
    wait: '[data-testid=arch-banner]',
  },
];

// Colors are judged once every finite transition and animation has ended. A
// transition that a newer one replaces is cancelled; its successor is waited for.
const settled = async () => {
  const running = () =>
    document
      .getAnimations()
      .filter(
        (animation) =>
          animation.playState !== 'finished' && animation.effect.getComputedTiming().iterations !== Infinity,
      );
  for (let now = running(); now.length; now = running()) {
    await Promise.allSettled(now.map((animation) => animation.finished));
  }
};

let built;
// One context for every check: its pages share the renderer and the cache, so
// the checks can run side by side. None of them writes web storage, which is
// all that the pages of one context would share.
let context;
const MINIMUM_WINDOW = { width: 782, height: 500 };

// The pages the checks borrow, made before any check starts: opening a page is
// the slowest step of a check on a busy machine. There are as many as checks
// may run at once (the browser project's maxConcurrency), so no more checks
// share the machine than it was set for, and none waits for a page.
const PAGES = 3;
const idle = [];
const waiting = [];
async function borrowPage() {
  return idle.pop() ?? new Promise((resolve) => waiting.push(resolve));
}
function returnPage(page) {
  const next = waiting.shift();
  if (next) next(page);
  else idle.push(page);
}

beforeAll(async () => {
  built = await startBuiltPage();
  context = await built.browser.newContext({ viewport: MINIMUM_WINDOW });
  idle.push(...(await Promise.all(Array.from({ length: PAGES }, () => context.newPage()))));
}, 120000);

afterAll(() => built?.close());

const byName = (name) => SCREENS.find((screen) => screen.name === name);

/**
 * A fresh page at the window's minimum size, brought to `screen`; `check(page)` runs there.
 * `expect` is the test's own, as the checks run concurrently.
 */
async function onScreen(expect, screen, appearance, check, viewport = MINIMUM_WINDOW) {
  const page = await borrowPage();
  const errors = [];
  const onError = (error) => errors.push(error.message);
  page.on('pageerror', onError);
  let sceneHost;
  try {
    sceneHost = await page.addInitScript(installSceneHost, {
      settings: { ...(screen.settings ?? SETTLED), appearance },
      replies: screen.replies ?? {},
    });
    if (viewport !== MINIMUM_WINDOW) await page.setViewportSize(viewport);
    await page.goto(`${built.origin}/`);
    await page.waitForSelector('#app [data-testid=window-frame]');
    await page.waitForFunction(
      (dark) => document.documentElement.classList.contains('dark') === dark,
      appearance === 'dark',
    );
    await screen.act?.(page);
    if (screen.wait) await page.waitForSelector(screen.wait);
    await page.evaluate(settled);
    if (process.env.ZANTREL_SCREENSHOTS) {
      const file = `${appearance}-${screen.name.replace(/\W+/g, '-')}.png`;
      await page.screenshot({ path: join(process.env.ZANTREL_SCREENSHOTS, file) });
    }
    await check(page);
    expect(errors).toEqual([]);
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
  } finally {
    // The next check finds a blank page of the usual size, with the pointer over nothing.
    page.off('pageerror', onError);
    await sceneHost?.dispose();
    await page.goto('about:blank');
    await page.mouse.move(0, 0);
    if (viewport !== MINIMUM_WINDOW) await page.setViewportSize(MINIMUM_WINDOW);
    returnPage(page);
  }
}

describe.concurrent.each(['light', 'dark'])('%s appearance', (appearance) => {
  it.for(SCREENS.map((screen) => [screen.name, screen]))(
    '%s: text and control borders are readable',
    ([, screen], { expect }) =>
      onScreen(expect, screen, appearance, async (page) => {
        const failures = await page.evaluate(auditContrast);
        expect(failures.filter((line) => !screen.exempt?.some((text) => line.includes(` "${text}"`)))).toEqual([]);
      }),
  );
});

describe.concurrent('at the minimum window size', () => {
  it.for([
    ['wide letters', `${'W'.repeat(44)}_final.pdf`],
    ['Japanese', `${'四半期決算報告書'.repeat(5)}.pdf`],
  ])('a long name in %s keeps its extension in view', ([, fileName], { expect }) => {
    const screen = { ...byName('loaded, balanced'), replies: { probe_pdf: { value: { ...META, fileName } } } };
    return onScreen(expect, screen, 'light', async (page) => {
      // The last characters of the name must lie inside every box that clips them.
      const overhang = await page.evaluate((fileName) => {
        const button = document.querySelector(`button[title="${fileName}"]`);
        const walker = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
        let last;
        while (walker.nextNode()) if (walker.currentNode.textContent.trim()) last = walker.currentNode;
        const range = document.createRange();
        range.setStart(last, last.textContent.length - 4);
        range.setEnd(last, last.textContent.length);
        const end = range.getBoundingClientRect().right;
        let worst = 0;
        for (let box = last.parentElement; box && box !== button.parentElement; box = box.parentElement) {
          if (box === button || getComputedStyle(box).overflowX !== 'visible') {
            worst = Math.max(worst, end - box.getBoundingClientRect().right);
          }
        }
        return { text: last.textContent.slice(-4), worst };
      }, fileName);
      expect(overhang.text).toBe('.pdf');
      expect(overhang.worst).toBeLessThanOrEqual(0.5);
    });
  });

  it.for([
    ['welcome dialog', 'de'],
    ['settings dialog', 'en'],
    ['settings dialog', 'ja'],
    ['about dialog', 'de'],
  ])('the %s in "%s" fits the window, or scrolls', ([name, locale], { expect }) => {
    const screen = byName(name);
    const { layout } = { de, ja, en: { layout: { settings: 'Settings', about: 'About' } } }[locale];
    const button = { 'settings dialog': layout.settings, 'about dialog': layout.about }[name];
    const localized = {
      ...screen,
      settings: { ...(screen.settings ?? SETTLED), locale },
      act: button && ((page) => page.click(`button[aria-label="${button}"]`)),
      wait: '[role=dialog]',
    };
    return onScreen(expect, localized, 'light', async (page) => {
      const seen = await page.evaluate(() => {
        const dialog = document.querySelector('[role=dialog]');
        const box = dialog.getBoundingClientRect();
        return {
          inside: box.top >= 0 && box.bottom <= innerHeight,
          reachable:
            dialog.scrollHeight <= dialog.clientHeight || /auto|scroll/.test(getComputedStyle(dialog).overflowY),
        };
      });
      expect(seen).toEqual({ inside: true, reachable: true });
    });
  });

  it('shows an error toast clear of the drop zone', ({ expect }) =>
    onScreen(expect, byName('error toast'), 'light', async (page) => {
      const [toast, zone] = await Promise.all(
        ['[role=alert]', '[data-testid=drop-zone]'].map((selector) => page.locator(selector).boundingBox()),
      );
      const apart =
        toast.y + toast.height <= zone.y ||
        zone.y + zone.height <= toast.y ||
        toast.x + toast.width <= zone.x ||
        zone.x + zone.width <= toast.x;
      expect(apart).toBe(true);
    }));

  it.for([
    ['single file', 'loaded, ultra', false],
    ['batch', 'batch, ultra', true],
  ])('the DPI hint of the %s panel reads as a sentence, clear of the chips', ([, name, above], { expect }) =>
    onScreen(expect, byName(name), 'light', async (page) => {
      await page.hover('[data-testid=dpi-section] .tooltip-wrapper');
      await page.waitForFunction(
        () => getComputedStyle(document.querySelector('[data-testid=dpi-section] [role=tooltip]')).opacity === '1',
      );
      const seen = await page.evaluate(() => {
        const hint = document.querySelector('[data-testid=dpi-section] [role=tooltip]');
        const icon = hint.parentElement.querySelector('svg').getBoundingClientRect();
        const box = hint.getBoundingClientRect();
        const chips = document.querySelector('[data-testid=dpi-section] button').getBoundingClientRect();
        const style = getComputedStyle(hint);
        return {
          textTransform: style.textTransform,
          letterSpacing: style.letterSpacing,
          width: Math.round(box.width),
          above: box.bottom <= icon.top,
          overChips: box.bottom > chips.top && box.top < chips.bottom,
        };
      });
      expect(seen.textTransform).toBe('none');
      expect(seen.letterSpacing).toBe('normal');
      if (above) expect(seen).toMatchObject({ width: 192, above: true, overChips: false });
    }),
  );

  it.for(['en', 'de'])('a failed update check in Settings fits its line in "%s"', (locale, { expect }) => {
    const screen = {
      ...byName('settings dialog'),
      settings: { ...SETTLED, locale },
      replies: { check_for_updates: { error: 'Failed to fetch release manifest: Connection refused' } },
      act: async (page) => {
        await page.click(`button[aria-label="${{ en: 'Settings', de: de.layout.settings }[locale]}"]`);
        await page.click('[data-testid=update-status] button');
      },
      wait: '[data-testid=update-status][data-status=failed]',
    };
    return onScreen(expect, screen, 'light', async (page) => {
      const seen = await page.evaluate(() => {
        const line = document.querySelector('[data-testid=update-status]');
        const text = line.querySelector('[role=alert]');
        const lineBox = line.getBoundingClientRect();
        const textBox = text.getBoundingClientRect();
        return {
          oneLine: textBox.height <= lineBox.height + 0.5,
          inside: textBox.top >= lineBox.top - 0.5 && textBox.bottom <= lineBox.bottom + 0.5,
          cut: text.scrollWidth > text.clientWidth,
        };
      });
      expect(seen).toEqual({ oneLine: true, inside: true, cut: false });
    });
  });

  it.for(['loaded, balanced', 'batch, loaded'])(
    'at the default window size a toast on the %s screen covers no control',
    (name, { expect }) => {
      const screen = {
        ...byName(name),
        act: async (page) => {
          await byName(name).act(page);
          await page.waitForSelector(byName(name).wait ?? '[data-testid=compress-btn]');
          await dropFile(page, '/docs/notes.txt');
        },
        wait: '[role=alert]',
      };
      return onScreen(
        expect,
        screen,
        'light',
        async (page) => {
          const covered = await page.evaluate(() => {
            const toast = document.querySelector('[role=alert]').getBoundingClientRect();
            const meets = (box) =>
              box.width > 0 &&
              box.left < toast.right &&
              toast.left < box.right &&
              box.top < toast.bottom &&
              toast.top < box.bottom;
            return [...document.querySelectorAll('button, select, input, [role=switch]')]
              .filter((control) => !control.closest('[role=alert]') && meets(control.getBoundingClientRect()))
              .map((control) => control.getAttribute('aria-label') || control.textContent.trim());
          });
          expect(covered).toEqual([]);
        },
        { width: 900, height: 710 },
      );
    },
  );

  it('draws a notices file of hundreds of kilobytes part by part as it is scrolled', ({ expect }) => {
    const clause = 'Permission is hereby granted, free of charge, to any person obtaining a copy. ';
    const parts = Array.from({ length: 400 }, (_, n) => `## package-${n}\n\n> ${clause.repeat(24)}\n`);
    const screen = {
      replies: { read_third_party_licenses: { value: ['# Notices', ...parts].join('\n') } },
      act: async (page) => {
        await openAbout(page);
        await page.click('text=Notices & Acknowledgements');
      },
      wait: '[data-testid=notices-body] h2',
    };
    return onScreen(expect, screen, 'light', async (page) => {
      const drawn = () => page.evaluate(() => document.querySelectorAll('[data-testid=notices-body] h2').length);
      expect(await drawn()).toBeLessThan(40);
      await page.evaluate(() => {
        const scroller = document.querySelector('[data-testid=notices-body]').parentElement;
        scroller.scrollTop = scroller.scrollHeight;
      });
      await page.waitForSelector('h2:has-text("package-399")');
      expect(await drawn()).toBeLessThan(80);
    });
  });

  it('draws only the start of the shipped notices when they open, and their end when scrolled to', ({ expect }) => {
    // The shipped file holds its entries under third-level headings, a few
    // second-level sections holding most of its text.
    const shipped = readFileSync(join(import.meta.dirname, '..', '..', 'resources', 'THIRD_PARTY_LICENSES.md'), 'utf8');
    const screen = {
      replies: { read_third_party_licenses: { value: shipped } },
      act: async (page) => {
        await openAbout(page);
        await page.click('text=Notices & Acknowledgements');
      },
      wait: '[data-testid=notices-body] h3',
    };
    return onScreen(expect, screen, 'light', async (page) => {
      const drawn = () => page.evaluate(() => document.querySelector('[data-testid=notices-body]').textContent.length);
      expect(await drawn()).toBeLessThan(shipped.length / 10);
      // Between parts the space is the next heading's own, as margins collapse in one flow.
      // Measured once a frame has been drawn: until then the parts have their estimated heights.
      const gap = await page.evaluate(async () => {
        await new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn)));
        const body = document.querySelector('[data-testid=notices-body]');
        const [section, entry] = [body.querySelector('h2'), body.querySelector('h3')];
        return entry.getBoundingClientRect().top - section.getBoundingClientRect().bottom;
      });
      expect(gap).toBeCloseTo(16.8, 0);
      await page.evaluate(() => {
        const scroller = document.querySelector('[data-testid=notices-body]').parentElement;
        scroller.scrollTop = scroller.scrollHeight;
      });
      await page.waitForSelector('h3:has-text("MPL-2.0")');
    });
  });

  it('wraps the notices within the dialog and spaces their headings', ({ expect }) =>
    onScreen(expect, byName('notices dialog'), 'light', async (page) => {
      const seen = await page.evaluate(() => {
        const body = document.querySelector('[data-testid=notices-body]');
        const scroller = body.parentElement;
        return {
          sideways: scroller.scrollWidth - scroller.clientWidth,
          codeBackground: getComputedStyle(body.querySelector('pre code')).backgroundColor,
          preWhiteSpace: getComputedStyle(body.querySelector('pre')).whiteSpace,
          h2Above: getComputedStyle(body.querySelector('h2')).marginTop,
        };
      });
      expect(seen).toEqual({
        sideways: 0,
        codeBackground: 'rgba(0, 0, 0, 0)',
        preWhiteSpace: 'pre-wrap',
        h2Above: '25.6px',
      });
    }));
});
