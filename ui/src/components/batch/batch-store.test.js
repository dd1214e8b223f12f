import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, freshSingleFileState, installBridgeMock, sampleMeta, settle } from '../../test/bridge-mock.js';
import { bulkStore } from './batch.svelte.js';
import { toastStore } from '../../lib/stores/toast.svelte.js';
import { settingsStore } from '../../lib/stores/settings.svelte.js';
import { PROGRESS_EVENT } from '../../lib/bridge/commands.js';

const OPTIONS = { preset: 'maximum', ocr: false, dpi: 0, forceGrayscale: true, autoGrayscale: false };
const resultFor = (inputPath, outputSize = 40) => ({ inputSize: 100, outputSize, outputPath: `/out/${inputPath}` });

let bridge;
// compress_pdf answers, by input path: a value, a function, or a deferred.
let jobs;

function host(overrides = {}) {
  jobs = {};
  bridge = installBridgeMock({
    probe_pdf: ({ path }) => sampleMeta({ filePath: path }),
    get_free_output_path: ({ folder, inputPath }) =>
      `${folder}/${inputPath.split('/').pop().replace('.pdf', '')}-compressed.pdf`,
    compress_pdf: ({ settings }) => {
      const answer = jobs[settings.inputPath];
      if (answer?.promise) return answer.promise;
      if (typeof answer === 'function') return answer(settings);
      return answer ?? resultFor(settings.inputPath);
    },
    cancel_compression: null,
    ...overrides,
  });
}

const statuses = () => bulkStore.files.map((file) => file.status);
const completedEvents = () =>
  bridge
    .called('plugin:aptabase|track_event')
    .filter(({ args }) => args.name === 'compression_completed')
    .map(({ args }) => args.props);
const reportedContexts = () =>
  console.error.mock.calls.filter(([tag]) => tag === '[Rollbar] (disabled)').map(([, , extra]) => extra);

async function listed(...paths) {
  await bulkStore.addFiles(paths);
  bulkStore.setOutputFolder('/out');
}

beforeEach(async () => {
  await freshSingleFileState(vi);
  bulkStore.reset();
  toastStore.clear();
  await settingsStore.update({ analyticsEnabled: true });
});
afterEach(() => delete window.webkit);

describe('bulkStore adding', () => {
  it('lists each path once, warns about repeats within and across picks, and numbers records for the page', async () => {
    host();
    await bulkStore.addFiles(['/a/one.pdf', 'C:\\b\\two.pdf', '/a/one.pdf']);
    expect(bulkStore.files.map((file) => [file.fileName, file.status])).toEqual([
      ['one.pdf', 'waiting'],
      ['two.pdf', 'waiting'],
    ]);
    const [first, second] = bulkStore.files.map((file) => Number(file.id.replace('bulk-', '')));
    expect(second).toBe(first + 1);
    await bulkStore.addFiles(['/a/one.pdf']);
    expect(bulkStore.totalFiles).toBe(2);
    expect(toastStore.toasts.map(({ type, message, autoDismiss }) => [type, message, autoDismiss])).toEqual([
      ['warning', '"one.pdf" is already in the list.', 5000],
      ['warning', '"one.pdf" is already in the list.', 5000],
    ]);
    // Ids are never reused, also after a reset.
    bulkStore.reset();
    await bulkStore.addFiles(['/a/one.pdf']);
    expect(Number(bulkStore.files[0].id.replace('bulk-', ''))).toBe(second + 1);
  });

  it('analyses all new files at once and drops the ones that fail, without a word', async () => {
    const replies = { '/a.pdf': deferred(), '/b.pdf': deferred() };
    host({ probe_pdf: ({ path }) => replies[path].promise });
    const adding = bulkStore.addFiles(['/a.pdf', '/b.pdf']);
    await settle();
    expect(bridge.called('probe_pdf')).toHaveLength(2);
    expect(statuses()).toEqual(['probing', 'probing']);
    replies['/b.pdf'].resolve(sampleMeta({ pageCount: 3 }));
    replies['/a.pdf'].reject('not a PDF');
    await adding;
    expect(bulkStore.files.map((file) => [file.inputPath, file.status, file.meta.pageCount])).toEqual([
      ['/b.pdf', 'waiting', 3],
    ]);
    expect(reportedContexts()).toEqual([]);
  });
});

describe('bulkStore running', () => {
  it('compresses each file into the folder under a free name, with the run options, and totals the results', async () => {
    host();
    jobs['/in/grew.pdf'] = resultFor('grew.pdf', 130);
    await listed('/in/a.pdf', '/in/grew.pdf');
    await bulkStore.startAll(OPTIONS);
    expect(bridge.called('get_free_output_path').map(({ args }) => args)).toEqual([
      { folder: '/out', inputPath: '/in/a.pdf', suffix: 'compressed' },
      { folder: '/out', inputPath: '/in/grew.pdf', suffix: 'compressed' },
    ]);
    expect(bridge.called('compress_pdf')[0].args.settings).toEqual({
      inputPath: '/in/a.pdf',
      outputPath: '/out/a-compressed.pdf',
      ...OPTIONS,
    });
    expect(statuses()).toEqual(['done', 'done']);
    expect(bulkStore.files.map((file) => file.progress)).toEqual([100, 100]);
    expect([bulkStore.totalInputSize, bulkStore.totalOutputSize, bulkStore.totalSaved]).toEqual([200, 170, 30]);
    expect(bulkStore.allDone).toBe(true);
    expect(bulkStore.isCompressing).toBe(false);
    expect(bulkStore.currentIndex).toBe(-1);
    expect(completedEvents()).toEqual([{ mode: 'bulk', total: '2', completed: '2', errors: '0' }]);
  });

  it('shows each file its own progress and passes over files still being analysed', async () => {
    const second = deferred();
    const probing = deferred();
    host({ probe_pdf: ({ path }) => (path === '/late.pdf' ? probing.promise : sampleMeta({ filePath: path })) });
    jobs['/b.pdf'] = second;
    bulkStore.addFiles(['/a.pdf', '/late.pdf', '/b.pdf']);
    await settle();
    bulkStore.setOutputFolder('/out');
    const running = bulkStore.startAll(OPTIONS);
    await settle();
    expect(statuses()).toEqual(['done', 'waiting', 'compressing']);
    bridge.emit(PROGRESS_EVENT, { percent: 33.6 });
    expect(bulkStore.files[2].progress).toBe(34);
    second.resolve(resultFor('b.pdf'));
    await running;
    expect(statuses()).toEqual(['done', 'waiting', 'done']);
    expect(bridge.called('compress_pdf').map(({ args }) => args.settings.inputPath)).toEqual(['/a.pdf', '/b.pdf']);
    expect(bulkStore.allDone).toBe(false);
  });

  it('reports a failed file with its name and goes on, using the engine message as the row error', async () => {
    host();
    jobs['/in/locked.pdf'] = () => {
      throw 'ENCRYPTED_PDF: the file is encrypted';
    };
    bridge.handlers.get_free_output_path = ({ inputPath }) => {
      if (inputPath === '/in/nameless.pdf') throw 'No free output file name in the output folder';
      return '/out/x.pdf';
    };
    await listed('/in/locked.pdf', '/in/nameless.pdf', '/in/fine.pdf');
    await bulkStore.startAll(OPTIONS);
    expect(bulkStore.files.map((file) => [file.status, file.error])).toEqual([
      ['error', 'ENCRYPTED_PDF: the file is encrypted'],
      ['error', 'No free output file name in the output folder'],
      ['done', null],
    ]);
    expect(reportedContexts()).toEqual([
      { context: 'bulkCompress', file: 'locked.pdf' },
      { context: 'bulkCompress', file: 'nameless.pdf' },
    ]);
    expect(completedEvents()).toEqual([{ mode: 'bulk', total: '3', completed: '1', errors: '2' }]);
  });

  it('a cancel during the second of three marks it Cancelled, leaves the third waiting and reports nothing', async () => {
    const second = deferred();
    host({
      cancel_compression: () => {
        second.reject('Compression cancelled');
        return null;
      },
    });
    jobs['/b.pdf'] = second;
    await listed('/a.pdf', '/b.pdf', '/c.pdf');
    const running = bulkStore.startAll(OPTIONS);
    await settle();
    await bulkStore.cancelAll();
    await running;
    expect(bulkStore.files.map((file) => [file.status, file.error])).toEqual([
      ['done', null],
      ['error', 'Cancelled'],
      ['waiting', null],
    ]);
    expect([bulkStore.completedFiles, bulkStore.errorFiles]).toEqual([1, 1]);
    expect(reportedContexts()).toEqual([]);
    expect(completedEvents()).toEqual([{ mode: 'bulk', total: '3', completed: '1', errors: '1' }]);
    expect(bridge.called('compress_pdf')).toHaveLength(2);
  });

  it('a job that finishes before it sees the cancel stays done, and the run stops before the next file', async () => {
    const second = deferred();
    host({
      cancel_compression: () => {
        throw 'not running';
      },
    });
    jobs['/b.pdf'] = second;
    await listed('/a.pdf', '/b.pdf', '/c.pdf');
    const running = bulkStore.startAll(OPTIONS);
    await settle();
    await bulkStore.cancelAll();
    second.resolve(resultFor('b.pdf'));
    await running;
    expect(statuses()).toEqual(['done', 'done', 'waiting']);
  });

  it('runs one batch at a time, and a run still ending leaves a new list alone', async () => {
    const first = deferred();
    host();
    jobs['/a.pdf'] = first;
    await listed('/a.pdf', '/b.pdf');
    const running = bulkStore.startAll(OPTIONS);
    await settle();
    await bulkStore.startAll(OPTIONS);
    expect(bridge.called('compress_pdf')).toHaveLength(1);

    // Start over while the job is still on the native side: a new list, and a run that may not start yet.
    bulkStore.reset();
    await listed('/new.pdf');
    expect(bulkStore.isRunning).toBe(true);
    await bulkStore.startAll(OPTIONS);
    expect(bridge.called('compress_pdf')).toHaveLength(1);
    first.resolve(resultFor('a.pdf'));
    expect(await running).toBe(false);
    expect(bulkStore.files.map((file) => [file.inputPath, file.status])).toEqual([['/new.pdf', 'waiting']]);
    expect(bridge.called('compress_pdf')).toHaveLength(1);
    expect(bulkStore.isRunning).toBe(false);
    expect(completedEvents()).toEqual([]);
    expect(await bulkStore.startAll(OPTIONS)).toBe(true);
    expect(statuses()).toEqual(['done']);
  });

  it.each([
    ['no output folder', () => bulkStore.addFiles(['/a.pdf'])],
    ['an empty list', () => bulkStore.setOutputFolder('/out')],
  ])('starts nothing with %s', async (_, prepare) => {
    host();
    await prepare();
    await bulkStore.startAll(OPTIONS);
    expect(bridge.called('compress_pdf')).toEqual([]);
    expect(bulkStore.isCompressing).toBe(false);
  });

  it('a second run starts every file afresh', async () => {
    host();
    jobs['/b.pdf'] = () => {
      throw 'broken';
    };
    await listed('/a.pdf', '/b.pdf');
    await bulkStore.startAll(OPTIONS);
    jobs['/b.pdf'] = undefined;
    const again = bulkStore.startAll(OPTIONS);
    expect(bulkStore.files.map((file) => [file.status, file.error, file.result])).toEqual([
      ['waiting', null, null],
      ['waiting', null, null],
    ]);
    await again;
    expect(statuses()).toEqual(['done', 'done']);
  });
});
