import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import {
  deferred,
  freshSingleFileState,
  installBridgeMock,
  installStoreBridge,
  settle,
  updateAnswer,
} from '../../test/bridge-mock.js';

const NOW = Date.UTC(2026, 5, 1, 12);

let bridge;
let App;
let updaterStore;
let archMismatch;

const answer = updateAnswer();

// The whole page over fresh page state, so each test starts like a new run.
async function startPage(handlers = {}) {
  bridge = installStoreBridge(
    { onboardingCompleted: true, locale: 'en' },
    {
      'plugin:opener|open_url': null,
      check_for_updates: answer,
      check_arch_mismatch: { mismatch: false, compiledArch: 'x86_64', nativeArch: 'x86_64' },
      ...handlers,
    },
  );
  await freshSingleFileState(vi);
  updaterStore.reset();
  archMismatch.reset();
  render(App);
  await settle();
}

const opened = () => bridge.called('plugin:opener|open_url').map((call) => call.args.url);
const face = () => screen.queryByTestId('update-banner')?.dataset.face ?? null;

// The page is loaded once a bridge is in place, as in the host, so that the
// updater's progress subscription is made at its creation.
beforeAll(async () => {
  installBridgeMock();
  [{ default: App }, { updaterStore }, { archMismatch }] = await Promise.all([
    import('../../App.svelte'),
    import('./updater.svelte.js'),
    import('./arch-mismatch.svelte.js'),
  ]);
}, 120_000);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.webkit;
});

describe('update checks asked for from the menu', () => {
  // jsdom has no Web Animations; the toasts slide in with them. The stand-in
  // goes with this file, as the next file shares the window.
  beforeAll(() => {
    if (Element.prototype.animate) return;
    Element.prototype.animate = function animate() {
      const animation = { cancel() {}, finish() {}, onfinish: null, currentTime: 0 };
      setTimeout(() => animation.onfinish?.());
      return animation;
    };
    return () => delete Element.prototype.animate;
  });

  it.each([
    [
      'a failed check says so',
      () => {
        throw new Error('Failed to fetch release manifest: timed out');
      },
      "Couldn't check for updates. Check your connection and try again.",
    ],
    // The start-up check never answers here.
    ['a check while one runs says so', () => new Promise(() => {}), 'An update check is already running.'],
  ])('%s', async (_, reply, shown) => {
    await startPage({ check_for_updates: reply });
    expect(screen.queryByText(shown)).toBeNull();
    bridge.emit('check-updates', null);
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
  });
});

describe('UpdateBanner', () => {
  it('offers the version found at start-up and links to the changelog without a campaign', async () => {
    await startPage();
    expect(face()).toBe('offer');
    expect(screen.getByText('Update available!')).toBeTruthy();
    expect(screen.getByText(/v1\.4\.0/)).toBeTruthy();
    await fireEvent.click(screen.getByText(/Changelog/));
    expect(opened()).toHaveLength(1);
    expect(opened()[0]).toMatch(/\/changelog\/$/);
    await fireEvent.click(screen.getByTestId('update-banner-close'));
    expect(face()).toBeNull();
  });

  it('walks offer, downloading, failed, retry and complete', async () => {
    const attempts = [];
    await startPage({
      download_update: () => {
        const attempt = deferred();
        attempts.push(attempt);
        return attempt.promise;
      },
    });
    await fireEvent.click(screen.getByText('Download'));
    await settle();
    expect(face()).toBe('downloading');
    expect(screen.getByText('Downloading... 0%')).toBeTruthy();
    expect(screen.queryByTestId('update-banner-close')).toBeNull();
    bridge.emit('download-update-progress', { percent: 37.5 });
    await settle();
    expect(screen.getByText('Downloading... 38%')).toBeTruthy();
    expect(screen.getByTestId('update-banner-bar').style.width).toBe('38%');

    attempts[0].reject(new Error('disk full'));
    await settle();
    expect(face()).toBe('failed');
    expect(screen.getByText('Download failed.')).toBeTruthy();
    expect(screen.getByTestId('update-banner-reason').textContent.trim()).toBe('disk full');
    await fireEvent.click(screen.getByText('Visit website'));
    expect(opened()[0]).toMatch(/\/download\/\?utm_source=zantrel&utm_medium=app&utm_campaign=update-fallback$/);
    expect(face()).toBe('failed');

    await fireEvent.click(screen.getByText('Retry'));
    await settle();
    expect(screen.getByText('Downloading... 0%')).toBeTruthy();
    attempts[1].resolve('/tmp/zantrel.deb');
    await settle();
    expect(face()).toBe('complete');
    expect(screen.getByText('Download complete! Installer is opening.')).toBeTruthy();
  });

  it('comes back from the menu after Skip only for another version', async () => {
    let latest = '1.4.0';
    await startPage({ check_for_updates: () => ({ ...answer, latestVersion: latest }) });
    await fireEvent.click(screen.getByText('Skip'));
    await settle();
    expect(face()).toBeNull();
    bridge.emit('check-updates', null);
    await settle();
    expect(bridge.called('check_for_updates')).toHaveLength(2);
    expect(face()).toBeNull();
    latest = '1.5.0';
    bridge.emit('check-updates', null);
    await settle();
    expect(screen.getByText(/v1\.5\.0/)).toBeTruthy();
  });
});

describe('ArchMismatchBanner', () => {
  it('shows after a mismatch, opens the native build and remembers a dismissal', async () => {
    await startPage({
      check_arch_mismatch: { mismatch: true, compiledArch: 'x86_64', nativeArch: 'aarch64' },
      get_native_download_url: 'https://example.test/native.deb',
    });
    expect(screen.getByText(/running the x86_64 version on aarch64 hardware/)).toBeTruthy();
    await fireEvent.click(screen.getByText('Download Native Version'));
    expect(opened()).toEqual(['https://example.test/native.deb']);
    expect(screen.queryByTestId('arch-banner')).not.toBeNull();
    await fireEvent.click(screen.getByText('Dismiss'));
    expect(screen.queryByTestId('arch-banner')).toBeNull();
    expect(localStorage.getItem('archMismatchDismissedAt')).toBe(String(NOW));
  });
});
