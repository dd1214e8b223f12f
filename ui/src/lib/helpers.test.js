import { describe, expect, it } from 'vitest';
import { ACCEPTED_TYPES_CAPTION, fileExtension, fileStem } from './files.js';
import { formatFileSize, percentLarger, percentSaved, truncateMiddle } from './format.js';

describe('path functions', () => {
  it.each([
    ['/a/report.PDF', 'pdf'],
    ['/a/noext', ''],
    ['/a.b/noext', 'b/noext'],
    ['.hidden', ''],
    ['/a/b.tar.gz', 'gz'],
  ])('fileExtension(%s) is %s', (path, ext) => expect(fileExtension(path)).toBe(ext));

  it.each([
    ['C:\\docs\\scan.pdf', 'scan'],
    ['/a/b/archive.tar.gz', 'archive.tar'],
    ['/a/.hidden', '.hidden'],
    ['/a/dir/', ''],
    ['plain', 'plain'],
  ])('fileStem(%s) is %s', (path, stem) => expect(fileStem(path)).toBe(stem));

  it('captions the accepted types', () => expect(ACCEPTED_TYPES_CAPTION).toBe('PDF'));
});

describe('formatFileSize', () => {
  it.each([
    [0, '0 B'],
    [512, '512.0 B'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [5 * 1024 ** 3, '5.0 GB'],
    [2048 * 1024 ** 3, '2048.0 GB'],
  ])('%d bytes read %s', (bytes, text) => expect(formatFileSize(bytes)).toBe(text));
});

describe('truncateMiddle', () => {
  const long = 'a-very-long-file-name-for-the-quarterly-report.pdf';
  it.each([
    ['short.pdf', 30, 'short.pdf'],
    ['x'.repeat(35), 35, 'x'.repeat(35)],
    ['abcdefghijklmnopqrstuvwxyz.pdf', 12, 'abcd…xyz.pdf'],
    [long, 35, `${long.slice(0, 15)}…${long.slice(-19, -4)}.pdf`],
    // fewer than 4 units left beside the extension: cut at the end
    ['name.verylongextension', 10, 'name.very…'],
    ['.dotfile-with-a-long-name', 10, '.dotf…name'], // a leading dot is no extension
  ])('%s within %d reads %s', (name, max, expected) => {
    expect(truncateMiddle(name, max)).toBe(expected);
    expect(expected.length).toBe(Math.min(name.length, max));
  });

  it('uses 30 units by default', () => expect(truncateMiddle('y'.repeat(40))).toHaveLength(30));
});

describe('percentSaved and percentLarger', () => {
  it.each([
    [0, 100, 0, 0],
    [100, 100, 0, 0],
    [1000, 250, 75, -75],
    [200, 199, 1, 0], // 0.5 rounds up
    [1000, 1004, 0, 0], // 0.4 % larger reads 0
    [100, 150, -50, 50],
    [200, 201, 0, 1], // -0.5 rounds towards +infinity, to 0
  ])('%d bytes to %d: saved %d, larger %d', (input, output, saved, larger) => {
    expect(percentSaved(input, output)).toBe(saved);
    expect(percentLarger(input, output)).toBe(larger);
  });
});
