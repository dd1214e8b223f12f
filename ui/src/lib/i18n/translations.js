import en from './en.js';
import es from './es.js';
import fr from './fr.js';
import de from './de.js';
import it from './it.js';
import pt from './pt.js';
import zh from './zh.js';
import ja from './ja.js';
import ru from './ru.js';
import uk from './uk.js';

// Detection tries the codes in this order; the language menu lists them so.
export const SUPPORTED_LOCALES = ['en', 'es', 'fr', 'de', 'it', 'pt', 'zh', 'ja', 'ru', 'uk'];

export const LOCALE_NAMES = {
  en: 'English',
  es: 'Español',
  fr: 'Français',
  de: 'Deutsch',
  it: 'Italiano',
  pt: 'Português',
  zh: '中文',
  ja: '日本語',
  ru: 'Русский',
  uk: 'Українська',
};

/** locale code -> section -> name -> text */
export const TRANSLATIONS = { en, es, fr, de, it, pt, zh, ja, ru, uk };
