// Texts of sizes, names and savings shown on several screens.

const UNITS = ['B', 'KB', 'MB', 'GB'];

export function formatFileSize(bytes) {
  if (!bytes) return '0 B';
  // Sizes of 1024 GB and more stay in GB rather than running out of units.
  const index = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  return `${(bytes / 1024 ** index).toFixed(1)} ${UNITS[index]}`;
}

/** Shortens a name to maxLength UTF-16 units, keeping its extension. */
export function truncateMiddle(name, maxLength = 30) {
  if (name.length <= maxLength) return name;
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot) : '';
  const stem = dot > 0 ? name.slice(0, dot) : name;
  const available = maxLength - extension.length - 1;
  if (available < 4) return `${name.slice(0, maxLength - 1)}…`;
  const head = Math.ceil(available / 2);
  const tail = Math.floor(available / 2);
  return `${stem.slice(0, head)}…${stem.slice(stem.length - tail)}${extension}`;
}

/** Whole per cent saved; negative when the output grew, 0 for an empty input. */
export function percentSaved(input, output) {
  if (input === 0) return 0;
  // Math.round rounds halves towards positive infinity.
  return Math.round(((input - output) / input) * 100) + 0; // + 0 turns -0 into 0
}

/** Whole per cent the output grew, rounded like percentSaved. */
export function percentLarger(input, output) {
  if (!(input > 0)) return 0;
  return Math.round(((output - input) / input) * 100) + 0;
}
