// The root view's state machine: which screen the window shows, and what
// each user action or store outcome does in each state. RootView keeps the
// current state, sends events here and renders what comes back; nothing else
// changes the state.

export const STATES = Object.freeze({
  IDLE: 'idle',
  LOADED: 'loaded',
  COMPRESSING: 'compressing',
  DONE: 'done',
  BATCH_LOADED: 'bulk-loaded',
  BATCH_COMPRESSING: 'bulk-compressing',
  BATCH_DONE: 'bulk-done',
  ERROR: 'error',
});

export const EVENTS = Object.freeze({
  // A single file was chosen or dropped; the answer says whether its analysis may start.
  OPEN_FILE: 'openFile',
  ANALYSIS_SUCCEEDED: 'analysisSucceeded',
  ANALYSIS_FAILED: 'analysisFailed',
  COMPRESS_STARTED: 'compressStarted',
  COMPRESS_REFUSED: 'compressRefused', // the loaded file is encrypted
  JOB_SUCCEEDED: 'jobSucceeded',
  JOB_FAILED: 'jobFailed',
  // The job ended with neither result nor failure (stopped without a cancel from this view).
  JOB_VANISHED: 'jobVanished',
  CANCEL: 'cancel',
  // A cancelled job still wrote its output (text recognition stops at a page
  // and keeps the pages done): its result is shown, like a cancelled batch's.
  CANCELLED_JOB_SUCCEEDED: 'cancelledJobSucceeded',
  // Several files were chosen or dropped; the answer says whether they may be listed.
  OPEN_FILES: 'openFiles',
  BATCH_LISTED: 'batchListed',
  BATCH_START: 'batchStart',
  BATCH_CANCEL: 'batchCancel',
  BATCH_RUN_ENDED: 'batchRunEnded',
  RESET: 'reset',
  TRY_AGAIN: 'tryAgain',
  TRY_AGAIN_WITHOUT_FILE: 'tryAgainWithoutFile',
});

const S = STATES;
const E = EVENTS;

// Where nothing runs: a file may be opened, a list made, the user may start over.
const AT_REST = [S.IDLE, S.LOADED, S.DONE, S.BATCH_LOADED, S.BATCH_DONE, S.ERROR];

function rows(from, to) {
  return Object.fromEntries(from.map((state) => [state, to ?? state]));
}

/**
 * event -> state -> next state. A state missing from an event's row refuses
 * the event: the state stays and the caller drops what it was about to do.
 *
 * Opening a file while a job or a batch runs is refused, so that an analysis
 * can neither hide the running job's outcome nor replace it by its own
 * failure. Everywhere else the new file replaces what was shown: a result,
 * an error, a batch list or a finished batch.
 */
export const TRANSITIONS = Object.freeze({
  [E.OPEN_FILE]: rows(AT_REST),
  [E.ANALYSIS_SUCCEEDED]: rows(AT_REST, S.LOADED),
  [E.ANALYSIS_FAILED]: rows(AT_REST, S.ERROR),
  [E.COMPRESS_STARTED]: { [S.LOADED]: S.COMPRESSING },
  [E.COMPRESS_REFUSED]: { [S.LOADED]: S.ERROR },
  [E.JOB_SUCCEEDED]: { [S.COMPRESSING]: S.DONE },
  [E.JOB_FAILED]: { [S.COMPRESSING]: S.ERROR },
  [E.JOB_VANISHED]: { [S.COMPRESSING]: S.LOADED },
  [E.CANCEL]: { [S.COMPRESSING]: S.LOADED },
  [E.CANCELLED_JOB_SUCCEEDED]: { [S.LOADED]: S.DONE },
  [E.OPEN_FILES]: rows(AT_REST),
  [E.BATCH_LISTED]: rows(AT_REST, S.BATCH_LOADED),
  [E.BATCH_START]: { [S.BATCH_LOADED]: S.BATCH_COMPRESSING },
  [E.BATCH_CANCEL]: { [S.BATCH_COMPRESSING]: S.BATCH_LOADED },
  // A cancelled run ends while its list shows again; it still ends in the result view.
  [E.BATCH_RUN_ENDED]: { [S.BATCH_COMPRESSING]: S.BATCH_DONE, [S.BATCH_LOADED]: S.BATCH_DONE },
  [E.RESET]: rows(AT_REST, S.IDLE),
  [E.TRY_AGAIN]: { [S.ERROR]: S.LOADED },
  [E.TRY_AGAIN_WITHOUT_FILE]: { [S.ERROR]: S.IDLE },
});

/** The next state, or null when `state` refuses `event`. */
export function transition(state, event) {
  const row = TRANSITIONS[event];
  if (!row) throw new Error(`unknown view event ${event}`);
  return row[state] ?? null;
}

/** A state in which a job or a batch is being run. */
export const isBusy = (state) => state === S.COMPRESSING || state === S.BATCH_COMPRESSING;

export const showsHomeButton = (state) => state !== S.IDLE && !isBusy(state);

/**
 * The screen for a state; the first line that holds wins. An analysis covers
 * every state.
 */
export function screenFor(state, { isLoading = false, hasMeta = false, hasResult = false } = {}) {
  if (isLoading) return 'analyzing';
  switch (state) {
    case S.IDLE:
      return 'drop';
    case S.LOADED:
      return hasMeta ? 'loaded' : 'none';
    case S.COMPRESSING:
      return 'progress';
    case S.DONE:
      return hasResult ? 'result' : 'none';
    case S.BATCH_LOADED:
      return 'batch-options';
    case S.BATCH_COMPRESSING:
      return 'batch-progress';
    case S.BATCH_DONE:
      return 'batch-result';
    case S.ERROR:
      return 'error';
    default:
      return 'none';
  }
}
