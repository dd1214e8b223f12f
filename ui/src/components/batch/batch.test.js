import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { deferred, freshSingleFileState, installBridgeMock, sampleMeta, settle } from '../../test/bridge-mock.js';
import { bulkStore } from './batch.svelte.js';
import { settingsStore } from '../../lib/stores/settings.svelte.js';
import { fileStem } from '../../lib/files.js';
import { SUPPORTED_LOCALES, translator, t } from '../../lib/i18n/translator.svelte.js';
import { toastStore } from '../../lib/stores/toast.svelte.js';
import BulkOptions from './BulkOptions.svelte';
import BulkProgressView from './BulkProgressView.svelte';
import BulkResultView from './BulkResultView.svelte';
import RootView from '../screens/RootView.svelte';

let bridge;
let jobs;

function host(overrides = {}) {
  jobs = {};
  bridge = installBridgeMock({
    probe_pdf: ({ path }) => sampleMeta({ filePath: path, pageCount: 12, imageCount: 3, fileSize: 1536 }),
    get_free_output_path: ({ folder, inputPath }) => `${folder}/${fileStem(inputPath)}-compressed.pdf`,
    compress_pdf: async ({ settings }) => ({
      outputPath: settings.outputPath,
      ...(await (jobs[settings.inputPath]?.promise ?? { inputSize: 1000, outputSize: 500 })),
    }),
    cancel_compression: null,
    'plugin:opener|open_path': null,
    ...overrides,
  });
}

const rows = (testId) => within(screen.getByTestId(testId)).getAllByRole('listitem');
const rowTexts = (testId) => rows(testId).map((row) => row.textContent.replace(/\s+/g, ' ').trim());

beforeEach(async () => {
  await freshSingleFileState(vi);
  bulkStore.reset();
  await settingsStore.update({ ocrEnabled: true, autoGrayscaleEnabled: false });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.webkit;
});

describe('BulkOptions', () => {
  it('asks for the folder first; a cancelled folder dialog starts nothing', async () => {
    host({ 'plugin:dialog|open': null });
    await bulkStore.addFiles(['/a.pdf', '/b.pdf']);
    const onStart = vi.fn();
    render(BulkOptions, { props: { onStart, onReset: () => {} } });
    expect(screen.getByTestId('output-folder').textContent).toContain('Choose folder');
    await fireEvent.click(screen.getByTestId('compress-all'));
    await settle();
    expect(bridge.called('plugin:dialog|open')[0].args.options).toEqual({
      directory: true,
      title: 'Choose output folder',
    });
    expect(onStart).not.toHaveBeenCalled();
  });

  it.each([
    // preset clicks, DPI chip, grayscale flip -> the options handed to the run
    [[], null, false, { preset: 'balanced', dpi: 0, forceGrayscale: false }],
    [['Ultra'], '300', true, { preset: 'ultra', dpi: 300, forceGrayscale: true }],
    [['Maximum'], null, true, { preset: 'maximum', dpi: 0, forceGrayscale: true }],
    [['Maximum', 'Quality'], null, true, { preset: 'quality', dpi: 0, forceGrayscale: false }],
    [['None'], null, false, { preset: 'none', dpi: 0, forceGrayscale: false }],
  ])('presets %j with DPI %s and greyscale %s start with %j', async (presets, dpiChip, flip, expected) => {
    host({ 'plugin:dialog|open': '/home/me/out' });
    await bulkStore.addFiles(['/a.pdf']);
    const onStart = vi.fn();
    render(BulkOptions, { props: { onStart, onReset: () => {} } });
    for (const name of presets) {
      if (flip && name === 'Quality') await fireEvent.click(screen.getByRole('switch'));
      await fireEvent.click(screen.getByRole('button', { name }));
    }
    if (dpiChip) await fireEvent.click(screen.getByRole('button', { name: dpiChip }));
    if (flip && screen.queryByRole('switch')) await fireEvent.click(screen.getByRole('switch'));
    // The setting as it is at the click, not when the view appeared.
    await settingsStore.update({ autoGrayscaleEnabled: true });
    await fireEvent.click(screen.getByTestId('compress-all'));
    await settle();
    expect(screen.getByTestId('output-folder').textContent).toContain('out');
    expect(onStart).toHaveBeenCalledWith({ ...expected, ocr: true, autoGrayscale: true });
    expect(screen.getByTestId('compress-all').textContent).toContain('Compress All');
  });

  it('keeps Compress All disabled with no files or while an earlier run ends', async () => {
    host();
    const view = render(BulkOptions, { props: { onStart: () => {}, onReset: () => {}, busy: false } });
    expect(screen.getByTestId('compress-all').disabled).toBe(true);
    await bulkStore.addFiles(['/a.pdf']);
    await settle(1);
    expect(screen.getByTestId('compress-all').disabled).toBe(false);
    await view.rerender({ busy: true });
    expect(screen.getByTestId('compress-all').disabled).toBe(true);
  });
});

describe('BulkFileList', () => {
  it('shows each file, removes one by two clicks on the same button and empties the list on Remove All', async () => {
    const probing = deferred();
    host({
      probe_pdf: ({ path }) =>
        path === '/slow.pdf' ? probing.promise : sampleMeta({ pageCount: 12, imageCount: 3, fileSize: 1536 }),
    });
    const onReset = vi.fn();
    render(BulkOptions, { props: { onStart: () => {}, onReset } });
    bulkStore.addFiles(['/docs/a.pdf', '/docs/b.pdf', '/slow.pdf']);
    await settle();
    expect(rowTexts('batch-file-list')).toEqual([
      'a.pdf 12 pages · 3 images · 1.5 KB',
      'b.pdf 12 pages · 3 images · 1.5 KB',
      'slow.pdf Analyzing...',
    ]);
    expect(screen.getAllByText('3 files selected')).toHaveLength(2);

    const removeButtons = () => screen.getAllByRole('button', { name: 'Remove' });
    await fireEvent.click(removeButtons()[0]);
    expect(removeButtons()[0].dataset.armed).toBe('true');
    await fireEvent.click(removeButtons()[1]); // arms the other one instead
    expect(removeButtons().map((button) => button.dataset.armed)).toEqual(['false', 'true', 'false']);
    await fireEvent.click(removeButtons()[1]);
    expect(bulkStore.files.map((file) => file.fileName)).toEqual(['a.pdf', 'slow.pdf']);
    expect(removeButtons().map((button) => button.dataset.armed)).toEqual(['false', 'false']);

    await fireEvent.click(screen.getByText('Remove All'));
    expect(bulkStore.totalFiles).toBe(0);
    expect(onReset).toHaveBeenCalledOnce();
  });

  it('Add More adds the chosen files to the list', async () => {
    host({ 'plugin:dialog|open': ['/docs/a.pdf', '/docs/c.pdf'] });
    await bulkStore.addFiles(['/docs/a.pdf']);
    render(BulkOptions, { props: { onStart: () => {}, onReset: () => {} } });
    await fireEvent.click(screen.getByText('Add More'));
    await settle();
    expect(bridge.called('plugin:dialog|open')[0].args.options).toEqual({
      multiple: true,
      title: 'Select PDF files',
      filters: [{ name: 'PDF Files', extensions: ['pdf'] }],
    });
    expect(bulkStore.files.map((file) => file.fileName)).toEqual(['a.pdf', 'c.pdf']);
  });

  it('removing the last file leaves an empty list with Compress All disabled', async () => {
    host();
    await bulkStore.addFiles(['/docs/a.pdf']);
    render(BulkOptions, { props: { onStart: () => {}, onReset: () => {} } });
    const remove = screen.getByRole('button', { name: 'Remove' });
    await fireEvent.click(remove);
    await fireEvent.click(remove);
    expect(screen.getAllByText('0 files selected')).toHaveLength(2);
    expect(screen.getByTestId('compress-all').disabled).toBe(true);
  });
});

describe('BulkProgressView', () => {
  it('counts from the first unfinished file and shows each row its state', async () => {
    const second = deferred();
    host();
    await bulkStore.addFiles(['/a.pdf', '/b.pdf', '/c.pdf']);
    jobs['/a.pdf'] = { promise: Promise.reject('broken xref') };
    jobs['/b.pdf'] = second;
    bulkStore.setOutputFolder('/out');
    render(BulkProgressView, { props: { onCancel: () => {} } });
    const running = bulkStore.startAll({
      preset: 'balanced',
      ocr: false,
      dpi: 0,
      forceGrayscale: false,
      autoGrayscale: true,
    });
    await settle();
    bridge.emit('compress-progress', { percent: 42 });
    await settle(1);
    expect(screen.getByTestId('batch-heading').textContent.trim()).toBe('Compressing 1 of 3...');
    expect(rowTexts('batch-progress-list')).toEqual(['a.pdf broken xref', 'b.pdf 42%', 'c.pdf Waiting...']);
    second.resolve({ inputSize: 2048, outputSize: 1024 });
    await running;
    await settle(1);
    expect(rowTexts('batch-progress-list')[1]).toBe('b.pdf 2.0 KB → 1.0 KB');
  });

  it('cancels only after a second click within five seconds', async () => {
    vi.useFakeTimers();
    const onCancel = vi.fn();
    render(BulkProgressView, { props: { onCancel } });
    const button = () => screen.getByRole('button');
    await fireEvent.click(button());
    expect(button().textContent).toBe('Confirm cancellation?');
    vi.advanceTimersByTime(5000);
    await settle(0);
    expect(button().textContent).toBe('Cancel All');
    await fireEvent.click(button());
    await fireEvent.click(button());
    expect(onCancel).toHaveBeenCalledOnce();
  });
});

describe('BulkResultView', () => {
  async function ended(outcomes) {
    host();
    const paths = Object.keys(outcomes);
    await bulkStore.addFiles(paths);
    for (const path of paths) jobs[path] = { promise: Promise.resolve().then(outcomes[path]) };
    bulkStore.setOutputFolder('/home/me/out');
    await bulkStore.startAll({ preset: 'balanced', ocr: false, dpi: 0, forceGrayscale: false, autoGrayscale: true });
  }

  it('sums the run and shows growth in amber, equal size as -0% and failures with their text', async () => {
    await ended({
      '/small.pdf': () => ({ inputSize: 4000, outputSize: 1000 }),
      '/grew.pdf': () => ({ inputSize: 1000, outputSize: 1234 }),
      '/same.pdf': () => ({ inputSize: 1000, outputSize: 1000 }),
      '/bad.pdf': () => {
        throw 'ENCRYPTED_PDF';
      },
    });
    const onReset = vi.fn();
    render(BulkResultView, { props: { onReset } });
    expect(screen.getByTestId('batch-heading').textContent).toBe('Compressed!');
    expect(screen.getByTestId('batch-summary').textContent.replace(/\s+/g, ' ').trim()).toBe(
      '3 files compressed · 1 failed Saved 2.7 KB total · 46% smaller overall',
    );
    expect(rowTexts('batch-result-list')).toEqual([
      'small.pdf 3.9 KB → 1000.0 B -75%',
      'grew.pdf 1000.0 B → 1.2 KB +23%',
      'same.pdf 1000.0 B → 1000.0 B -0%',
      'bad.pdf Sorry, encrypted PDFs are not supported yet. Please remove the password using your PDF reader and try again.',
    ]);
    expect(screen.getByText('+23%').className).toContain('amber');
    expect(screen.getByText('-0%').className).toContain('green');
    await fireEvent.click(screen.getByText('Open Folder'));
    expect(bridge.called('plugin:opener|open_path')[0].args).toEqual({ path: '/home/me/out' });
    await fireEvent.click(screen.getByText('Compress More'));
    expect(onReset).toHaveBeenCalledOnce();
  });

  it('says so when no file was compressed, without a savings line', async () => {
    await ended({
      '/bad.pdf': () => {
        throw 'broken';
      },
    });
    render(BulkResultView, { props: { onReset: () => {} } });
    expect(screen.getByTestId('batch-heading').textContent).toBe('No files were compressed');
    expect(screen.getByTestId('batch-summary').textContent.replace(/\s+/g, ' ').trim()).toBe(
      '0 files compressed · 1 failed',
    );
  });
});

describe('the batch speaks the language of the page', () => {
  afterEach(() => {
    translator.locale = 'en';
    toastStore.clear();
  });

  it.each(SUPPORTED_LOCALES)('%s: a cancelled run tells the fate of each file in words', async (locale) => {
    translator.locale = locale;
    host({
      get_free_output_path: ({ folder, inputPath }) =>
        `${folder}/${fileStem(inputPath)}-compressed${inputPath === '/a.pdf' ? '-2' : ''}.pdf`,
    });
    await bulkStore.addFiles(['/a.pdf', '/locked.pdf', '/b.pdf', '/c.pdf']);
    jobs['/locked.pdf'] = { promise: Promise.reject('ENCRYPTED_PDF') };
    jobs['/b.pdf'] = {
      get promise() {
        bulkStore.cancelAll();
        return Promise.reject('Compression cancelled');
      },
    };
    bulkStore.setOutputFolder('/out');
    await bulkStore.startAll({ preset: 'balanced', ocr: false, dpi: 0, forceGrayscale: false, autoGrayscale: true });
    render(BulkResultView, { props: { onReset: () => {} } });

    const heading = screen.getByTestId('batch-heading').textContent;
    expect(heading).toBe(t('bulk.cancelledHeading'));
    expect(heading).not.toBe(t('result.compressed'));
    const [saved, locked, stopped, unreached] = rowTexts('batch-result-list');
    expect(saved).toContain(t('bulk.savedAs', { name: 'a-compressed-2.pdf' }));
    expect(locked).toContain(t('app.encryptedNotSupported'));
    expect(stopped).toContain(t('bulk.cancelled'));
    expect(unreached).toContain(t('bulk.notReached'));
    const all = rowTexts('batch-result-list').join(' ');
    expect(all).not.toContain('ENCRYPTED_PDF');
    if (locale !== 'en') expect(all).not.toContain('Cancelled');
  });

  it.each([
    [
      'a password-protected file',
      'Failed to open PDF: invalid password',
      '"locked.pdf" is password-protected and was not added.',
    ],
    [
      'a damaged file',
      'Failed to open PDF: file is damaged',
      '"locked.pdf" could not be read and was not added: Failed to open PDF: file is damaged',
    ],
  ])('%s that the list refuses is named in a message', async (_, reason, shown) => {
    host({
      probe_pdf: ({ path }) => {
        if (path === '/locked.pdf') throw reason;
        return sampleMeta({ filePath: path });
      },
    });
    await bulkStore.addFiles(['/a.pdf', '/locked.pdf']);
    expect(bulkStore.files.map((file) => file.fileName)).toEqual(['a.pdf']);
    expect(toastStore.toasts.map((toast) => [toast.type, toast.message])).toEqual([['error', shown]]);
  });
});

describe('batch mode in the root view', () => {
  const viewState = () => document.querySelector('[data-view-state]').dataset.viewState;

  it('Cancel All lists the files again at once, holds Compress All until the run has ended, then shows the results', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
    const second = deferred();
    host({
      'plugin:store|load': 1,
      'plugin:store|get': ({ key }) => (key === 'onboardingCompleted' ? [true, true] : [null, false]),
      'plugin:store|set': null,
      'plugin:dialog|open': (args) => (args.options.directory ? '/out' : ['/a.pdf', '/b.pdf', '/c.pdf']),
    });
    render(RootView);
    await settle();
    await fireEvent.click(screen.getByTestId('drop-zone'));
    await settle();
    expect(viewState()).toBe('bulk-loaded');
    jobs['/b.pdf'] = second;
    await fireEvent.click(screen.getByTestId('compress-all'));
    await settle();
    expect(viewState()).toBe('bulk-compressing');
    expect(screen.queryByTitle('Start over')).toBeNull();
    await fireEvent.click(screen.getByText('Cancel All'));
    await fireEvent.click(screen.getByText('Confirm cancellation?'));
    expect(viewState()).toBe('bulk-loaded');
    expect(screen.getByTestId('compress-all').disabled).toBe(true);
    second.reject('Compression cancelled');
    await settle();
    expect(viewState()).toBe('bulk-done');
    expect(rowTexts('batch-result-list').map((text) => text.split(' ')[0])).toEqual(['a.pdf', 'b.pdf', 'c.pdf']);
    expect(screen.getByText('Cancelled')).toBeTruthy();
    await fireEvent.click(screen.getByText('Compress More'));
    expect(viewState()).toBe('idle');
    expect(bulkStore.totalFiles).toBe(0);
  });
});
