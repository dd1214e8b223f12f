// One compression job at a time: its progress, result or failure.
import { PROGRESS_EVENT, cancelCompression, compressPdf } from '../../lib/bridge/commands.js';
import { errorText, listen } from '../../lib/bridge/ipc.js';
import { trackEvent, EVENTS } from '../../lib/analytics.js';
import { reportError } from '../../lib/error-reporting.js';
import { Generation } from '../../lib/generation.js';

/** @typedef {import('../../lib/generation.js').GenerationToken} GenerationToken */

// The native side's answer to a job stopped by a cancel request.
const CANCELLED_MARKER = 'cancelled';

/** How a job ended for the caller of `startCompression`. */
export const JOB_END = Object.freeze({
  // Still the job started last: `result` or `error` is its outcome (neither
  // when the native side stopped it without a cancel from the page).
  CURRENT: 'current',
  // Cancelled, and nothing started or reset since: a result the native side
  // still wrote is in `result`.
  CANCELLED: 'cancelled',
  // A newer job or a reset owns the fields; nothing of this job is in them.
  STALE: 'stale',
});

class CompressStore {
  #progress = $state(null);
  #isCompressing = $state(false);
  #result = $state(null);
  #usedSettings = $state(null);
  #error = $state(null);
  // Jobs whose compress_pdf call has not answered yet, cancelled ones included.
  #pendingJobs = $state(0);
  #unlisten = null;
  // Every job, cancel and reset opens a generation; a late reply of an older
  // job (one that was cancelled or reset) must not touch the fields of the
  // job started last.
  #jobs = new Generation();
  /** @type {GenerationToken | null} */
  #job = null;
  // The job a cancel stopped, and the generation the cancel opened: that
  // job's result still lands while that generation is current, because the
  // native side may finish a cancelled job and write its output.
  /** @type {{ job: GenerationToken | null, after: GenerationToken | null }} */
  #cancelled = { job: null, after: null };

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

  /** Runs one job; resolves with one of JOB_END when its call has ended. */
  async startCompression(settings) {
    const job = this.#jobs.next();
    this.#job = job;
    const isCurrent = () => job.current;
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
      if (!isCurrent()) return JOB_END.STALE;
      trackEvent(EVENTS.COMPRESSION_STARTED, { preset: plain.preset });
      try {
        const result = await compressPdf(plain);
        const end = this.#endOf(job);
        if (end === JOB_END.STALE) return end;
        this.#result = result;
        this.#usedSettings = plain;
        trackEvent(EVENTS.COMPRESSION_COMPLETED, { preset: plain.preset });
        return end;
      } catch (failure) {
        const text = errorText(failure);
        const end = this.#endOf(job);
        if (end !== JOB_END.CURRENT || text.includes(CANCELLED_MARKER)) return end;
        this.#error = `Compression failed: ${text}`;
        reportError(failure, { context: 'compressPdf', preset: plain.preset });
        trackEvent(EVENTS.COMPRESSION_FAILED, { error: text });
        return end;
      }
    } finally {
      this.#pendingJobs -= 1;
      if (isCurrent()) {
        this.#isCompressing = false;
        this.#endSubscription();
      }
    }
  }

  #endOf(job) {
    if (job.current) return JOB_END.CURRENT;
    const { job: stopped, after } = this.#cancelled;
    return stopped === job && after?.current ? JOB_END.CANCELLED : JOB_END.STALE;
  }

  async cancelCompression() {
    // The cancelled job's progress and failure belong to nobody now.
    const stopped = this.#job?.current ? this.#job : null;
    const afterCancel = this.#jobs.next();
    this.#cancelled = { job: stopped, after: afterCancel };
    try {
      await cancelCompression();
      trackEvent(EVENTS.COMPRESSION_CANCELLED);
    } catch (failure) {
      console.warn('Cancel error:', errorText(failure));
    }
    // A job started while the cancel was on its way owns the fields now.
    if (!afterCancel.current) return;
    this.#isCompressing = false;
    this.#progress = null;
    this.#endSubscription();
  }

  reset() {
    this.#jobs.next();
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
