import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { freshSingleFileState, installStoreBridge, sampleMeta, settle } from '../../test/bridge-mock.js';
import RootWithTour from '../../test/RootWithTour.svelte';
import RootWithMenu from '../../test/RootWithMenu.svelte';
import RootWithTourProbe from '../../test/RootWithTourProbe.svelte';

const DROP = 'zantrel://drag-drop';

let bridge;
let stored;

function host({ storeOpens = true } = {}) {
  bridge = installStoreBridge(
    { onboardingCompleted: true, locale: 'en' },
    {
      'plugin:store|load': () => {
        if (!storeOpens) throw 'settings file unreadable';
        return 1;
      },
      probe_pdf: ({ path }) => sampleMeta({ filePath: path, fileName: path.split('/').pop() }),
      'plugin:dialog|open': null,
    },
  );
  stored = bridge.stored;
}

const popover = () => document.querySelector('.driver-popover.tour-popover');
const title = () => popover()?.querySelector('.driver-popover-title')?.textContent ?? null;
const progressText = () => popover()?.querySelector('.driver-popover-progress-text')?.textContent ?? null;
const viewState = () => document.querySelector('[data-view-state]').dataset.viewState;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Longer than the tour's start delay: long enough to show that it did not start.
const PAST_START = 600;
// A busy machine may take its time; the tour must show within this.
const SHOWN_WITHIN = { timeout: 5000 };

/** Retries `check` on the page's own timers until it passes or the time is up. */
async function waitFor(check, { timeout }) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (failure) {
      if (Date.now() > deadline) throw failure;
      await wait(50);
    }
  }
}

async function tourShows(expectedTitle = 'Compression Presets') {
  await waitFor(() => expect(title()).toBe(expectedTitle), SHOWN_WITHIN);
}

async function tourEnds() {
  await waitFor(() => expect(popover()).toBeNull(), SHOWN_WITHIN);
}

/** The context menu that a right click opens once nothing holds it back. */
async function menuOpens() {
  let menu = null;
  await waitFor(async () => {
    menu = await rightClick();
    expect(menu).not.toBeNull();
  }, SHOWN_WITHIN);
  return menu;
}

async function open(path) {
  bridge.emit(DROP, { type: 'drop', paths: [path], position: { x: 0, y: 0 } });
  await settle();
}

/** Opens a file the way Ctrl+O does, which works from the loaded view too. */
async function openFromMenu(path) {
  bridge.handlers['plugin:dialog|open'] = path;
  bridge.emit('open-file', null);
  await settle();
}

async function rightClick() {
  await fireEvent.contextMenu(document.body, { clientX: 40, clientY: 40 });
  await settle(1);
  return screen.queryByTestId('context-menu');
}

beforeEach(() => freshSingleFileState(vi));
afterEach(() => {
  cleanup();
  document.querySelectorAll('.driver-popover, .driver-overlay').forEach((node) => node.remove());
  delete window.webkit;
});

// The overlay animates each step, which a loaded machine slows down.
describe('GuidedTour', { timeout: 60000 }, () => {
  it('starts about 0.3 s after the first loaded view, blocks the context menu, and once closed is seen', async () => {
    host();
    render(RootWithTour);
    await settle();
    await open('/docs/first.pdf');
    expect(viewState()).toBe('loaded');
    expect(popover()).toBeNull();
    await tourShows();
    expect(progressText()).toBe('1 / 4');
    expect(popover().querySelector('.driver-popover-next-btn').textContent).toContain('Next');
    expect(await rightClick()).toBeNull();

    // Closed at step 1, by Escape.
    await fireEvent.keyUp(document, { key: 'Escape' });
    await tourEnds();
    await menuOpens();
    expect(stored.get('tour_compress')).toBe(true);
    await fireEvent.keyDown(document, { key: 'Escape' });

    // The next loaded view does not start it again.
    await openFromMenu('/docs/second.pdf');
    await wait(PAST_START);
    expect(screen.getByText('second.pdf')).toBeTruthy();
    expect(popover()).toBeNull();
  });

  it('Show Guide starts it once over the steps present, and a later loaded view leaves it alone', async () => {
    host();
    stored.set('tour_compress', true);
    render(RootWithTour);
    await settle();
    await open('/docs/first.pdf');
    await wait(PAST_START);
    expect(popover()).toBeNull();

    // Under "quality" the grayscale row is absent.
    await fireEvent.click(screen.getByText('Quality'));
    await rightClick();
    await fireEvent.click(screen.getByText('Show Guide'));
    await settle();
    expect(stored.has('tour_compress')).toBe(false);
    await tourShows();
    const seen = [];
    for (const [progress, stepTitle] of [
      ['1 / 3', 'Compression Presets'],
      ['2 / 3', 'OCR'],
      ['3 / 3', 'Compress'],
    ]) {
      await waitFor(() => expect([progressText(), title()]).toEqual([progress, stepTitle]), SHOWN_WITHIN);
      seen.push([progressText(), title()]);
      // The overlay ignores clicks while it moves to a step: click again only
      // when a click has clearly not been taken, so no step is skipped.
      await waitFor(
        async () => {
          await fireEvent.click(popover()?.querySelector('.driver-popover-next-btn') ?? document.body);
          await waitFor(() => expect(progressText()).not.toBe(progress), { timeout: 3000 });
        },
        { timeout: 10000 },
      );
    }
    expect(seen).toHaveLength(3);
    await tourEnds();
    await waitFor(() => expect(stored.get('tour_compress')).toBe(true), SHOWN_WITHIN);

    await openFromMenu('/docs/second.pdf');
    await wait(PAST_START);
    expect(screen.getByText('second.pdf')).toBeTruthy();
    expect(popover()).toBeNull();
  });

  it("Show Guide's start request belongs to the loaded view it was made for", async () => {
    host();
    render(RootWithTourProbe);
    await settle();
    await open('/docs/first.pdf');
    const force = () => screen.getByTestId('tour-force').textContent;
    expect(force()).toBe('false');
    await menuOpens();
    await fireEvent.click(screen.getByText('Show Guide'));
    await settle();
    expect(force()).toBe('true');

    // The stand-in never starts, so the request is still there when the view is left.
    await openFromMenu('/docs/second.pdf');
    expect(screen.getByText('second.pdf')).toBeTruthy();
    expect(force()).toBe('false');
  });

  it('starts on every loaded view while the settings file cannot be opened', async () => {
    host({ storeOpens: false });
    render(RootWithTour);
    await settle();
    for (const name of ['first.pdf', 'second.pdf']) {
      await openFromMenu(`/docs/${name}`);
      expect(screen.getByText(name)).toBeTruthy();
      await tourShows();
      await fireEvent.click(popover().querySelector('.driver-popover-close-btn'));
      await tourEnds();
      await menuOpens();
      await fireEvent.keyDown(document, { key: 'Escape' });
    }
  });

  it('Show Guide is offered only in the loaded view, and only where a tour exists', async () => {
    host();
    const tourView = render(RootWithTour);
    await settle();
    expect((await rightClick()).textContent).not.toContain('Show Guide');
    await fireEvent.keyDown(document, { key: 'Escape' });
    await open('/docs/first.pdf');
    await tourShows();
    await fireEvent.click(popover().querySelector('.driver-popover-close-btn'));
    await tourEnds();
    expect((await menuOpens()).textContent).toContain('Show Guide');
    await fireEvent.keyDown(document, { key: 'Escape' });
    tourView.unmount();

    render(RootWithMenu);
    await settle();
    await open('/docs/first.pdf');
    expect(viewState()).toBe('loaded');
    expect((await rightClick()).textContent).not.toContain('Show Guide');
  });
});
