import { SUPPORTED_LOCALES, TRANSLATIONS } from './translations.js';

export { LOCALE_NAMES, SUPPORTED_LOCALES, TRANSLATIONS } from './translations.js';

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

function lookup(locale, key) {
  const parts = key.split('.');
  if (parts.length !== 2) return undefined;
  const [section, name] = parts;
  const text = TRANSLATIONS[locale]?.[section]?.[name];
  return typeof text === 'string' ? text : undefined;
}

/** Fills each {{name}} that params has a value for; the others stay as written. */
export function interpolate(text, params) {
  if (!params) return text;
  return text.replace(PLACEHOLDER, (placeholder, name) => {
    const value = Object.hasOwn(params, name) ? params[name] : undefined;
    return value === undefined || value === null ? placeholder : String(value);
  });
}

/** The supported code that the web view's language tag names, else "en". */
export function detectLocale() {
  const tag = (globalThis.navigator?.language ?? '').toLowerCase();
  for (const code of SUPPORTED_LOCALES) {
    if (tag === code || tag.startsWith(`${code}-`)) return code;
  }
  return 'en';
}

class Translator {
  // Every shown text reads this, so a change of language redraws them all.
  #locale = $state('en');

  get locale() {
    return this.#locale;
  }

  set locale(code) {
    if (SUPPORTED_LOCALES.includes(code)) this.#locale = code;
  }

  /** The text of "section.name" in the current language, else in English, else the key. */
  t(key, params) {
    const text = lookup(this.#locale, key) ?? lookup('en', key) ?? key;
    return interpolate(text, params);
  }

  detectLocale() {
    return detectLocale();
  }
}

export const translator = new Translator();

export const t = (key, params) => translator.t(key, params);
