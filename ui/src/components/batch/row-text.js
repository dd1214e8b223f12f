// What a batch row says about a file that was not compressed, in the user's
// language: the record keeps the native message as it came.
import { t } from '../../lib/i18n/translator.svelte.js';
import { fileName, fileStem } from '../../lib/files.js';
import { CANCELLED_TEXT } from './batch.svelte.js';

// The engine's marker for a file with an owner password.
const ENCRYPTED_MARKER = 'ENCRYPTED_PDF';
const OUTPUT_SUFFIX = '-compressed.pdf';

/** The failure text of an `error` record. */
export function errorLine(file) {
  if (file.error === null) return t('bulk.errorDetails');
  if (file.error === CANCELLED_TEXT) return t('bulk.cancelled');
  if (file.error.includes(ENCRYPTED_MARKER)) return t('app.encryptedNotSupported');
  return file.error;
}

/** The output's name when the folder held one of the usual name already, else null. */
export function renamedOutput(file) {
  const written = file.result?.outputPath ? fileName(file.result.outputPath) : '';
  return written && written !== `${fileStem(file.inputPath)}${OUTPUT_SUFFIX}` ? written : null;
}
