// What the page knows about a newer release: the last check's answer, whether
// the banner was put away for this run, and the installer download.
import { listen, errorText } from '../../lib/bridge/ipc.js';
import * as commands from '../../lib/bridge/commands.js';
import { EVENTS, trackEvent } from '../../lib/analytics.js';
import { settingsStore } from '../../lib/stores/settings.svelte.js';

/** The least time between two automatic checks: seven days. */
export const UPDATE_CHECK_INTERVAL = 7 * 24 * 60 * 60 * 1000;

export const DOWNLOAD_PROGRESS_EVENT = 'download-update-progress';

/** What `checkForUpdates` did. */
export const CHECK = Object.freeze({
  CHECKED: 'checked', // the release server answered
  FAILED: 'failed', // it could not be asked or did not answer; nothing was recorded
  BUSY: 'busy', // another check was running; `waitForCheck()` gives its outcome
  NOT_DUE: 'not-due', // an automatic check that was not due (or is switched off)
});

class UpdaterStore {
  #updateInfo = $state(null);
  #dismissed = $state(false);
  #isChecking = $state(false);
  #isDownloading = $state(false);
  #downloadPercent = $state(0);
  #downloadError = $state(null);
  #downloadComplete = $state(false);
  #running = null;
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

  get updateInfo() {
    return this.#updateInfo;
  }
  get dismissed() {
    return this.#dismissed;
  }
  get isChecking() {
    return this.#isChecking;
  }
  get showBanner() {
    return this.#showBanner;
  }
  get isDownloading() {
    return this.#isDownloading;
  }
  get downloadPercent() {
    return this.#downloadPercent;
  }
  get downloadError() {
    return this.#downloadError;
  }
  get downloadComplete() {
    return this.#downloadComplete;
  }

  /**
   * Asks the release server unless a check runs or (without `force`) one is
   * not due; never fails. Resolves with one of CHECK. A failed check changes
   * nothing that is kept: not the last answer, not the time of the last check.
   */
  async checkForUpdates(force = false) {
    if (this.#isChecking) return CHECK.BUSY;
    if (!force) {
      if (!settingsStore.autoCheckUpdates) return CHECK.NOT_DUE;
      if (Date.now() - (Number(settingsStore.lastUpdateCheck) || 0) < UPDATE_CHECK_INTERVAL) return CHECK.NOT_DUE;
    }
    this.#isChecking = true;
    this.#running = this.#check();
    try {
      return await this.#running;
    } finally {
      this.#running = null;
      this.#isChecking = false;
    }
  }

  /** The outcome of the check that is running, or null when none runs. */
  waitForCheck() {
    return this.#running;
  }

  /** The answer holds a newer version that the user chose to skip. */
  get offersSkippedVersion() {
    const info = this.#updateInfo;
    return info?.updateAvailable === true && info.latestVersion === settingsStore.skippedVersion;
  }

  async #check() {
    let info;
    try {
      info = await commands.checkForUpdates();
    } catch (failure) {
      console.warn('[Updater] Update check failed:', errorText(failure));
      return CHECK.FAILED;
    }
    this.#updateInfo = info;
    if (info?.updateAvailable === true) {
      this.#dismissed = info.latestVersion === settingsStore.skippedVersion;
      // An offer of a newer version starts from the offer, not from the end
      // of an earlier download.
      if (!this.#isDownloading) {
        this.#downloadComplete = false;
        this.#downloadError = null;
        this.#downloadPercent = 0;
      }
    }
    await this.#save({ lastUpdateCheck: Date.now() });
    return CHECK.CHECKED;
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
    this.#running = null;
  }

  async #save(changes) {
    try {
      await settingsStore.update({ ...changes });
    } catch {
      // The answer is already in memory; a lost save only means an earlier next check.
    }
  }
}

export const updaterStore = new UpdaterStore();
