import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { deferred, freshSingleFileState, installStoreBridge, sampleMeta, settle } from '../../test/bridge-mock.js';
import { probeStore } from './probe.svelte.js';
import { dropStore } from './drop.svelte.js';
import RootView from './RootView.svelte';
import RootWithWelcome from '../../test/RootWithWelcome.svelte';

const DROP = 'zantrel://drag-drop';
const encryptedText =
  'Sorry, encrypted PDFs are not supported yet. Please remove the password using your PDF reader and try again.';

let bridge;
let stored;

function host(overrides = {}) {
  bridge = installStoreBridge(
    { onboardingCompleted: true, locale: 'en' },
    {
      probe_pdf: ({ path }) => sampleMeta({ filePath: path, fileName: path.split('/').pop() }),
      get_output_path: ({ inputPath }) => inputPath.replace('.pdf', '-compressed.pdf'),
      'plugin:dialog|save': ({ options }) => options.defaultPath,
      compress_pdf: ({ settings }) => ({ inputSize: 1000, outputSize: 400, outputPath: settings.outputPath }),
      cancel_compression: null,
      ...overrides,
    },
  );
  stored = bridge.stored;
}

const viewState = () => document.querySelector('[data-view-state]').dataset.viewState;
const drop = (...paths) => bridge.emit(DROP, { type: 'drop', paths, position: { x: 0, y: 0 } });

async function start(props = {}) {
  render(RootView, { props });
  await settle();
}

async function loadedWith(path = '/docs/report.pdf') {
  await start();
  drop(path);
  await settle();
  expect(viewState()).toBe('loaded');
}

beforeEach(() => freshSingleFileState(vi));
afterEach(() => {
  cleanup();
  delete window.webkit;
});

describe('RootView', () => {
  it('carries a dropped file through analysis, the save dialog and the job to its result', async () => {
    host();
    await loadedWith();
    expect(screen.getByText('report.pdf')).toBeTruthy();
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    expect(bridge.called('get_output_path')[0].args).toEqual({ inputPath: '/docs/report.pdf', suffix: 'compressed' });
    expect(bridge.called('plugin:dialog|save')[0].args.options).toEqual({
      title: 'Save compressed PDF',
      defaultPath: '/docs/report-compressed.pdf',
      filters: [{ name: 'PDF Files', extensions: ['pdf'] }],
    });
    expect(bridge.called('compress_pdf')[0].args.settings).toEqual({
      inputPath: '/docs/report.pdf',
      outputPath: '/docs/report-compressed.pdf',
      preset: 'balanced',
      ocr: false,
      dpi: 0,
      forceGrayscale: false,
      autoGrayscale: true,
    });
    expect(viewState()).toBe('done');
    expect(screen.getByText('60% smaller!')).toBeTruthy();
    await fireEvent.click(screen.getByText('Compress Another'));
    expect(viewState()).toBe('idle');
    expect(probeStore.pdfMeta).toBeNull();
  });

  it('stays in "loaded" with nothing sent when the save dialog is cancelled', async () => {
    host({ 'plugin:dialog|save': null });
    await loadedWith();
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    expect(viewState()).toBe('loaded');
    expect(bridge.called('compress_pdf')).toEqual([]);
  });

  it.each([
    ['Engine said ENCRYPTED_PDF', encryptedText],
    ['disk full', 'Compression failed: disk full'],
  ])('a job failing with "%s" shows %s', async (failure, message) => {
    host({
      compress_pdf: () => {
        throw failure;
      },
    });
    await loadedWith();
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    expect(viewState()).toBe('error');
    expect(screen.getByTestId('error-message').textContent).toBe(message);
    await fireEvent.click(screen.getByText('Try Again'));
    expect(viewState()).toBe('loaded');
  });

  it('a confirmed cancel returns to a fresh options panel at once, and the late "cancelled" reply shows nothing', async () => {
    const job = deferred();
    host({ compress_pdf: () => job.promise });
    await loadedWith();
    await fireEvent.click(screen.getByText('None'));
    expect(screen.getByTestId('compress-btn').textContent).toBe('Process PDF');
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    expect(viewState()).toBe('compressing');
    bridge.emit('compress-progress', { percent: 30, currentImage: 1, totalImages: 4 });
    await settle(1);
    expect(screen.getByText('1 / 4')).toBeTruthy();
    await fireEvent.click(screen.getByText('Cancel'));
    await fireEvent.click(screen.getByText('Confirm cancellation?'));
    expect(viewState()).toBe('loaded');
    expect(screen.getByTestId('compress-btn').textContent).toBe('Compress PDF');
    expect(screen.getByTestId('compress-btn').disabled).toBe(true); // the old job still runs
    job.reject('Compression cancelled');
    await settle();
    expect(viewState()).toBe('loaded');
    expect(bridge.called('cancel_compression')).toHaveLength(1);
    expect(screen.getByTestId('compress-btn').disabled).toBe(false);
  });

  it('a cancel that still ends with the output written (text recognition keeps its pages) shows that result', async () => {
    const job = deferred();
    host({ compress_pdf: () => job.promise });
    await loadedWith();
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    bridge.emit('compress-progress', { percent: 80, currentImage: 2, totalImages: 6 });
    await settle(1);
    await fireEvent.click(screen.getByText('Cancel'));
    await fireEvent.click(screen.getByText('Confirm cancellation?'));
    expect(viewState()).toBe('loaded');
    job.resolve({ inputSize: 1000, outputSize: 400, outputPath: '/docs/report-compressed.pdf' });
    await settle();
    expect(viewState()).toBe('done');
    expect(screen.getByText('60% smaller!')).toBeTruthy();
    expect(screen.getByText('report-compressed.pdf')).toBeTruthy();
  });

  it('an encrypted file disables the Compress button with the reason as its title', async () => {
    host({ probe_pdf: () => sampleMeta({ isEncrypted: true }) });
    await loadedWith();
    const button = screen.getByTestId('compress-btn');
    expect(button.disabled).toBe(true);
    expect(button.title).toBe(encryptedText);
  });

  it('shows an analysis failure and goes back to "idle", where a file dropped meanwhile opens', async () => {
    const probes = [
      () => {
        throw 'broken xref';
      },
      (args) => sampleMeta({ filePath: args.path, fileName: 'later.pdf' }),
    ];
    host({ probe_pdf: (args) => probes.shift()(args) });
    await start();
    drop('/docs/broken.pdf');
    await settle();
    expect(viewState()).toBe('error');
    expect(screen.getByTestId('error-message').textContent).toBe('Failed to load PDF: broken xref');
    drop('/docs/later.pdf');
    await settle();
    expect(bridge.called('probe_pdf')).toHaveLength(1);
    await fireEvent.click(screen.getByText('Try Again'));
    await settle();
    expect(viewState()).toBe('loaded');
    expect(screen.getByText('later.pdf')).toBeTruthy();
  });

  it('holds a drop made in "loaded" and discards it on reset; a rejected drop is reported and cleared', async () => {
    const toastError = vi.fn();
    host();
    render(RootView, { props: { services: { toastError } } });
    await settle();
    drop('/docs/a.pdf');
    await settle();
    drop('/docs/b.pdf');
    await settle();
    expect(bridge.called('probe_pdf')).toHaveLength(1);
    expect(dropStore.droppedFile).toBe('/docs/b.pdf');
    drop('/docs/notes.docx');
    await settle();
    expect(toastError).toHaveBeenCalledWith('Unsupported file type: .docx. Accepted: pdf');
    expect(dropStore.droppedFile).toBeNull();
    expect(dropStore.error).toBeNull();
  });

  it('draws no screen before the stored settings apply, then the right one in the language found, and says it is ready', async () => {
    const load = deferred();
    host({ 'plugin:store|load': () => load.promise });
    stored.clear(); // a first start
    vi.spyOn(navigator, 'language', 'get').mockReturnValue('de-DE');
    render(RootWithWelcome, { props: { onWelcome: () => {} } });
    await settle();
    expect(document.querySelector('[data-view-state]')).toBeNull();
    expect(screen.queryByTestId('welcome')).toBeNull();
    expect(bridge.called('plugin:event|emit')).toEqual([]);
    load.resolve(1);
    await settle();
    expect(screen.getByTestId('welcome')).toBeTruthy();
    expect(screen.getByText('Lege deine PDF hier ab')).toBeTruthy();
    // Once that screen has been drawn, a frame later.
    await vi.waitFor(() =>
      expect(bridge.called('plugin:event|emit').map(({ args }) => args.event)).toEqual(['zantrel://page-ready']),
    );
  });

  it('ignores the menu events while the welcome dialog shows and answers them after onboarding', async () => {
    host({ 'plugin:dialog|open': '/docs/menu.pdf' });
    stored.set('onboardingCompleted', false);
    let complete;
    render(RootWithWelcome, { props: { onWelcome: (onComplete) => void (complete = onComplete) } });
    await settle();
    expect(screen.getByTestId('welcome')).toBeTruthy();
    bridge.emit('open-file', null);
    await settle();
    expect(bridge.called('plugin:dialog|open')).toEqual([]);
    await complete(false, false);
    await settle();
    expect(stored.get('onboardingCompleted')).toBe(true);
    bridge.emit('open-file', null);
    await settle();
    expect(bridge.called('plugin:dialog|open')[0].args.options.title).toBe('Select a PDF file');
    expect(screen.queryByTestId('welcome')).toBeNull();
    expect(viewState()).toBe('loaded');
  });
});

describe('RootView on its state machine', () => {
  const openFromMenu = async (answer) => {
    bridge.handlers['plugin:dialog|open'] = answer;
    bridge.emit('open-file', null);
    await settle();
  };

  async function reach(state) {
    const job = deferred();
    const failing = state === 'error';
    host({
      compress_pdf: () =>
        failing
          ? Promise.reject('disk full')
          : state === 'done'
            ? { inputSize: 10, outputSize: 5, outputPath: '/o.pdf' }
            : job.promise,
    });
    await loadedWith('/docs/first.pdf');
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    expect(viewState()).toBe(state);
    return job;
  }

  it.each([
    // A file opened over a result or an error is shown, not thrown away or hidden by the generic message.
    ['done', 'loaded', 'second.pdf'],
    ['error', 'loaded', 'second.pdf'],
  ])('a file opened from the menu in "%s" leads to "%s" with %s', async (state, next, shown) => {
    await reach(state);
    await openFromMenu('/docs/second.pdf');
    expect(viewState()).toBe(next);
    expect(screen.getByText(shown)).toBeTruthy();
    expect(screen.queryByTestId('error-message')).toBeNull();
  });

  it('offers no file while a job runs, so the job still ends in its own result', async () => {
    const job = await reach('compressing');
    await openFromMenu('/docs/second.pdf');
    expect(bridge.called('plugin:dialog|open')).toEqual([]);
    expect(bridge.called('probe_pdf')).toHaveLength(1);
    job.resolve({ inputSize: 1000, outputSize: 400, outputPath: '/o.pdf' });
    await settle();
    expect(viewState()).toBe('done');
  });

  it.each([
    [
      'get_output_path',
      {
        get_output_path: () => {
          throw 'Could not extract file stem from input path';
        },
      },
    ],
    [
      'the save dialog',
      {
        'plugin:dialog|save': () => {
          throw 'no display';
        },
      },
    ],
  ])('a failure of %s is shown as a toast and leaves the file loaded', async (_, failing) => {
    const toastError = vi.fn();
    host(failing);
    render(RootView, { props: { services: { toastError } } });
    await settle();
    drop('/docs/report.pdf');
    await settle();
    await fireEvent.click(screen.getByTestId('compress-btn'));
    await settle();
    expect(viewState()).toBe('loaded');
    expect(toastError).toHaveBeenCalledTimes(1);
    expect(toastError.mock.calls[0][0]).toMatch(/^Could not choose where to save: (Could not extract|no display)/);
    expect(bridge.called('compress_pdf')).toEqual([]);
  });

  it('a file dropped while the welcome dialog shows opens once onboarding is complete', async () => {
    host();
    stored.set('onboardingCompleted', false);
    let complete;
    render(RootWithWelcome, { props: { onWelcome: (onComplete) => void (complete = onComplete) } });
    await settle();
    drop('/docs/early.pdf');
    await settle();
    expect(viewState()).toBe('idle');
    expect(bridge.called('probe_pdf')).toEqual([]);
    await complete(false, false);
    await settle();
    expect(viewState()).toBe('loaded');
    expect(screen.getByText('early.pdf')).toBeTruthy();
  });

  it('sends app_started once when Get Started is clicked twice', async () => {
    host();
    stored.set('onboardingCompleted', false);
    let complete;
    render(RootWithWelcome, { props: { onWelcome: (onComplete) => void (complete = onComplete) } });
    await settle();
    await Promise.all([complete(true, false), complete(true, false)]);
    await settle();
    const started = bridge.called('plugin:aptabase|track_event').filter(({ args }) => args.name === 'app_started');
    expect(started).toHaveLength(1);
  });

  it('a pick of several files lists them; a file opened from the menu then leaves batch mode', async () => {
    host({ 'plugin:dialog|open': ['/docs/a.pdf', '/docs/b.pdf'] });
    await start();
    await fireEvent.click(screen.getByTestId('drop-zone'));
    await settle();
    expect(viewState()).toBe('bulk-loaded');
    expect(screen.getAllByText('2 files selected')).toHaveLength(2);
    await openFromMenu('/docs/single.pdf');
    expect(viewState()).toBe('loaded');
    expect(screen.getByText('single.pdf')).toBeTruthy();
  });

  it('a pick whose files all fail analysis changes nothing', async () => {
    host({
      'plugin:dialog|open': ['/docs/a.pdf', '/docs/b.pdf'],
      probe_pdf: () => {
        throw 'broken';
      },
    });
    await start();
    await fireEvent.click(screen.getByTestId('drop-zone'));
    await settle();
    expect(viewState()).toBe('idle');
    expect(screen.getByTestId('drop-zone')).toBeTruthy();
  });
});
