// Batch mode: a list of PDFs, each analyzed when added, then compressed one
// after another with one set of options into one output folder.
import {
  PROGRESS_EVENT,
  compressPdf,
  cancelCompression,
  getFreeOutputPath,
  probePdf,
} from '../../lib/bridge/commands.js';
import { errorText, listen } from '../../lib/bridge/ipc.js';
import { EVENTS, trackEvent } from '../../lib/analytics.js';
import { reportError } from '../../lib/error-reporting.js';
import { fileName } from '../../lib/files.js';
import { toastStore } from '../../lib/stores/toast.svelte.js';
import { t } from '../../lib/i18n/translator.svelte.js';
import { Generation } from '../../lib/generation.js';

const OUTPUT_SUFFIX = 'compressed';
// The error text of the record a cancel stopped.
export const CANCELLED_TEXT = 'Cancelled';

// Record ids stay unique for the page's life, so keyed rows never mix up.
let recordCounter = 0;

function refusalText(path, reason) {
  const name = fileName(path);
  return /password/i.test(reason) ? t('bulk.refusedPassword', { name }) : t('bulk.refusedUnreadable', { name, reason });
}

class BatchStore {
  #files = $state([]);
  #isCompressing = $state(false);
  #outputFolder = $state(null);
  #currentIndex = $state(-1);
  #cancelRequested = $state(false);
  // Runs whose loop has not ended yet. A reset does not end a run's last job
  // on the native side, so this is what keeps a second run from starting.
  #activeRuns = $state(0);
  // A new one with every reset and clear; a run of an older list leaves the
  // current one alone.
  #lists = new Generation();

  get files() {
    return this.#files;
  }
  get isCompressing() {
    return this.#isCompressing;
  }
  get outputFolder() {
    return this.#outputFolder;
  }
  get currentIndex() {
    return this.#currentIndex;
  }
  /** The last run was asked to stop (until the next run or a reset). */
  get cancelRequested() {
    return this.#cancelRequested;
  }
  /** True until the last run's loop has ended, also after a cancel or a reset. */
  get isRunning() {
    return this.#activeRuns > 0;
  }

  get totalFiles() {
    return this.#files.length;
  }
  get completedFiles() {
    return this.#count('done');
  }
  get errorFiles() {
    return this.#count('error');
  }
  get totalInputSize() {
    return this.#sum('inputSize');
  }
  get totalOutputSize() {
    return this.#sum('outputSize');
  }
  get totalSaved() {
    return this.totalInputSize - this.totalOutputSize;
  }
  get allDone() {
    return this.#files.length > 0 && this.#files.every((file) => file.status === 'done' || file.status === 'error');
  }

  #count(status) {
    return this.#files.filter((file) => file.status === status).length;
  }

  #sum(field) {
    return this.#files.reduce(
      (total, file) => (file.status === 'done' && file.result ? total + file.result[field] : total),
      0,
    );
  }

  #find(id) {
    return this.#files.find((file) => file.id === id);
  }

  async addFiles(paths) {
    // A local look-up while the list is built, never read by a view.
    // eslint-disable-next-line svelte/prefer-svelte-reactivity
    const listed = new Set(this.#files.map((file) => file.inputPath));
    const taken = [];
    for (const path of paths) {
      if (listed.has(path)) {
        toastStore.warning(`"${fileName(path)}" is already in the list.`);
        continue;
      }
      listed.add(path);
      taken.push(path);
    }
    if (taken.length === 0) return;
    const ids = taken.map(() => `bulk-${++recordCounter}`);
    this.#files.push(
      ...taken.map((path, at) => ({
        id: ids[at],
        inputPath: path,
        fileName: fileName(path),
        status: 'probing',
        meta: null,
        result: null,
        error: null,
        progress: 0,
      })),
    );
    await Promise.all(
      ids.map(async (id, at) => {
        try {
          const meta = await probePdf(taken[at]);
          const record = this.#find(id);
          if (record) {
            record.meta = meta;
            if (record.status === 'probing') record.status = 'waiting';
          }
        } catch (failure) {
          // A file that cannot be analyzed leaves the list, and the user is told why.
          const listed = this.#find(id);
          this.#files = this.#files.filter((file) => file.id !== id);
          if (listed) toastStore.error(refusalText(taken[at], errorText(failure)));
        }
      }),
    );
  }

  removeFile(id) {
    this.#files = this.#files.filter((file) => file.id !== id);
  }

  clearAll() {
    this.#lists.next();
    this.#files = [];
    this.#currentIndex = -1;
  }

  setOutputFolder(folder) {
    this.#outputFolder = folder;
  }

  /**
   * Runs the batch; never fails; one run at a time. Resolves when the run is
   * over, with true when its list was neither reset nor cleared meanwhile.
   */
  async startAll(options) {
    const list = this.#lists.token();
    const current = () => list.current;
    if (!this.#outputFolder || this.#files.length === 0 || this.#activeRuns > 0) return true;
    const folder = this.#outputFolder;
    const jobOptions = $state.snapshot(options);
    this.#activeRuns += 1;
    this.#isCompressing = true;
    this.#cancelRequested = false;
    this.#currentIndex = 0;
    for (const file of this.#files) {
      file.status = 'waiting';
      file.result = null;
      file.error = null;
      file.progress = 0;
    }
    let unlisten = null;
    try {
      unlisten = await listen(PROGRESS_EVENT, ({ payload }) => {
        const file = current() ? this.#files[this.#currentIndex] : undefined;
        if (file) file.progress = Math.round(payload?.percent ?? 0);
      });
    } catch {
      // Only the progress display is lost.
    }
    try {
      for (let at = 0; current() && at < this.#files.length && !this.#cancelRequested; at += 1) {
        this.#currentIndex = at;
        const file = this.#files[at];
        if (!file.meta) continue;
        await this.#compressOne(file, folder, jobOptions, current);
      }
    } finally {
      unlisten?.();
      // Only one run at a time, so nothing else is compressing now.
      this.#activeRuns -= 1;
      this.#isCompressing = false;
      this.#currentIndex = -1;
      // The totals of a list that was cleared meanwhile would describe nothing.
      if (current()) {
        trackEvent(EVENTS.COMPRESSION_COMPLETED, {
          mode: 'bulk',
          total: String(this.totalFiles),
          completed: String(this.completedFiles),
          errors: String(this.errorFiles),
        });
      }
    }
    return current();
  }

  async #compressOne(file, folder, options, current) {
    let outputPath;
    try {
      // Asked for at the moment of the job, so that outputs written earlier in
      // this run, and inputs, are never written over.
      outputPath = await getFreeOutputPath(folder, file.inputPath, OUTPUT_SUFFIX);
    } catch (failure) {
      if (current()) this.#fail(file, failure);
      return;
    }
    if (!current() || this.#cancelRequested) return;
    file.status = 'compressing';
    file.progress = 0;
    try {
      const result = await compressPdf({ inputPath: file.inputPath, outputPath, ...options });
      if (!current()) return;
      file.status = 'done';
      file.progress = 100;
      file.result = result;
    } catch (failure) {
      if (!current()) return;
      if (this.#cancelRequested) {
        file.status = 'error';
        file.error = CANCELLED_TEXT;
        return;
      }
      this.#fail(file, failure);
    }
  }

  #fail(file, failure) {
    file.status = 'error';
    file.error = errorText(failure);
    reportError(failure, { context: 'bulkCompress', file: file.fileName });
  }

  async cancelAll() {
    this.#cancelRequested = true;
    try {
      await cancelCompression();
    } catch {
      // The run still stops before its next file.
    }
  }

  reset() {
    this.#lists.next();
    this.#files = [];
    this.#isCompressing = false;
    this.#cancelRequested = false;
    this.#outputFolder = null;
    this.#currentIndex = -1;
  }
}

export const bulkStore = new BatchStore();
