// The analysis of the one PDF the single-file screens work on.
import { probePdf } from '../bridge/commands.js';
import { trackEvent, EVENTS } from '../analytics.js';
import { reportError } from '../error-reporting.js';

class ProbeStore {
  #pdfMeta = $state(null);
  #isLoading = $state(false);
  #error = $state(null);

  get pdfMeta() {
    return this.#pdfMeta;
  }
  get isLoading() {
    return this.#isLoading;
  }
  get error() {
    return this.#error;
  }

  async loadPdf(path) {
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
  }

  reset() {
    this.#pdfMeta = null;
    this.#isLoading = false;
    this.#error = null;
  }
}

export const probeStore = new ProbeStore();
