import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import userEvent from '@testing-library/user-event';
import { deferred, freshSingleFileState, installStoreBridge, settle, updateAnswer } from '../../test/bridge-mock.js';
import { settingsStore } from '../../lib/stores/settings.svelte.js';
import { translator } from '../../lib/i18n/translator.svelte.js';
import { disableErrorReporting, isErrorReportingActive } from '../../lib/error-reporting.js';
import { trackEvent } from '../../lib/analytics.js';
import App from '../../App.svelte';
import WelcomeDialog from './WelcomeDialog.svelte';
import SettingsDialog from './SettingsDialog.svelte';
import { updaterStore } from '../banners/updater.svelte.js';

const CHECK_FAILED = "Couldn't check for updates.";

let bridge;
let stored;

// A native side with a settings file holding `saved`; `overrides` replace commands.
async function host(saved = {}, overrides = {}) {
  bridge = installStoreBridge(saved, { 'plugin:opener|open_url': null, ...overrides });
  stored = bridge.stored;
  await settingsStore.loadSettings();
}

const switchNamed = (name) => screen.getByRole('switch', { name: new RegExp(name) });
const isOn = (name) => switchNamed(name).getAttribute('aria-checked') === 'true';
const lastSaved = () => bridge.called('plugin:store|set').map(({ args }) => [args.key, args.value]);

beforeEach(async () => {
  await freshSingleFileState(vi);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  await setSystemDark(false);
  document.documentElement.className = '';
  translator.locale = 'en';
});

afterEach(() => {
  cleanup();
  disableErrorReporting();
  delete window.webkit;
});

describe('WelcomeDialog', () => {
  it('on a first start proposes both consents and stores them with the onboarding done', async () => {
    await host({ analyticsEnabled: false, errorReportingEnabled: false, onboardingCompleted: false });
    render(App);
    await settle();
    expect(isOn('Send anonymous usage analytics')).toBe(true);
    expect(isOn('Send automatic error reports')).toBe(true);

    await fireEvent.click(screen.getByRole('button', { name: 'Get Started' }));
    await settle();
    expect(stored.get('analyticsEnabled')).toBe(true);
    expect(stored.get('errorReportingEnabled')).toBe(true);
    expect(stored.get('onboardingCompleted')).toBe(true);
    expect(stored.get('locale')).toBe('en');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(isErrorReportingActive()).toBe(true);
    expect(bridge.called('plugin:aptabase|track_event').map(({ args }) => args.name)).toContain('app_started');
  });

  it.each([
    ['neither flipped', [], [true, true]],
    ['analytics flipped', ['Send anonymous usage analytics'], [false, true]],
    ['both flipped', ['Send anonymous usage analytics', 'Send automatic error reports'], [false, false]],
    ['analytics flipped twice', ['Send anonymous usage analytics', 'Send anonymous usage analytics'], [true, true]],
  ])('Enter outside the switches finishes with the switches as they are (%s)', async (_, flips, expected) => {
    await host();
    const user = userEvent.setup();
    const onComplete = vi.fn();
    render(WelcomeDialog, { props: { onComplete } });
    for (const name of flips) await user.click(switchNamed(name));
    // Enter on a focused control other than a switch finishes without that control acting.
    screen.getByRole('button', { name: 'Terms and Privacy Policy' }).focus();
    await user.keyboard('{Enter}');
    expect(onComplete).toHaveBeenCalledExactlyOnceWith(...expected);
    expect(bridge.called('plugin:opener|open_url')).toHaveLength(0);
  });

  it.each([
    ['Enter', '{Enter}'],
    ['Space', ' '],
  ])('%s on a focused switch flips that switch and does not finish', async (_, key) => {
    await host();
    const user = userEvent.setup();
    const onComplete = vi.fn();
    render(WelcomeDialog, { props: { onComplete } });
    switchNamed('Send anonymous usage analytics').focus();
    await user.keyboard(key);
    expect(isOn('Send anonymous usage analytics')).toBe(false);
    expect(isOn('Send automatic error reports')).toBe(true);
    expect(onComplete).not.toHaveBeenCalled();
  });

  it('ignores Escape and opens the terms in the browser', async () => {
    await host();
    const onComplete = vi.fn();
    render(WelcomeDialog, { props: { onComplete } });
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(onComplete).not.toHaveBeenCalled();

    await fireEvent.click(screen.getByRole('button', { name: 'Terms and Privacy Policy' }));
    await settle();
    expect(bridge.called('plugin:opener|open_url')[0].args.url).toBe(
      'https://zantrel.app/legal/?utm_source=zantrel&utm_medium=app&utm_campaign=welcome',
    );
  });
});

describe('SettingsDialog', () => {
  const opened = {
    onboardingCompleted: true,
    analyticsEnabled: true,
    errorReportingEnabled: false,
    ocrEnabled: true,
    skippedVersion: '2.0.0',
    lastUpdateCheck: 42,
    locale: 'en',
  };

  it('saves only what a change changed, with the onboarding marked done and the stored keys kept', async () => {
    await host({ ...opened, onboardingCompleted: false });
    render(SettingsDialog, { props: { onClose: vi.fn() } });
    await fireEvent.click(switchNamed('Auto-convert grayscale images'));
    await settle();
    expect(lastSaved()).toEqual([
      ['onboardingCompleted', true],
      ['autoGrayscaleEnabled', false],
    ]);
    await fireEvent.click(switchNamed('Anonymous usage analytics'));
    await settle();
    expect(lastSaved().slice(2)).toEqual([['analyticsEnabled', false]]);
    expect(Object.fromEntries(stored)).toMatchObject({
      ...opened,
      analyticsEnabled: false,
      autoGrayscaleEnabled: false,
    });
  });

  it('starts and stops the error-reporting client and usage events with the switches', async () => {
    await host(opened);
    render(SettingsDialog, { props: { onClose: vi.fn() } });
    await fireEvent.click(switchNamed('Automatic error reports'));
    expect(isErrorReportingActive()).toBe(true);
    await fireEvent.click(switchNamed('Automatic error reports'));
    expect(isErrorReportingActive()).toBe(false);

    await fireEvent.click(switchNamed('Anonymous usage analytics'));
    await trackEvent('file_selected');
    await settle();
    expect(bridge.called('plugin:aptabase|track_event')).toHaveLength(0);
    expect(isOn('Anonymous usage analytics')).toBe(false);
  });

  it('applies an appearance before its save is done, and System follows the system', async () => {
    const slowSave = deferred();
    await host(opened);
    bridge.handlers['plugin:store|set'] = () => slowSave.promise;
    render(SettingsDialog, { props: { onClose: vi.fn() } });
    const selector = screen.getByRole('combobox', { name: 'Appearance' });
    await fireEvent.change(selector, { target: { value: 'dark' } });
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    await fireEvent.change(selector, { target: { value: 'system' } });
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    await setSystemDark(true);
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    slowSave.resolve();
  });

  it('redraws itself in the chosen language and stores it', async () => {
    await host(opened);
    render(SettingsDialog, { props: { onClose: vi.fn() } });
    await fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'de' } });
    await settle();
    expect(translator.locale).toBe('de');
    expect(screen.queryByText('Settings')).toBeNull();
    expect(screen.getByRole('combobox', { name: 'Sprache' }).value).toBe('de');
    expect(stored.get('locale')).toBe('de');
  });

  it('a save that fails leaves the new value shown', async () => {
    await host(opened);
    bridge.handlers['plugin:store|set'] = () => {
      throw new Error('disk full');
    };
    render(SettingsDialog, { props: { onClose: vi.fn() } });
    await fireEvent.click(switchNamed('Automatically check for updates'));
    await settle();
    expect(isOn('Automatically check for updates')).toBe(false);
  });

  it('closes on Escape and on its close button, not on the backdrop', async () => {
    await host(opened);
    const onClose = vi.fn();
    render(SettingsDialog, { props: { onClose } });
    await fireEvent.click(screen.getByRole('dialog').parentElement);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.keyDown(window, { key: 'Escape' });
    await fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it.each([
    [
      'an update',
      { updateAvailable: true, latestVersion: '2.0.0' },
      'Update available! Close settings to see details.',
    ],
    ['no update', { updateAvailable: false }, "You're on the latest version!"],
    ['no answer held', null, "You're on the latest version!"],
  ])('the update check shows its progress, then %s', async (_, info, shown) => {
    await host(opened);
    const running = deferred();
    const updater = {
      updateInfo: null,
      checkForUpdates: vi.fn(async () => {
        await running.promise;
        updater.updateInfo = info;
      }),
    };
    const { unmount } = render(SettingsDialog, { props: { onClose: vi.fn(), updater } });
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates now' }));
    expect(screen.getByText('Checking for updates...')).toBeTruthy();
    // The other controls stay usable while the check runs.
    await fireEvent.click(switchNamed('Auto-convert grayscale images'));
    expect(isOn('Auto-convert grayscale images')).toBe(false);
    running.resolve();
    await settle();
    expect(updater.checkForUpdates).toHaveBeenCalledWith(true);
    expect(screen.getByText(shown)).toBeTruthy();

    unmount();
    render(SettingsDialog, { props: { onClose: vi.fn(), updater } });
    expect(screen.getByRole('button', { name: 'Check for updates now' })).toBeTruthy();
  });

  it('without an update store asks the native side, and a failed check says it failed', async () => {
    await host(opened, {
      check_for_updates: () => {
        throw new Error('offline');
      },
    });
    render(SettingsDialog, { props: { onClose: vi.fn() } });
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates now' }));
    await settle();
    expect(bridge.called('check_for_updates')).toHaveLength(1);
    expect(screen.getByText(CHECK_FAILED)).toBeTruthy();
    expect(screen.queryByText("You're on the latest version!")).toBeNull();
  });
});

describe('SettingsDialog with the update store', () => {
  const release = updateAnswer();
  const opened = { onboardingCompleted: true, locale: 'en' };

  beforeEach(() => updaterStore.reset());

  async function checkNow() {
    render(SettingsDialog, { props: { onClose: vi.fn(), updater: updaterStore } });
    await fireEvent.click(screen.getByRole('button', { name: 'Check for updates now' }));
    await settle();
  }

  it('says when the check failed, and the failure is not taken for a completed check', async () => {
    await host(
      { ...opened, lastUpdateCheck: 5 },
      {
        check_for_updates: () => {
          throw new Error('Failed to fetch release manifest: Connection refused');
        },
      },
    );
    await checkNow();
    expect(screen.getByText(CHECK_FAILED)).toBeTruthy();
    expect(screen.queryByText("You're on the latest version!")).toBeNull();
    expect(settingsStore.lastUpdateCheck).toBe(5);
    expect(updaterStore.updateInfo).toBeNull();
  });

  it('does not promise a banner for the version the user skipped', async () => {
    await host({ ...opened, skippedVersion: '1.4.0' }, { check_for_updates: release });
    await checkNow();
    expect(updaterStore.showBanner).toBe(false);
    expect(screen.queryByText('Update available! Close settings to see details.')).toBeNull();
    expect(screen.getByText('Version 1.4.0 is available; you chose to skip it.')).toBeTruthy();
  });

  it.each([
    ['finds an update', () => release, 'Update available! Close settings to see details.'],
    [
      'fails',
      () => {
        throw new Error('offline');
      },
      CHECK_FAILED,
    ],
  ])('waits for a check already running, which then %s', async (_, reply, shown) => {
    const running = deferred();
    await host(opened, {
      check_for_updates: async () => {
        await running.promise;
        return reply();
      },
    });
    const startUp = updaterStore.checkForUpdates();
    await checkNow();
    expect(screen.getByText('Checking for updates...')).toBeTruthy();
    running.resolve();
    await startUp;
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(bridge.called('check_for_updates')).toHaveLength(1);
  });
});

describe('the dialogs hold the keyboard', () => {
  const inside = (dialog) => dialog.contains(document.activeElement);

  it('Welcome takes the focus, keeps Tab inside, and Space behind it opens nothing', async () => {
    await host({ onboardingCompleted: false });
    const user = userEvent.setup();
    render(App);
    await settle();
    const welcome = screen.getByRole('dialog');
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Get Started' }));
    const reached = new Set();
    for (let step = 0; step < 8; step += 1) {
      await user.tab();
      expect(inside(welcome)).toBe(true);
      reached.add(document.activeElement);
    }
    await user.tab({ shift: true });
    expect(inside(welcome)).toBe(true);
    // Four controls: two switches, the terms link and Get Started.
    expect(reached.size).toBe(4);
    screen.getByRole('button', { name: 'Get Started' }).focus();
    await user.tab();
    await user.keyboard(' ');
    await settle();
    expect(screen.getAllByRole('dialog')).toEqual([welcome]);
    expect(stored.get('onboardingCompleted')).toBeFalsy();
  });

  it('Settings is not opened over Welcome, even by its frame button', async () => {
    await host({ onboardingCompleted: false });
    render(App);
    await settle();
    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await settle();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.queryByRole('heading', { name: 'Settings' })).toBeNull();
  });

  it('Settings takes the focus, keeps Tab inside and gives the focus back on Escape', async () => {
    await host({ onboardingCompleted: true, locale: 'en', autoCheckUpdates: false });
    const user = userEvent.setup();
    render(App);
    await settle();
    const opener = screen.getByRole('button', { name: 'Settings' });
    await user.click(opener);
    await settle();
    const dialog = screen.getByRole('dialog');
    expect(inside(dialog)).toBe(true);
    for (let step = 0; step < 12; step += 1) {
      await user.tab({ shift: step % 3 === 0 });
      expect(inside(dialog)).toBe(true);
    }
    await user.keyboard('{Escape}');
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});
