// The compression presets in chip order, with their translation keys.
const preset = (name, key) => ({
  name,
  labelKey: `compress.preset${key}`,
  shortLabelKey: `compress.preset${key}Short`,
  descKey: `compress.preset${key}Desc`,
});

export const PRESETS = Object.freeze([
  preset('none', 'None'),
  preset('quality', 'Quality'),
  preset('balanced', 'Balanced'),
  preset('maximum', 'Maximum'),
  preset('ultra', 'Ultra'),
]);

export const DEFAULT_PRESET = 'balanced';
export const DPI_CHOICES = Object.freeze([72, 96, 150, 200, 300]);
export const DEFAULT_DPI = 150;

const GRAYSCALE_PRESETS = new Set(['balanced', 'maximum', 'ultra']);

export const presetByName = (name) => PRESETS.find((entry) => entry.name === name);
export const allowsGrayscale = (name) => GRAYSCALE_PRESETS.has(name);
export const allowsDpi = (name) => name === 'ultra';
