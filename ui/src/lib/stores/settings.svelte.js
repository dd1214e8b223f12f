// The user's preferences, kept in memory for the views and persisted in the
// host's key-value store "settings.json"; also the guided tours' seen marks
// and the light or dark look.
import { untrack } from 'svelte';
import { MediaQuery } from 'svelte/reactivity';
import { KeyValueStore } from '../bridge/kv-store.js';
import { appWindow } from '../bridge/window.js';

export const SETTINGS_FILE = 'settings.json';

/**
 * @typedef {object} Settings
 * @property {boolean} analyticsEnabled
 * @property {boolean} errorReportingEnabled
 * @property {boolean} onboardingCompleted
 * @property {boolean} autoCheckUpdates
 * @property {number} lastUpdateCheck
 * @property {string | null} skippedVersion
 * @property {string} locale
 * @property {string} appearance "system", "light" or "dark"
 * @property {boolean} ocrEnabled
 * @property {boolean} autoGrayscaleEnabled
 */

// Also the order in which the keys are read and written.
/** @type {Readonly<Settings>} */
export const DEFAULT_SETTINGS = Object.freeze({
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
});

const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS);
const DARK_SCHEME_QUERY = '(prefers-color-scheme: dark)';

const tourKey = (name) => `tour_${name}`;

const darkScheme = new MediaQuery(DARK_SCHEME_QUERY, false);

export function systemPrefersDark() {
  return darkScheme.current;
}

/** Gives the page and the window the look of the appearance "system", "light" or "dark". */
export function applyTheme(appearance) {
  const root = document.documentElement;
  if (appearance === 'light') {
    root.classList.remove('dark');
    root.style.colorScheme = 'light';
  } else if (appearance === 'dark') {
    root.classList.add('dark');
    root.style.colorScheme = 'dark';
  } else {
    root.classList.toggle('dark', systemPrefersDark());
    root.style.colorScheme = 'light dark';
  }
  const theme = appearance === 'system' ? null : appearance;
  return appWindow.setTheme(theme).catch(() => {});
}

class SettingsStore {
  /** @type {Settings} */
  #settings = $state({ ...DEFAULT_SETTINGS });
  // Set only by a load that read every key: a store whose reads failed must
  // never be written, or defaults would overwrite what the user had saved.
  #store = null;

  get analyticsEnabled() {
    return this.#settings.analyticsEnabled;
  }
  get errorReportingEnabled() {
    return this.#settings.errorReportingEnabled;
  }
  get onboardingCompleted() {
    return this.#settings.onboardingCompleted;
  }
  get autoCheckUpdates() {
    return this.#settings.autoCheckUpdates;
  }
  get lastUpdateCheck() {
    return this.#settings.lastUpdateCheck;
  }
  get skippedVersion() {
    return this.#settings.skippedVersion;
  }
  get locale() {
    return this.#settings.locale;
  }
  get appearance() {
    return this.#settings.appearance;
  }
  get ocrEnabled() {
    return this.#settings.ocrEnabled;
  }
  get autoGrayscaleEnabled() {
    return this.#settings.autoGrayscaleEnabled;
  }

  /** A plain copy of the whole record. */
  get settings() {
    return $state.snapshot(this.#settings);
  }

  async loadSettings() {
    // A load that fails leaves no store behind from an earlier one.
    this.#store = null;
    const store = await KeyValueStore.load(SETTINGS_FILE, { autoSave: 100 });
    const loaded = /** @type {Settings} */ ({});
    for (const key of SETTING_KEYS) {
      const value = await store.get(key);
      loaded[key] = value ?? DEFAULT_SETTINGS[key];
    }
    this.#store = store;
    this.#settings = loaded;
    applyTheme(loaded.appearance);
    return $state.snapshot(this.#settings);
  }

  /**
   * Changes the given keys (unknown ones are ignored): memory at once, so every
   * view sees the new values before anything is written; then the store, key
   * by key in the table's order, only for the values that changed.
   */
  async update(changes) {
    const changed = SETTING_KEYS.filter((key) => key in changes && changes[key] !== this.#settings[key]);
    if (changed.length === 0) return;
    for (const key of changed) this.#settings[key] = changes[key];
    const store = this.#store;
    if (!store) return;
    for (const key of changed) {
      await store.set(key, changes[key]);
    }
  }

  async isTourSeen(name) {
    if (!this.#store) return false;
    return (await this.#store.get(tourKey(name))) ?? false;
  }

  async markTourSeen(name) {
    if (this.#store) await this.#store.set(tourKey(name), true);
  }

  async resetTour(name) {
    if (this.#store) await this.#store.delete(tourKey(name));
  }
}

export const settingsStore = new SettingsStore();

// Follows the system's light or dark switch while the appearance is "system"
// (an unknown stored appearance counts as "system" too). Only a change of the
// scheme counts: the look at start comes with the loaded settings.
$effect.root(() => {
  let lastDark = untrack(() => darkScheme.current);
  $effect(() => {
    const dark = darkScheme.current;
    if (dark === lastDark) return;
    lastDark = dark;
    const appearance = untrack(() => settingsStore.appearance);
    if (appearance !== 'light' && appearance !== 'dark') applyTheme('system');
  });
});
