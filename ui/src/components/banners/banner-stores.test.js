import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installStoreBridge, settle, updateAnswer } from '../../test/bridge-mock.js';
// Loaded once here so that the fresh copies each test imports are already
// transformed and the first test does not pay for it.
import '../../lib/stores/settings.svelte.js';
import './updater.svelte.js';
import './arch-mismatch.svelte.js';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 5, 1, 12);
const PROGRESS = 'download-update-progress';

let bridge;
let stored;
let updaterStore;
let settingsStore;
let archMismatch;

const answer = updateAnswer;

// A fresh page: new store instances (with their own progress subscription)
// over a host whose settings file holds `settings`.
async function page(settings = {}, handlers = {}) {
  bridge = installStoreBridge(
    { onboardingCompleted: true, ...settings },
    {
      check_for_updates: () => answer(),
      download_update: () => '/tmp/zantrel-1.4.0.deb',
      ...handlers,
    },
  );
  stored = bridge.stored;
  vi.resetModules();
  ({ settingsStore } = await import('../../lib/stores/settings.svelte.js'));
  ({ updaterStore } = await import('./updater.svelte.js'));
  ({ archMismatch } = await import('./arch-mismatch.svelte.js'));
  await settingsStore.loadSettings();
  await settle();
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
});

describe('updaterStore checks', () => {
  it.each([
    ['never checked, automatic checks on', { lastUpdateCheck: 0 }, false, true],
    ['checked 6 days 23 hours ago', { lastUpdateCheck: NOW - 7 * DAY + 3_600_000 }, false, false],
    ['checked 6 days 23 hours ago, forced', { lastUpdateCheck: NOW - 7 * DAY + 3_600_000 }, true, true],
    ['checked exactly 7 days ago', { lastUpdateCheck: NOW - 7 * DAY }, false, true],
    ['automatic checks off', { autoCheckUpdates: false }, false, false],
    ['automatic checks off, forced', { autoCheckUpdates: false }, true, true],
  ])('%s', async (_, settings, force, asks) => {
    await page(settings);
    await updaterStore.checkForUpdates(force);
    expect(bridge.called('check_for_updates')).toHaveLength(asks ? 1 : 0);
    expect(updaterStore.showBanner).toBe(asks);
    if (asks) expect(stored.get('lastUpdateCheck')).toBe(NOW);
  });

  it('runs one check at a time; the second call returns at once', async () => {
    const reply = deferred();
    await page({}, { check_for_updates: () => reply.promise });
    const first = updaterStore.checkForUpdates(true);
    await settle();
    expect(await updaterStore.checkForUpdates(true)).toBe('busy');
    expect(updaterStore.isChecking).toBe(true);
    const running = updaterStore.waitForCheck();
    reply.resolve(answer());
    expect(await first).toBe('checked');
    expect(await running).toBe('checked');
    expect(updaterStore.waitForCheck()).toBeNull();
    expect(bridge.called('check_for_updates')).toHaveLength(1);
    expect(updaterStore.isChecking).toBe(false);
  });

  it('keeps the last answer and check time when a check fails', async () => {
    let fail = false;
    await page(
      {},
      {
        check_for_updates: () => {
          if (fail) throw new Error('offline');
          return answer();
        },
      },
    );
    await updaterStore.checkForUpdates();
    vi.setSystemTime(NOW + DAY);
    fail = true;
    expect(await updaterStore.checkForUpdates(true)).toBe('failed');
    expect(updaterStore.updateInfo.latestVersion).toBe('1.4.0');
    expect(stored.get('lastUpdateCheck')).toBe(NOW);
    expect(updaterStore.isChecking).toBe(false);
  });

  it('keeps a skipped version away, also after a forced check, but not a newer one', async () => {
    let latest = '1.4.0';
    await page({}, { check_for_updates: () => answer({ latestVersion: latest }) });
    await updaterStore.checkForUpdates();
    await updaterStore.skipVersion();
    expect(stored.get('skippedVersion')).toBe('1.4.0');
    // Every other key is written back unchanged.
    expect(stored.get('onboardingCompleted')).toBe(true);
    await updaterStore.checkForUpdates(true);
    expect(updaterStore.showBanner).toBe(false);
    latest = '1.5.0';
    await updaterStore.checkForUpdates(true);
    expect(updaterStore.showBanner).toBe(true);
  });

  it('brings a closed banner back with the next check that still offers the version', async () => {
    await page();
    await updaterStore.checkForUpdates();
    updaterStore.dismiss();
    expect(updaterStore.showBanner).toBe(false);
    expect(stored.get('skippedVersion') ?? null).toBeNull();
    await updaterStore.checkForUpdates(true);
    expect(updaterStore.showBanner).toBe(true);
  });

  it('counts an answer without an update as a check', async () => {
    await page({}, { check_for_updates: () => answer({ updateAvailable: false, latestVersion: '1.3.0' }) });
    await updaterStore.checkForUpdates();
    expect(updaterStore.updateInfo).not.toBeNull();
    expect(updaterStore.showBanner).toBe(false);
    expect(stored.get('lastUpdateCheck')).toBe(NOW);
  });
});

describe('updaterStore downloads', () => {
  it('follows progress as received and reports the finished download', async () => {
    const reply = deferred();
    await page({ analyticsEnabled: true }, { download_update: () => reply.promise });
    await updaterStore.checkForUpdates();
    const running = updaterStore.downloadUpdate();
    await settle();
    updaterStore.downloadUpdate();
    expect(bridge.called('download_update').map((c) => c.args)).toEqual([{ url: answer().downloadUrl }]);
    for (const [percent, shown] of [
      [0, 0],
      [49.5, 50],
      [49.4, 49],
      [150.4, 150],
    ]) {
      bridge.emit(PROGRESS, { downloaded: 1, total: null, percent });
      expect(updaterStore.downloadPercent).toBe(shown);
    }
    reply.resolve('/tmp/x.deb');
    await running;
    await settle();
    expect(updaterStore.downloadComplete).toBe(true);
    expect(updaterStore.isDownloading).toBe(false);
    expect(bridge.called('plugin:aptabase|track_event').map((c) => c.args)).toEqual([
      { name: 'update_downloaded', props: { version: '1.4.0' } },
    ]);
  });

  it('keeps the failure message, and a retry starts over from nothing', async () => {
    const attempts = [];
    await page(
      {},
      {
        download_update: () => {
          const attempt = deferred();
          attempts.push(attempt);
          return attempt.promise;
        },
      },
    );
    await updaterStore.checkForUpdates();
    const first = updaterStore.downloadUpdate();
    await settle();
    bridge.emit(PROGRESS, { percent: 40 });
    attempts[0].reject(new Error('connection reset'));
    await first;
    expect(updaterStore.downloadError).toBe('connection reset');
    const retry = updaterStore.downloadUpdate();
    expect(updaterStore.downloadError).toBeNull();
    expect(updaterStore.downloadPercent).toBe(0);
    await settle();
    attempts[1].resolve(null);
    await retry;
    expect(updaterStore.downloadComplete).toBe(true);
  });

  it('a later check that finds a newer version offers it instead of the end of the earlier download', async () => {
    let latest = '1.4.0';
    await page({}, { check_for_updates: () => answer({ latestVersion: latest }) });
    await updaterStore.checkForUpdates();
    await updaterStore.downloadUpdate();
    expect(updaterStore.downloadComplete).toBe(true);
    latest = '1.5.0';
    await updaterStore.checkForUpdates(true);
    expect(updaterStore.showBanner).toBe(true);
    expect(updaterStore.downloadComplete).toBe(false);
    expect(updaterStore.downloadError).toBeNull();
    expect(updaterStore.downloadPercent).toBe(0);
  });

  it('does nothing without an answer or without a file for this platform', async () => {
    await page({}, { check_for_updates: () => answer({ downloadUrl: '' }) });
    await updaterStore.downloadUpdate();
    await updaterStore.checkForUpdates();
    await updaterStore.downloadUpdate();
    await updaterStore.skipVersion();
    expect(bridge.called('download_update')).toHaveLength(0);
    expect(updaterStore.isDownloading).toBe(false);
  });
});

describe('architecture check', () => {
  it.each([
    ['never dismissed', null, true],
    ['dismissed 6 days ago', String(NOW - 6 * DAY), false],
    ['dismissed 7 days ago', String(NOW - 7 * DAY), true],
    ['an unreadable mark', 'soon', true],
  ])('%s', async (_, mark, asks) => {
    await page(
      {},
      {
        check_arch_mismatch: { mismatch: true, compiledArch: 'x86_64', nativeArch: 'aarch64' },
        get_native_download_url: 'https://example.test/native',
      },
    );
    if (mark !== null) localStorage.setItem('archMismatchDismissedAt', mark);
    await archMismatch.runArchCheck();
    expect(bridge.called('check_arch_mismatch')).toHaveLength(asks ? 1 : 0);
    expect(archMismatch.downloadUrl).toBe(asks ? 'https://example.test/native' : '');
  });

  it('stays hidden without a mismatch or when the check fails', async () => {
    for (const check of [
      { mismatch: false, compiledArch: 'x86_64', nativeArch: 'x86_64' },
      () => {
        throw new Error('no');
      },
    ]) {
      await page({}, { check_arch_mismatch: check, get_native_download_url: 'https://example.test/native' });
      await archMismatch.runArchCheck();
      expect(archMismatch.downloadUrl).toBe('');
      expect(bridge.called('get_native_download_url')).toHaveLength(0);
    }
  });

  it('falls back to the download page and remembers a dismissal', async () => {
    await page(
      {},
      {
        check_arch_mismatch: { mismatch: true, compiledArch: 'x86_64', nativeArch: 'aarch64' },
        get_native_download_url: () => {
          throw new Error('no release');
        },
      },
    );
    await archMismatch.runArchCheck();
    expect(archMismatch.downloadUrl).toMatch(
      /\/download\/\?utm_source=zantrel&utm_medium=app&utm_campaign=arch-mismatch$/,
    );
    expect({ ...archMismatch.info }).toEqual({ compiled: 'x86_64', native: 'aarch64' });
    archMismatch.dismiss();
    expect(archMismatch.downloadUrl).toBe('');
    expect(localStorage.getItem('archMismatchDismissedAt')).toBe(String(NOW));
  });
});
