// One compression job at a time: its progress, result or failure.
import { cancelCompression, compressPdf } from '../bridge/commands.js';
import { errorText, listen } from '../bridge/ipc.js';
import { trackEvent, EVENTS } from '../analytics.js';
import { reportError } from '../error-reporting.js';

export const PROGRESS_EVENT = 'compress-progress';

// The native side's answer to a job stopped by a cancel request.
const CANCELLED_MARKER = 'cancelled';

class CompressStore {
  #progress = $state(null);
  #isCompressing = $state(false);
  #result = $state(null);
  #usedSettings = $state(null);
  #error = $state(null);
  // Jobs whose compress_pdf call has not answered yet, cancelled ones included.
  #pendingJobs = $state(0);
  #unlisten = null;
  // Each job gets a number; a late reply of an older job (one that was
  // cancelled or reset) must not touch the fields of the job started last.
  #currentJob = 0;
  // The job a cancel stopped, and the number the cancel took: that job's
  // result still lands when nothing started or was reset since, because the
  // native side may finish a cancelled job and write its output.
  #cancelled = { job: 0, after: 0 };

  get progress() {
    return this.#progress;
  }
  get isCompressing() {
    return this.#isCompressing;
  }
  get result() {
    return this.#result;
  }
  get usedSettings() {
    return this.#usedSettings;
  }
  get error() {
    return this.#error;
  }
  /** True while any job, also a cancelled one, still runs on the native side. */
  get hasPendingJob() {
    return this.#pendingJobs > 0;
  }

  async startCompression(settings) {
    const job = ++this.#currentJob;
    const isCurrent = () => job === this.#currentJob;
    this.#endSubscription();
    this.#isCompressing = true;
    this.#progress = null;
    this.#result = null;
    this.#usedSettings = null;
    this.#error = null;
    this.#pendingJobs += 1;
    const plain = $state.snapshot(settings);
    try {
      try {
        const unlisten = await listen(PROGRESS_EVENT, ({ payload }) => {
          if (isCurrent()) this.#progress = payload;
        });
        if (isCurrent()) this.#unlisten = unlisten;
        else unlisten();
      } catch (failure) {
        console.warn('Failed to set up progress listener:', errorText(failure));
      }
      if (!isCurrent()) return;
      trackEvent(EVENTS.COMPRESSION_STARTED, { preset: plain.preset });
      try {
        const result = await compressPdf(plain);
        const landsAfterCancel = this.#cancelled.job === job && this.#cancelled.after === this.#currentJob;
        if (!isCurrent() && !landsAfterCancel) return;
        this.#result = result;
        this.#usedSettings = plain;
        trackEvent(EVENTS.COMPRESSION_COMPLETED, { preset: plain.preset });
      } catch (failure) {
        const text = errorText(failure);
        if (!isCurrent() || text.includes(CANCELLED_MARKER)) return;
        this.#error = `Compression failed: ${text}`;
        reportError(failure, { context: 'compressPdf', preset: plain.preset });
        trackEvent(EVENTS.COMPRESSION_FAILED, { error: text });
      }
    } finally {
      this.#pendingJobs -= 1;
      if (isCurrent()) {
        this.#isCompressing = false;
        this.#endSubscription();
      }
    }
  }

  async cancelCompression() {
    // The cancelled job's progress and failure belong to nobody now.
    const cancelledJob = this.#currentJob;
    const afterCancel = ++this.#currentJob;
    this.#cancelled = { job: cancelledJob, after: afterCancel };
    try {
      await cancelCompression();
      trackEvent(EVENTS.COMPRESSION_CANCELLED);
    } catch (failure) {
      console.warn('Cancel error:', errorText(failure));
    }
    // A job started while the cancel was on its way owns the fields now.
    if (afterCancel !== this.#currentJob) return;
    this.#isCompressing = false;
    this.#progress = null;
    this.#endSubscription();
  }

  reset() {
    this.#currentJob += 1;
    this.#progress = null;
    this.#result = null;
    this.#usedSettings = null;
    this.#error = null;
    this.#isCompressing = false;
    this.#endSubscription();
  }

  #endSubscription() {
    const unlisten = this.#unlisten;
    this.#unlisten = null;
    unlisten?.();
  }
}

export const compressStore = new CompressStore();
