// The analysis of the one PDF the single-file screens work on.
import { probePdf } from '../../lib/bridge/commands.js';
import { trackEvent, EVENTS } from '../../lib/analytics.js';
import { reportError } from '../../lib/error-reporting.js';
import { Generation } from '../../lib/generation.js';

class ProbeStore {
  #pdfMeta = $state(null);
  #isLoading = $state(false);
  #error = $state(null);
  // Analyses overlap freely and each one sets the fields when it ends; a
  // caller learns whether its analysis is still the one asked for last.
  #loads = new Generation();

  get pdfMeta() {
    return this.#pdfMeta;
  }
  get isLoading() {
    return this.#isLoading;
  }
  get error() {
    return this.#error;
  }

  /** Analyses `path`; resolves with true when no later analysis was asked for meanwhile. */
  async loadPdf(path) {
    const load = this.#loads.next();
    this.#isLoading = true;
    this.#error = null;
    this.#pdfMeta = null;
    try {
      const meta = await probePdf(path);
      this.#pdfMeta = meta;
      trackEvent(EVENTS.FILE_SELECTED, { pageCount: meta?.pageCount, imageCount: meta?.imageCount });
    } catch (failure) {
      this.#error = `Failed to load PDF: ${failure}`;
      reportError(failure, { context: 'probePdf', path });
    } finally {
      this.#isLoading = false;
    }
    return load.current;
  }

  reset() {
    this.#pdfMeta = null;
    this.#isLoading = false;
    this.#error = null;
  }
}

export const probeStore = new ProbeStore();
