import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost, storedFile } from '../../test/fake-host.js';
// Loaded once here so that the fresh copies each test imports are already
// transformed and the first test does not pay for it.
import './settings.svelte.js';

let host;

// The store is one instance per page; each test gets a fresh page's worth.
async function freshStore() {
  vi.resetModules();
  return import('./settings.svelte.js');
}

beforeEach(() => {
  resetSystemScheme();
  document.documentElement.className = '';
  document.documentElement.style.colorScheme = '';
});

afterEach(() => {
  removeFakeHost();
});

const ALL_DEFAULTS = {
  analyticsEnabled: false,
  errorReportingEnabled: false,
  onboardingCompleted: false,
  autoCheckUpdates: true,
  lastUpdateCheck: 0,
  skippedVersion: null,
  locale: '',
  appearance: 'system',
  ocrEnabled: false,
  autoGrayscaleEnabled: true,
};

describe('loadSettings', () => {
  it('opens settings.json with autoSave 100 and reads the keys in order', async () => {
    host = installFakeHost();
    const { settingsStore, DEFAULT_SETTINGS } = await freshStore();
    expect(DEFAULT_SETTINGS).toEqual(ALL_DEFAULTS);
    expect(Object.keys(DEFAULT_SETTINGS)).toEqual(Object.keys(ALL_DEFAULTS));

    await expect(settingsStore.loadSettings()).resolves.toEqual(ALL_DEFAULTS);
    expect(host.calls[0]).toEqual({
      cmd: 'plugin:store|load',
      args: { path: 'settings.json', options: { autoSave: 100 } },
    });
    const reads = host.calls.filter((c) => c.cmd === 'plugin:store|get').map((c) => c.args.key);
    expect(reads).toEqual(Object.keys(ALL_DEFAULTS));
  });

  it('takes stored values as they are and defaults for absent or null ones', async () => {
    host = installFakeHost({
      files: {
        'settings.json': {
          analyticsEnabled: true,
          autoCheckUpdates: null,
          skippedVersion: null,
          locale: 'de',
          appearance: 'dark',
          lastUpdateCheck: 'not a number',
        },
      },
    });
    const { settingsStore } = await freshStore();
    const loaded = await settingsStore.loadSettings();
    expect(loaded).toEqual({
      ...ALL_DEFAULTS,
      analyticsEnabled: true,
      locale: 'de',
      appearance: 'dark',
      lastUpdateCheck: 'not a number',
    });
    expect(settingsStore.analyticsEnabled).toBe(true);
    expect(settingsStore.locale).toBe('de');
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(host.theme).toBe('dark');
  });

  it.each([['plugin:store|load'], ['plugin:store|get']])(
    'fails when %s fails, keeps the defaults, skips the theme and never writes',
    async (failing) => {
      host = installFakeHost({ files: { 'settings.json': { locale: 'fr', skippedVersion: '2.0.0' } } });
      host.fail[failing] = (args) => failing !== 'plugin:store|get' || args.key === 'appearance';
      const { settingsStore } = await freshStore();

      await expect(settingsStore.loadSettings()).rejects.toBe(`${failing} failed`);
      expect(settingsStore.settings).toEqual(ALL_DEFAULTS);
      expect(host.calls.some((c) => c.cmd === 'plugin:window|set_theme')).toBe(false);

      await settingsStore.update({ onboardingCompleted: true });
      await settingsStore.markTourSeen('compress');
      await settingsStore.resetTour('compress');
      expect(settingsStore.onboardingCompleted).toBe(true);
      await expect(settingsStore.isTourSeen('compress')).resolves.toBe(false);
      expect(host.calls.filter((c) => /store\|(set|delete)$/.test(c.cmd))).toEqual([]);
      expect(storedFile(host)).toEqual({ locale: 'fr', skippedVersion: '2.0.0' });
    },
  );
});

describe('update', () => {
  it('changes memory at once and writes only the keys whose value changed, in order, each after the last', async () => {
    host = installFakeHost({ files: { 'settings.json': { locale: 'it' } } });
    const { settingsStore } = await freshStore();
    await settingsStore.loadSettings();
    host.calls.length = 0;

    const saving = settingsStore.update({ autoGrayscaleEnabled: false, ocrEnabled: true, locale: 'it', extra: 1 });
    expect(settingsStore.ocrEnabled).toBe(true);
    expect(settingsStore.autoGrayscaleEnabled).toBe(false);
    await saving;

    expect(host.calls.map((c) => [c.cmd, c.args.key])).toEqual([
      ['plugin:store|set', 'ocrEnabled'],
      ['plugin:store|set', 'autoGrayscaleEnabled'],
    ]);
    expect(storedFile(host)).toEqual({ locale: 'it', ocrEnabled: true, autoGrayscaleEnabled: false });
    expect(settingsStore.settings).toEqual({
      ...ALL_DEFAULTS,
      locale: 'it',
      ocrEnabled: true,
      autoGrayscaleEnabled: false,
    });
  });

  it('fails on a failing write after memory has changed', async () => {
    host = installFakeHost();
    const { settingsStore } = await freshStore();
    await settingsStore.loadSettings();
    host.fail['plugin:store|set'] = (args) => args.key === 'locale';
    await expect(settingsStore.update({ locale: 'ja' })).rejects.toBe('plugin:store|set failed');
    expect(settingsStore.locale).toBe('ja');
  });

  it('lets the last overlapping save win for every key', async () => {
    host = installFakeHost();
    const { settingsStore } = await freshStore();
    await settingsStore.loadSettings();
    const first = settingsStore.update({ locale: 'es' });
    const second = settingsStore.update({ locale: 'pt', ocrEnabled: true });
    await Promise.all([first, second]);
    expect(storedFile(host)).toMatchObject({ locale: 'pt', ocrEnabled: true });
    expect(settingsStore.locale).toBe('pt');
  });
});

describe('tour marks', () => {
  it('stores true under tour_<name> and removes the key on reset', async () => {
    host = installFakeHost();
    const { settingsStore } = await freshStore();
    await settingsStore.loadSettings();

    await expect(settingsStore.isTourSeen('compress')).resolves.toBe(false);
    await settingsStore.markTourSeen('compress');
    expect(storedFile(host).tour_compress).toBe(true);
    await expect(settingsStore.isTourSeen('compress')).resolves.toBe(true);

    await settingsStore.resetTour('compress');
    expect('tour_compress' in storedFile(host)).toBe(false);
    await expect(settingsStore.isTourSeen('compress')).resolves.toBe(false);
  });
});

describe('applyTheme', () => {
  const root = document.documentElement;

  it.each([
    ['light', false, false, 'light', 'light'],
    ['dark', false, true, 'dark', 'dark'],
    ['system', false, false, 'light dark', null],
    ['system', true, true, 'light dark', null],
    ['sepia', true, true, 'light dark', 'sepia'],
  ])(
    '%s with a dark system %s: dark class %s, scheme %j, window theme %j',
    async (appearance, systemDark, isDark, scheme, theme) => {
      host = installFakeHost();
      const { applyTheme } = await freshStore();
      await setSystemDark(systemDark);
      await applyTheme(appearance);
      expect(root.classList.contains('dark')).toBe(isDark);
      expect(root.style.colorScheme).toBe(scheme);
      expect(host.theme).toBe(theme);
    },
  );

  it('ignores a failing set-theme call', async () => {
    host = installFakeHost();
    host.fail['plugin:window|set_theme'] = true;
    const { applyTheme } = await freshStore();
    await expect(applyTheme('dark')).resolves.toBeUndefined();
    expect(root.classList.contains('dark')).toBe(true);
  });

  it('follows the system scheme at once while the appearance is system, and only then', async () => {
    host = installFakeHost({ files: { 'settings.json': { appearance: 'system' } } });
    const { settingsStore } = await freshStore();
    await settingsStore.loadSettings();

    await setSystemDark(true);
    expect(root.classList.contains('dark')).toBe(true);
    await setSystemDark(false);
    expect(root.classList.contains('dark')).toBe(false);

    await settingsStore.update({ appearance: 'light' });
    await setSystemDark(true);
    expect(root.classList.contains('dark')).toBe(false);
  });
});
