import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { freshSingleFileState, installBridgeMock, sampleMeta, settle } from '../test/bridge-mock.js';
import RootWithTour from '../test/RootWithTour.svelte';
import RootWithMenu from '../test/RootWithMenu.svelte';

const DROP = 'zantrel://drag-drop';

let bridge;
let stored;

function host({ storeOpens = true } = {}) {
  stored = new Map([['onboardingCompleted', true], ['locale', 'en']]);
  bridge = installBridgeMock({
    'plugin:store|load': () => {
      if (!storeOpens) throw 'settings file unreadable';
      return 1;
    },
    'plugin:store|get': ({ key }) => (stored.has(key) ? [stored.get(key), true] : [null, false]),
    'plugin:store|set': ({ key, value }) => void stored.set(key, value),
    'plugin:store|delete': ({ key }) => stored.delete(key),
    probe_pdf: ({ path }) => sampleMeta({ filePath: path, fileName: path.split('/').pop() }),
    'plugin:dialog|open': null,
  });
}

const popover = () => document.querySelector('.driver-popover.tour-popover');
const title = () => popover()?.querySelector('.driver-popover-title')?.textContent ?? null;
const progressText = () => popover()?.querySelector('.driver-popover-progress-text')?.textContent ?? null;
const viewState = () => document.querySelector('[data-view-state]').dataset.viewState;
const STEP_MOVE_MS = 500;
const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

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

describe('GuidedTour', () => {
  it('starts about 0.3 s after the first loaded view, blocks the context menu, and once closed is seen', async () => {
    host();
    render(RootWithTour);
    await settle();
    await open('/docs/first.pdf');
    expect(viewState()).toBe('loaded');
    expect(popover()).toBeNull();
    await wait(400);
    expect(title()).toBe('Compression Presets');
    expect(progressText()).toBe('1 / 4');
    expect(popover().querySelector('.driver-popover-next-btn').textContent).toContain('Next');
    expect(await rightClick()).toBeNull();

    // Closed at step 1, by Escape.
    await fireEvent.keyUp(document, { key: 'Escape' });
    await settle();
    expect(popover()).toBeNull();
    expect(stored.get('tour_compress')).toBe(true);
    expect(await rightClick()).not.toBeNull();
    await fireEvent.keyDown(document, { key: 'Escape' });

    // The next loaded view does not start it again.
    await openFromMenu('/docs/second.pdf');
    await wait(400);
    expect(screen.getByText('second.pdf')).toBeTruthy();
    expect(popover()).toBeNull();
  });

  it('Show Guide starts it once over the steps present, and a later loaded view leaves it alone', async () => {
    host();
    stored.set('tour_compress', true);
    render(RootWithTour);
    await settle();
    await open('/docs/first.pdf');
    await wait(400);
    expect(popover()).toBeNull();

    // Under "quality" the greyscale row is absent.
    await fireEvent.click(screen.getByText('Quality'));
    await rightClick();
    await fireEvent.click(screen.getByText('Show Guide'));
    await settle();
    expect(stored.has('tour_compress')).toBe(false);
    await wait(400);
    const seen = [];
    for (let step = 0; step < 3; step += 1) {
      seen.push([progressText(), title()]);
      await fireEvent.click(popover().querySelector('.driver-popover-next-btn'));
      // The overlay ignores clicks while it moves to the next step.
      await wait(STEP_MOVE_MS);
    }
    await settle();
    expect(seen).toEqual([['1 / 3', 'Compression Presets'], ['2 / 3', 'OCR'], ['3 / 3', 'Compress']]);
    expect(popover()).toBeNull();
    expect(stored.get('tour_compress')).toBe(true);

    await openFromMenu('/docs/second.pdf');
    await wait(400);
    expect(screen.getByText('second.pdf')).toBeTruthy();
    expect(popover()).toBeNull();
  });

  it('starts on every loaded view while the settings file cannot be opened', async () => {
    host({ storeOpens: false });
    render(RootWithTour);
    await settle();
    for (const name of ['first.pdf', 'second.pdf']) {
      await openFromMenu(`/docs/${name}`);
      await wait(400);
      expect(title()).toBe('Compression Presets');
      await fireEvent.click(popover().querySelector('.driver-popover-close-btn'));
      await settle();
      expect(popover()).toBeNull();
    }
  });

  it('Show Guide is offered only in the loaded view, and only where a tour exists', async () => {
    host();
    const tourView = render(RootWithTour);
    await settle();
    expect((await rightClick()).textContent).not.toContain('Show Guide');
    await fireEvent.keyDown(document, { key: 'Escape' });
    await open('/docs/first.pdf');
    await wait(400);
    await fireEvent.click(popover().querySelector('.driver-popover-close-btn'));
    await settle();
    expect(popover()).toBeNull();
    await wait(500);
    expect((await rightClick())?.textContent).toContain('Show Guide');
    await fireEvent.keyDown(document, { key: 'Escape' });
    tourView.unmount();

    render(RootWithMenu);
    await settle();
    await open('/docs/first.pdf');
    expect(viewState()).toBe('loaded');
    expect((await rightClick()).textContent).not.toContain('Show Guide');
  });
});
