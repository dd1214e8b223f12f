import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { installBridgeMock, sampleMeta, settle } from '../../test/bridge-mock.js';
import ProgressView from './ProgressView.svelte';
import ResultView from './ResultView.svelte';
import CompressOptions from './CompressOptions.svelte';
import PdfInfoCard from './PdfInfoCard.svelte';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.webkit;
});

describe('ProgressView', () => {
  beforeEach(() => vi.useFakeTimers());

  it('needs two clicks within 5 seconds to cancel', async () => {
    const onCancel = vi.fn();
    render(ProgressView, { props: { progress: null, onCancel } });
    const button = () => screen.getByRole('button');
    await fireEvent.click(button());
    expect(button().textContent).toContain('Confirm cancellation?');
    vi.advanceTimersByTime(5000);
    await settle(0);
    expect(button().textContent).toContain('Cancel');
    await fireEvent.click(button());
    expect(onCancel).not.toHaveBeenCalled();
    await fireEvent.click(button());
    expect(onCancel).toHaveBeenCalledOnce();
    expect(button().textContent).not.toContain('Confirm');
  });

  it.each([
    [{ percent: 150, currentImage: 3, totalImages: 7 }, '100%', '100%', '3 / 7'],
    [{ percent: -5 }, '0%', '0%', '-- / --'],
    [{ percent: 41.6, currentImage: 0, totalImages: 2 }, '42%', '41.6%', '0 / 2'],
    [null, '0%', '0%', '-- / --'],
  ])('clamps progress %j', (progress, text, width, images) => {
    render(ProgressView, { props: { progress, onCancel: () => {} } });
    expect(screen.getByTestId('progress-percent').textContent).toBe(text);
    expect(screen.getByTestId('images').textContent).toBe(images);
    expect(screen.getByTestId('progress-fill').style.width).toBe(width);
  });

  it.each([
    [false, { percent: 85, currentImage: 3, totalImages: 6 }, 'Images'],
    [true, { percent: 35, currentImage: 2, totalImages: 4 }, 'Images'],
    [true, { percent: 70, currentImage: 4, totalImages: 4 }, 'Images'],
    [true, { percent: 70, currentImage: 0, totalImages: 6 }, 'Pages'],
    [true, { percent: 85, currentImage: 3, totalImages: 6 }, 'Pages'],
  ])('with OCR %s counts the recognized pages from their stage on: %j', (ocrEnabled, progress, label) => {
    render(ProgressView, { props: { progress, ocrEnabled, onCancel: () => {} } });
    expect(screen.getByTestId('count-label').textContent.trim()).toBe(label);
    expect(screen.getByTestId('images').textContent).toBe(`${progress.currentImage} / ${progress.totalImages}`);
  });

  it('runs the clock past an hour and restarts it on a percent below 1', async () => {
    const view = render(ProgressView, { props: { progress: { percent: 5 }, onCancel: () => {} } });
    vi.advanceTimersByTime((61 * 60 + 5) * 1000);
    await settle(0);
    expect(screen.getByTestId('elapsed').textContent).toBe('61:05');
    await view.rerender({ progress: { percent: 0 } });
    vi.advanceTimersByTime(2000);
    await settle(0);
    expect(screen.getByTestId('elapsed').textContent).toBe('0:02');
  });
});

describe('ResultView', () => {
  const base = { outputPath: '/home/me/out/report-compressed.pdf', imagesConvertedToGrayscale: 0 };
  it.each([
    [1000, 1000, 'Compressed!', '0% smaller!'],
    [1000, 400, 'Compressed!', '60% smaller!'],
    [1000, 1004, "Couldn't compress", '0% larger — compression made it bigger'],
    [0, 50, "Couldn't compress", '0% larger — compression made it bigger'],
  ])('%d to %d bytes reads %s / %s', (inputSize, outputSize, header, line) => {
    render(ResultView, { props: { result: { ...base, inputSize, outputSize }, onReset: () => {} } });
    expect(screen.getByText(header)).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it.each([
    [{ preset: 'ultra', dpi: 0, ocr: false, forceGrayscale: false }, 2, 'Ultra · 2 auto-grayscale'],
    [{ preset: 'ultra', dpi: 200, ocr: true, forceGrayscale: true }, 2, 'Ultra · 200 DPI · OCR · Convert to grayscale'],
    [{ preset: 'balanced', dpi: 300, ocr: false, forceGrayscale: false }, 0, 'Balanced'],
    [{ preset: 'mystery', dpi: 0, ocr: false, forceGrayscale: false }, 0, 'mystery'],
  ])('lists the settings used %j', (usedSettings, gray, text) => {
    const result = { ...base, inputSize: 10, outputSize: 5, imagesConvertedToGrayscale: gray };
    render(ResultView, { props: { result, usedSettings, onReset: () => {} } });
    expect(screen.getByTestId('settings-used').textContent).toBe(text);
  });

  it('opens the file and its folder', async () => {
    const bridge = installBridgeMock({ 'plugin:opener|open_path': null });
    render(ResultView, { props: { result: { ...base, inputSize: 10, outputSize: 5 }, onReset: () => {} } });
    await fireEvent.click(screen.getByText('Open File'));
    await fireEvent.click(screen.getByText('Open Folder'));
    await settle();
    expect(bridge.called('plugin:opener|open_path').map((c) => c.args.path)).toEqual([
      '/home/me/out/report-compressed.pdf',
      '/home/me/out',
    ]);
  });
});

describe('CompressOptions', () => {
  it('gives out greyscale and DPI only for the presets that use them, keeping the choices', async () => {
    installBridgeMock();
    const onchange = vi.fn();
    const { component } = render(CompressOptions, { props: { meta: sampleMeta(), onchange } });
    expect(component.getPreset()).toBe('balanced');
    await fireEvent.click(screen.getByText('Maximum'));
    await fireEvent.click(screen.getByText('Convert to grayscale'));
    expect(component.getForceGrayscale()).toBe(true);
    await fireEvent.click(screen.getByText('Quality'));
    expect(screen.queryByText('Convert to grayscale')).toBeNull();
    expect(component.getForceGrayscale()).toBe(false);
    await fireEvent.click(screen.getByText('Ultra'));
    expect(component.getForceGrayscale()).toBe(true);
    await fireEvent.click(screen.getByText('300'));
    expect(component.getDpi()).toBe(300);
    await fireEvent.click(screen.getByText('Balanced'));
    expect(component.getDpi()).toBe(0);
    await fireEvent.click(screen.getByText('Ultra'));
    expect(screen.getByText('300 DPI')).toBeTruthy();
    expect(onchange.mock.calls.map((c) => c[0])).toEqual(['maximum', 'quality', 'ultra', 'balanced', 'ultra']);
  });

  it.each([
    [sampleMeta({ pageCount: 10, textPageCount: 3 }), '7 pages need text recognition'],
    [sampleMeta({ pageCount: 4, textPageCount: 4 }), 'All pages already have text — OCR not needed'],
    [sampleMeta({ pageCount: 0, textPageCount: 0 }), 'Add searchable text layer to scanned pages'],
  ])('hints OCR for %j', (meta, hint) => {
    render(CompressOptions, { props: { meta } });
    expect(screen.getByText(hint)).toBeTruthy();
  });
});

describe('PdfInfoCard', () => {
  it.each([
    [10, 3, 'OCR 3/10', '3 of 10 pages have searchable text'],
    [5, 5, 'OCR ✓', 'All pages have searchable text (OCR)'],
    [0, 0, 'OCR ✗', 'No searchable text — scanned document'],
  ])('%d pages with %d of text show %s', (pageCount, textPageCount, badge, hint) => {
    render(PdfInfoCard, { props: { meta: sampleMeta({ pageCount, textPageCount }), onFileSelected: () => {} } });
    const shown = screen.getByTestId('ocr-badge');
    expect(shown.textContent).toBe(badge);
    expect(shown.parentElement.querySelector('[role=tooltip]').textContent).toBe(hint);
  });

  it('shortens a long name to 35 units and keeps the whole one as hover title', () => {
    const fileName = `${'q'.repeat(40)}.pdf`;
    render(PdfInfoCard, { props: { meta: sampleMeta({ fileName, isEncrypted: true }), onFileSelected: () => {} } });
    const button = screen.getByTitle(fileName);
    expect(button.textContent.trim()).toHaveLength(35);
    expect(screen.getByLabelText('Encrypted')).toBeTruthy();
  });
});
