// What the page accepts as input, and the two path functions built on it.

/** Accepted extensions, lower case, without the dot. */
export const ACCEPTED_EXTENSIONS = Object.freeze(['pdf']);

/** The caption of the accepted types, e.g. "PDF". */
export const ACCEPTED_TYPES_CAPTION = ACCEPTED_EXTENSIONS.map((ext) => ext.toUpperCase()).join(', ');

/** The file-dialog filter over the accepted types. */
export const PDF_FILTER = Object.freeze({ name: 'PDF Files', extensions: [...ACCEPTED_EXTENSIONS] });

/** The text after the last "." of the whole path, lower-cased; empty without one. */
export function fileExtension(path) {
  const dot = path.lastIndexOf('.');
  if (dot <= 0) return '';
  return path.slice(dot + 1).toLowerCase();
}

/** The last path segment ("\" read as "/"). */
export function fileName(path) {
  const normal = path.replaceAll('\\', '/');
  return normal.slice(normal.lastIndexOf('/') + 1);
}

/** The last path segment without its extension. */
export function fileStem(path) {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}
