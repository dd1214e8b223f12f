import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, freshSingleFileState, installBridgeMock, sampleMeta, settle } from '../../test/bridge-mock.js';
import { probeStore } from './probe.svelte.js';
import { JOB_END, compressStore } from './compress.svelte.js';
import { PROGRESS_EVENT } from '../../lib/bridge/commands.js';
import { dropStore } from './drop.svelte.js';
import { settingsStore } from '../../lib/stores/settings.svelte.js';

/** Usage events that reached the analytics service, as [name, props]. */
const sentEvents = () => bridge.called('plugin:aptabase|track_event').map(({ args }) => [args.name, args.props]);
/** The contexts that went to error reporting (off here, so they are logged). */
const reportedContexts = () =>
  console.error.mock.calls.filter(([tag]) => tag === '[Rollbar] (disabled)').map(([, , extra]) => extra);

async function withAnalytics() {
  await settingsStore.update({ analyticsEnabled: true });
}

const settings = {
  inputPath: '/in.pdf',
  outputPath: '/out.pdf',
  preset: 'balanced',
  ocr: false,
  dpi: 0,
  forceGrayscale: false,
  autoGrayscale: true,
};
const result = { inputSize: 100, outputSize: 40, outputPath: '/out.pdf' };

let bridge;
beforeEach(() => freshSingleFileState(vi));
afterEach(async () => {
  await settingsStore.update({ analyticsEnabled: false });
  delete window.webkit;
});

describe('probeStore', () => {
  it('clears before sending and keeps the analysis', async () => {
    const reply = deferred();
    bridge = installBridgeMock({ probe_pdf: () => reply.promise });
    const loading = probeStore.loadPdf('/docs/report.pdf');
    expect(probeStore.isLoading).toBe(true);
    expect(probeStore.pdfMeta).toBeNull();
    await settle();
    expect(bridge.called('probe_pdf')[0].args).toEqual({ path: '/docs/report.pdf' });
    reply.resolve(sampleMeta());
    await loading;
    expect(probeStore.pdfMeta.fileName).toBe('report.pdf');
    expect(probeStore.isLoading).toBe(false);
  });

  it('prefixes a failure and keeps no analysis', async () => {
    installBridgeMock({
      probe_pdf: () => {
        throw 'not a PDF';
      },
    });
    await probeStore.loadPdf('/x.pdf');
    expect(probeStore.error).toBe('Failed to load PDF: not a PDF');
    expect(probeStore.pdfMeta).toBeNull();
    expect(probeStore.isLoading).toBe(false);
  });

  it('a reset during an analysis does not stop it', async () => {
    const reply = deferred();
    installBridgeMock({ probe_pdf: () => reply.promise });
    const loading = probeStore.loadPdf('/x.pdf');
    probeStore.reset();
    reply.resolve(sampleMeta());
    expect(await loading).toBe(true);
    expect(probeStore.pdfMeta).not.toBeNull();
  });

  it('overlapping analyses each set the fields, and only the last one asked for says it is current', async () => {
    const replies = { '/old.pdf': deferred(), '/new.pdf': deferred() };
    installBridgeMock({ probe_pdf: ({ path }) => replies[path].promise });
    const older = probeStore.loadPdf('/old.pdf');
    const newer = probeStore.loadPdf('/new.pdf');
    replies['/new.pdf'].resolve(sampleMeta({ fileName: 'new.pdf' }));
    expect(await newer).toBe(true);
    replies['/old.pdf'].resolve(sampleMeta({ fileName: 'old.pdf' }));
    expect(await older).toBe(false);
    expect(probeStore.pdfMeta.fileName).toBe('old.pdf');
  });
});

describe('compressStore', () => {
  it('subscribes to progress before sending compress_pdf and keeps the last progress', async () => {
    const job = deferred();
    bridge = installBridgeMock({ compress_pdf: () => job.promise });
    const running = compressStore.startCompression(settings);
    await settle();
    const order = bridge.commands().filter((cmd) => cmd === 'plugin:event|listen' || cmd === 'compress_pdf');
    expect(order).toEqual(['plugin:event|listen', 'compress_pdf']);
    expect(bridge.called('plugin:event|listen')[0].args).toEqual({ event: PROGRESS_EVENT });
    expect(bridge.called('compress_pdf')[0].args).toEqual({ settings });
    bridge.emit(PROGRESS_EVENT, { percent: 42, currentImage: 1, totalImages: 3 });
    expect(compressStore.progress.percent).toBe(42);
    job.resolve(result);
    await running;
    expect(compressStore.result).toEqual(result);
    expect(compressStore.usedSettings).toEqual(settings);
    expect(compressStore.isCompressing).toBe(false);
    expect(compressStore.progress.percent).toBe(42);
    expect(bridge.called('plugin:event|unlisten')).toHaveLength(1);
  });

  it.each([
    ['Compression cancelled', null],
    ['Cancelled by user', 'Compression failed: Cancelled by user'], // the marker is case-sensitive
    ['ENCRYPTED_PDF: locked', 'Compression failed: ENCRYPTED_PDF: locked'],
  ])('a failure "%s" leaves error %s', async (text, error) => {
    bridge = installBridgeMock({
      compress_pdf: () => {
        throw text;
      },
    });
    await compressStore.startCompression(settings);
    expect(compressStore.error).toBe(error);
    expect(compressStore.isCompressing).toBe(false);
  });

  it('goes on without progress when the subscription fails', async () => {
    installBridgeMock({
      'plugin:event|listen': () => {
        throw 'refused';
      },
      compress_pdf: result,
    });
    await compressStore.startCompression(settings);
    expect(compressStore.result).toEqual(result);
  });

  it('cancel clears progress at once, and the late reply of the cancelled job does not reach a newer job', async () => {
    const first = deferred();
    const second = deferred();
    const jobs = [first, second];
    bridge = installBridgeMock({ compress_pdf: () => jobs.shift().promise, cancel_compression: null });
    const running = compressStore.startCompression(settings);
    await settle();
    bridge.emit(PROGRESS_EVENT, { percent: 10 });
    await compressStore.cancelCompression();
    expect(compressStore.isCompressing).toBe(false);
    expect(compressStore.progress).toBeNull();
    expect(compressStore.hasPendingJob).toBe(true);

    const newer = compressStore.startCompression({ ...settings, preset: 'maximum' });
    await settle();
    first.resolve({ ...result, outputSize: 99 });
    expect(await running).toBe(JOB_END.STALE);
    expect(compressStore.result).toBeNull();
    expect(compressStore.isCompressing).toBe(true);
    second.resolve(result);
    expect(await newer).toBe(JOB_END.CURRENT);
    expect(compressStore.result).toEqual(result);
    expect(compressStore.usedSettings.preset).toBe('maximum');
    expect(compressStore.hasPendingJob).toBe(false);
  });

  it.each([
    ['nothing since', () => {}, JOB_END.CANCELLED, result],
    ['a reset since', () => compressStore.reset(), JOB_END.STALE, null],
  ])('a cancelled job that still writes its output, with %s, ends %s', async (_, since, end, kept) => {
    const job = deferred();
    installBridgeMock({ compress_pdf: () => job.promise, cancel_compression: null });
    const running = compressStore.startCompression(settings);
    await settle();
    await compressStore.cancelCompression();
    since();
    job.resolve(result);
    expect(await running).toBe(end);
    expect(compressStore.result).toEqual(kept);
  });

  it('a cancel answered after a newer job started leaves that job its state and its progress', async () => {
    const cancelReply = deferred();
    bridge = installBridgeMock({
      compress_pdf: () => new Promise(() => {}),
      cancel_compression: () => cancelReply.promise,
    });
    compressStore.startCompression(settings);
    await settle();
    const cancelling = compressStore.cancelCompression();
    compressStore.startCompression({ ...settings, preset: 'maximum' });
    await settle();
    cancelReply.resolve(null);
    await cancelling;
    expect(compressStore.isCompressing).toBe(true);
    bridge.emit(PROGRESS_EVENT, { percent: 55 });
    expect(compressStore.progress.percent).toBe(55);
  });

  it.each([
    [
      'succeeds',
      () => result,
      [
        ['compression_started', { preset: 'balanced' }],
        ['compression_completed', { preset: 'balanced' }],
      ],
      [],
    ],
    [
      'fails',
      () => {
        throw 'disk full';
      },
      [
        ['compression_started', { preset: 'balanced' }],
        ['compression_failed', { error: 'disk full' }],
      ],
      [{ context: 'compressPdf', preset: 'balanced' }],
    ],
    // A cancelled job is neither a failure nor a report.
    [
      'is cancelled',
      () => {
        throw 'Compression cancelled';
      },
      [['compression_started', { preset: 'balanced' }]],
      [],
    ],
  ])('a job that %s sends its usage events and reports', async (_, answer, events, reports) => {
    bridge = installBridgeMock({ compress_pdf: answer });
    await withAnalytics();
    await compressStore.startCompression(settings);
    await settle();
    expect(sentEvents()).toEqual(events);
    expect(reportedContexts()).toEqual(reports);
  });

  it('an analysis reports its failure with the full path, and its success as file_selected', async () => {
    const answers = [
      () => sampleMeta({ pageCount: 7, imageCount: 2 }),
      () => {
        throw 'broken';
      },
    ];
    bridge = installBridgeMock({ probe_pdf: () => answers.shift()() });
    await withAnalytics();
    await probeStore.loadPdf('/docs/ok.pdf');
    await probeStore.loadPdf('/docs/broken.pdf');
    await settle();
    expect(sentEvents()).toEqual([['file_selected', { pageCount: 7, imageCount: 2 }]]);
    expect(reportedContexts()).toEqual([{ context: 'probePdf', path: '/docs/broken.pdf' }]);
  });

  it('a failed cancel request still leaves the compressing state', async () => {
    installBridgeMock({ compress_pdf: () => new Promise(() => {}) });
    compressStore.startCompression(settings);
    await settle();
    await compressStore.cancelCompression();
    expect(compressStore.isCompressing).toBe(false);
    expect(console.warn).toHaveBeenCalledWith('Cancel error:', expect.any(String));
  });
});

describe('dropStore', () => {
  let unlisten;
  beforeEach(async () => {
    bridge = installBridgeMock();
    unlisten = await dropStore.init();
  });
  afterEach(() => unlisten());
  const drop = (paths) => bridge.emit('zantrel://drag-drop', { type: 'drop', paths, position: { x: 1, y: 1 } });

  it('highlights while dragging and ends the highlight on leave or drop', () => {
    bridge.emit('zantrel://drag-drop', { type: 'over', position: { x: 1, y: 1 } });
    expect(dropStore.isDragging).toBe(true);
    bridge.emit('zantrel://drag-drop', { type: 'leave' });
    expect(dropStore.isDragging).toBe(false);
    bridge.emit('zantrel://drag-drop', { type: 'over', position: { x: 1, y: 1 } });
    drop(['/a.pdf']);
    expect(dropStore.isDragging).toBe(false);
  });

  it.each([
    [['/a/Report.PDF'], '/a/Report.PDF', [], null],
    [['/a/one.pdf', '/a/notes.txt'], '/a/one.pdf', [], null],
    [['/a/one.pdf', '/a/two.pdf'], null, ['/a/one.pdf', '/a/two.pdf'], null],
    [['/a/letter.docx'], null, [], 'Unsupported file type: .docx. Accepted: pdf'],
    [['/a/README'], null, [], 'Unsupported file type: .. Accepted: pdf'],
    [['/a.d/README'], null, [], 'Unsupported file type: .d/readme. Accepted: pdf'],
  ])('a drop of %j', (paths, file, files, error) => {
    drop(paths);
    expect(dropStore.droppedFile).toBe(file);
    expect(dropStore.droppedFiles).toEqual(files);
    expect(dropStore.error).toBe(error);
  });

  it('a rejected drop keeps a waiting file; consuming hands it over once', () => {
    drop(['/a/one.pdf']);
    drop(['/a/x.png']);
    expect(dropStore.droppedFile).toBe('/a/one.pdf');
    expect(dropStore.consumeDroppedFile()).toBe('/a/one.pdf');
    expect(dropStore.consumeDroppedFile()).toBeNull();
    drop(['/a/1.pdf', '/a/2.pdf']);
    expect(dropStore.consumeDroppedFiles()).toEqual(['/a/1.pdf', '/a/2.pdf']);
    expect(dropStore.droppedFiles).toEqual([]);
  });
});
