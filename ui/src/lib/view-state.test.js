import { describe, expect, it } from 'vitest';
import { EVENTS as E, STATES as S, TRANSITIONS, isBusy, screenFor, showsHomeButton, transition } from './view-state.js';

const ALL = Object.values(S);
const RUNNING = [S.COMPRESSING, S.BATCH_COMPRESSING];
const AT_REST = ALL.filter((state) => !RUNNING.includes(state));

// Every (state, event) pair that moves or keeps the view; every other pair is refused.
const ACCEPTED = [
  ...AT_REST.map((state) => [state, E.OPEN_FILE, state]),
  ...AT_REST.map((state) => [state, E.ANALYSIS_SUCCEEDED, S.LOADED]),
  ...AT_REST.map((state) => [state, E.ANALYSIS_FAILED, S.ERROR]),
  [S.LOADED, E.COMPRESS_STARTED, S.COMPRESSING],
  [S.LOADED, E.COMPRESS_REFUSED, S.ERROR],
  [S.COMPRESSING, E.JOB_SUCCEEDED, S.DONE],
  [S.COMPRESSING, E.JOB_FAILED, S.ERROR],
  [S.COMPRESSING, E.JOB_VANISHED, S.LOADED],
  [S.COMPRESSING, E.CANCEL, S.LOADED],
  // A cancelled job that still wrote its output shows its result.
  [S.LOADED, E.CANCELLED_JOB_SUCCEEDED, S.DONE],
  ...AT_REST.map((state) => [state, E.OPEN_FILES, state]),
  ...AT_REST.map((state) => [state, E.BATCH_LISTED, S.BATCH_LOADED]),
  [S.BATCH_LOADED, E.BATCH_START, S.BATCH_COMPRESSING],
  [S.BATCH_COMPRESSING, E.BATCH_CANCEL, S.BATCH_LOADED],
  [S.BATCH_COMPRESSING, E.BATCH_RUN_ENDED, S.BATCH_DONE],
  // A cancelled run that winds down while its list shows again still ends in the result view.
  [S.BATCH_LOADED, E.BATCH_RUN_ENDED, S.BATCH_DONE],
  ...AT_REST.map((state) => [state, E.RESET, S.IDLE]),
  [S.ERROR, E.TRY_AGAIN, S.LOADED],
  [S.ERROR, E.TRY_AGAIN_WITHOUT_FILE, S.IDLE],
];

describe('view state machine', () => {
  it.each(ACCEPTED)('%s + %s -> %s', (state, event, next) => {
    expect(transition(state, event)).toBe(next);
  });

  it('refuses every pair the table does not list', () => {
    const accepted = new Set(ACCEPTED.map(([state, event]) => `${state}|${event}`));
    const refused = [];
    for (const event of Object.values(E)) {
      for (const state of ALL) {
        if (!accepted.has(`${state}|${event}`)) refused.push([state, event, transition(state, event)]);
      }
    }
    expect(refused.filter(([, , next]) => next !== null)).toEqual([]);
    // Among them the faults that used to happen: a file opened during a job
    // hid its outcome, and its failure replaced the job's screen.
    expect(transition(S.COMPRESSING, E.OPEN_FILE)).toBeNull();
    expect(transition(S.BATCH_COMPRESSING, E.OPEN_FILES)).toBeNull();
    expect(transition(S.COMPRESSING, E.ANALYSIS_FAILED)).toBeNull();
    // A late outcome of a job that was cancelled does not move the loaded view.
    expect(transition(S.LOADED, E.JOB_SUCCEEDED)).toBeNull();
    expect(transition(S.LOADED, E.JOB_FAILED)).toBeNull();
  });

  it('knows every event it is sent and names only real states', () => {
    expect(() => transition(S.IDLE, 'noSuchEvent')).toThrow('unknown view event noSuchEvent');
    for (const row of Object.values(TRANSITIONS)) {
      for (const [from, to] of Object.entries(row)) {
        expect(ALL).toContain(from);
        expect(ALL).toContain(to);
      }
    }
  });

  it.each([
    // The whole Cancel All road: list again at once, then the results when the run ends.
    [[E.BATCH_LISTED, E.BATCH_START, E.BATCH_CANCEL, E.BATCH_RUN_ENDED], S.BATCH_DONE],
    // Every analysis of a pick failed: nothing was listed, so the view stays.
    [[E.OPEN_FILES], S.IDLE],
    // Cancel during a job, then a new file from the menu.
    [[E.ANALYSIS_SUCCEEDED, E.COMPRESS_STARTED, E.CANCEL, E.OPEN_FILE, E.ANALYSIS_SUCCEEDED], S.LOADED],
    // A file opened over a result or an error is shown, not thrown away.
    [[E.ANALYSIS_SUCCEEDED, E.COMPRESS_STARTED, E.JOB_SUCCEEDED, E.OPEN_FILE, E.ANALYSIS_SUCCEEDED], S.LOADED],
    [[E.ANALYSIS_FAILED, E.OPEN_FILE, E.ANALYSIS_SUCCEEDED], S.LOADED],
    // Home is not offered while something runs, and does nothing then.
    [[E.ANALYSIS_SUCCEEDED, E.COMPRESS_STARTED, E.RESET], S.COMPRESSING],
  ])('the road %j ends in %s', (events, end) => {
    let state = S.IDLE;
    for (const event of events) state = transition(state, event) ?? state;
    expect(state).toBe(end);
  });

  it.each([
    [S.IDLE, {}, 'drop'],
    [S.DONE, { isLoading: true }, 'analyzing'],
    [S.LOADED, { hasMeta: true }, 'loaded'],
    [S.LOADED, {}, 'none'],
    [S.COMPRESSING, {}, 'progress'],
    [S.DONE, { hasResult: true }, 'result'],
    [S.DONE, {}, 'none'],
    [S.BATCH_LOADED, {}, 'batch-options'],
    [S.BATCH_COMPRESSING, {}, 'batch-progress'],
    [S.BATCH_DONE, {}, 'batch-result'],
    [S.ERROR, {}, 'error'],
  ])('%s with %j shows %s', (state, inputs, screen) => {
    expect(screenFor(state, inputs)).toBe(screen);
  });

  it('offers Home only at rest outside idle, and calls the running states busy', () => {
    expect(ALL.filter(showsHomeButton).sort()).toEqual(AT_REST.filter((state) => state !== S.IDLE).sort());
    expect(ALL.filter(isBusy).sort()).toEqual([...RUNNING].sort());
  });
});
