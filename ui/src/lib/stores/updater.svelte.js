// What the page knows about a newer release: the last check's answer, whether
// the banner was put away for this run, and the installer download.
import { listen, errorText } from '../bridge/ipc.js';
import * as commands from '../bridge/commands.js';
import { EVENTS, trackEvent } from '../analytics.js';
import { settingsStore } from './settings.svelte.js';

/** The least time between two automatic checks: seven days. */
export const UPDATE_CHECK_INTERVAL = 7 * 24 * 60 * 60 * 1000;

export const DOWNLOAD_PROGRESS_EVENT = 'download-update-progress';

class UpdaterStore {
  #updateInfo = $state(null);
  #dismissed = $state(false);
  #isChecking = $state(false);
  #isDownloading = $state(false);
  #downloadPercent = $state(0);
  #downloadError = $state(null);
  #downloadComplete = $state(false);
  #showBanner = $derived(this.#updateInfo !== null && this.#updateInfo.updateAvailable === true && !this.#dismissed);

  constructor() {
    // One subscription for the page's life; a failed one only costs the
    // progress figure.
    if (globalThis.window) {
      listen(DOWNLOAD_PROGRESS_EVENT, ({ payload }) => {
        const percent = Number(payload?.percent);
        if (Number.isFinite(percent)) this.#downloadPercent = Math.floor(percent + 0.5);
      }).catch((failure) => console.warn('[Updater] Failed to subscribe to progress:', errorText(failure)));
    }
  }

  get updateInfo() { return this.#updateInfo; }
  get dismissed() { return this.#dismissed; }
  get isChecking() { return this.#isChecking; }
  get showBanner() { return this.#showBanner; }
  get isDownloading() { return this.#isDownloading; }
  get downloadPercent() { return this.#downloadPercent; }
  get downloadError() { return this.#downloadError; }
  get downloadComplete() { return this.#downloadComplete; }

  /** Asks the release server unless a check runs or (without `force`) one is not due; never fails. */
  async checkForUpdates(force = false) {
    if (this.#isChecking) return;
    if (!force) {
      if (!settingsStore.autoCheckUpdates) return;
      if (Date.now() - (Number(settingsStore.lastUpdateCheck) || 0) < UPDATE_CHECK_INTERVAL) return;
    }
    this.#isChecking = true;
    try {
      const info = await commands.checkForUpdates();
      this.#updateInfo = info;
      if (info?.updateAvailable === true) {
        this.#dismissed = info.latestVersion === settingsStore.skippedVersion;
      }
      await this.#save({ lastUpdateCheck: Date.now() });
    } catch {
      // A check that fails is as if none had been made: no sign to the user.
    } finally {
      this.#isChecking = false;
    }
  }

  /** Downloads and opens the offered installer; never fails. */
  async downloadUpdate() {
    const info = this.#updateInfo;
    if (!info || !info.downloadUrl || this.#isDownloading) return;
    this.#isDownloading = true;
    this.#downloadPercent = 0;
    this.#downloadError = null;
    this.#downloadComplete = false;
    try {
      await commands.downloadUpdate(info.downloadUrl);
      this.#downloadComplete = true;
      trackEvent(EVENTS.UPDATE_DOWNLOADED, { version: info.latestVersion ?? '' });
    } catch (failure) {
      this.#downloadError = errorText(failure);
    } finally {
      this.#isDownloading = false;
    }
  }

  dismiss() {
    this.#dismissed = true;
  }

  async skipVersion() {
    const info = this.#updateInfo;
    if (!info) return;
    this.#dismissed = true;
    await this.#save({ skippedVersion: info.latestVersion });
  }

  /** Back to the state of a fresh start; the progress subscription stays. */
  reset() {
    this.#updateInfo = null;
    this.#dismissed = false;
    this.#isChecking = false;
    this.#isDownloading = false;
    this.#downloadPercent = 0;
    this.#downloadError = null;
    this.#downloadComplete = false;
  }

  async #save(changes) {
    try {
      await settingsStore.saveSettings({ ...settingsStore.settings, ...changes });
    } catch {
      // The answer is already in memory; a lost save only means an earlier next check.
    }
  }
}

export const updaterStore = new UpdaterStore();
