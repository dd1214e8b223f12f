import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  LOCALE_NAMES,
  SUPPORTED_LOCALES,
  TRANSLATIONS,
  detectLocale,
  interpolate,
  t,
  translator,
} from './translator.svelte.js';

afterEach(() => {
  translator.locale = 'en';
});

const placeholders = (text) => (text.match(/\{\{\w+\}\}/g) ?? []).sort();

describe('translation table', () => {
  const english = TRANSLATIONS.en;
  const englishKeys = Object.entries(english).flatMap(([section, names]) =>
    Object.keys(names).map((name) => `${section}.${name}`),
  );

  it('names every supported language and nothing else', () => {
    expect(Object.keys(TRANSLATIONS).sort()).toEqual([...SUPPORTED_LOCALES].sort());
    expect(Object.keys(LOCALE_NAMES).sort()).toEqual([...SUPPORTED_LOCALES].sort());
  });

  it.each(SUPPORTED_LOCALES.filter((code) => code !== 'en'))(
    '%s has every English key, no other key, and the same placeholders',
    (code) => {
      const table = TRANSLATIONS[code];
      const keys = Object.entries(table).flatMap(([section, names]) =>
        Object.keys(names).map((name) => `${section}.${name}`),
      );
      expect(keys.sort()).toEqual([...englishKeys].sort());
      for (const key of englishKeys) {
        const [section, name] = key.split('.');
        const text = table[section][name];
        expect(typeof text, key).toBe('string');
        expect(text.trim(), key).not.toBe('');
        expect(placeholders(text), key).toEqual(placeholders(english[section][name]));
      }
    },
  );

  it('keys are section.name in lower camel case', () => {
    for (const key of englishKeys) expect(key).toMatch(/^[a-z][A-Za-z0-9]*\.[a-z][A-Za-z0-9]*$/);
  });
});

describe('t', () => {
  it('follows the current locale and falls back to English, then to the key', () => {
    translator.locale = 'de';
    expect(t('app.tryAgain')).toBe(TRANSLATIONS.de.app.tryAgain);
    expect(t('app.tryAgain')).not.toBe(TRANSLATIONS.en.app.tryAgain);

    // A gap in one language shows the English text.
    const saved = TRANSLATIONS.de.app.tryAgain;
    delete TRANSLATIONS.de.app.tryAgain;
    try {
      expect(t('app.tryAgain')).toBe('Try Again');
    } finally {
      TRANSLATIONS.de.app.tryAgain = saved;
    }
  });

  it.each([['app.noSuchKey'], ['nosection.tryAgain'], ['app'], ['app.tryAgain.extra'], ['']])(
    'gives back the key %j when the table lacks it',
    (key) => {
      expect(t(key)).toBe(key);
    },
  );

  it.each([
    ['bulk.filesSelected', { count: 3 }, '3 files selected'],
    ['bulk.filesSelected', undefined, '{{count}} files selected'],
    ['bulk.filesSelected', {}, '{{count}} files selected'],
    ['bulk.filesSelected', { count: null }, '{{count}} files selected'],
    ['pdfInfo.ocrPartialTitle', { text: 2 }, '2 of {{total}} pages have searchable text'],
    ['bulk.compressingCount', { current: 1, total: 4 }, 'Compressing 1 of 4...'],
    ['bulk.totalSaved', { size: '1.5 MB' }, 'Saved 1.5 MB total'],
    ['result.percentSmaller', { percent: 0 }, '0% smaller!'],
    ['bulk.totalSaved', { size: '$& $1' }, 'Saved $& $1 total'],
  ])('t(%j, %j) is %j', (key, params, text) => {
    expect(t(key, params)).toBe(text);
  });

  it('fills placeholders in every language', () => {
    for (const code of SUPPORTED_LOCALES) {
      translator.locale = code;
      expect(t('about.version', { version: '1.3.0' })).toContain('1.3.0');
      expect(t('about.version', { version: '1.3.0' })).not.toContain('{{');
    }
  });

  it('does not read braces with spaces as a placeholder', () => {
    expect(interpolate('100% {{ count }}', { count: 1 })).toBe('100% {{ count }}');
  });
});

describe('locale', () => {
  it.each([['xx'], [''], [null], ['DE']])('ignores the unsupported code %j', (code) => {
    translator.locale = 'fr';
    translator.locale = code;
    expect(translator.locale).toBe('fr');
  });

  it.each([
    ['pt-BR', 'pt'],
    ['zh-Hant-TW', 'zh'],
    ['es-419', 'es'],
    ['EN-gb', 'en'],
    ['uk', 'uk'],
    ['ja-JP', 'ja'],
    ['sv-SE', 'en'],
    ['ukr', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('detects %j as %j', (tag, code) => {
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(tag);
    expect(detectLocale()).toBe(code);
    expect(translator.detectLocale()).toBe(code);
  });
});
