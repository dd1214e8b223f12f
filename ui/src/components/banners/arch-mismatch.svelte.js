// The one-per-start offer of the build native to this machine's processor.
import { checkArchMismatch, getNativeDownloadUrl } from '../../lib/bridge/commands.js';
import { PRODUCT_SITE_URL, campaignLink } from '../../lib/site.js';

export const ARCH_DISMISSED_KEY = 'archMismatchDismissedAt';
const DAY_MS = 86_400_000;
const QUIET_DAYS = 7;

function dismissedRecently(now) {
  const stored = globalThis.localStorage?.getItem(ARCH_DISMISSED_KEY);
  if (stored === null || stored === undefined) return false;
  const at = Number.parseInt(stored, 10);
  // A value that does not read as a number does not hold the check back.
  if (Number.isNaN(at)) return false;
  return (now - at) / DAY_MS < QUIET_DAYS;
}

class ArchMismatchState {
  #downloadUrl = $state('');
  #info = $state({ compiled: '', native: '' });

  /** The native build's address; the banner shows while it is not empty. */
  get downloadUrl() {
    return this.#downloadUrl;
  }
  get info() {
    return this.#info;
  }

  /** Asks the native side once; every failure leaves the banner hidden. */
  async runArchCheck() {
    let result;
    try {
      if (dismissedRecently(Date.now())) return;
      result = await checkArchMismatch();
    } catch {
      return;
    }
    if (!result?.mismatch) return;
    let url;
    try {
      url = await getNativeDownloadUrl();
    } catch {
      url = '';
    }
    this.#downloadUrl =
      typeof url === 'string' && url ? url : campaignLink(PRODUCT_SITE_URL, '/download/', 'arch-mismatch');
    this.#info = { compiled: String(result.compiledArch ?? ''), native: String(result.nativeArch ?? '') };
  }

  dismiss() {
    this.#downloadUrl = '';
    try {
      globalThis.localStorage?.setItem(ARCH_DISMISSED_KEY, String(Date.now()));
    } catch {
      // Without web storage the banner simply comes back at the next start.
    }
  }

  /** Back to the state of a fresh start. */
  reset() {
    this.#downloadUrl = '';
    this.#info = { compiled: '', native: '' };
  }
}

export const archMismatch = new ArchMismatchState();
