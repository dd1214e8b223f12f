// The options of a compression job as a panel offers them: the preset, the
// target DPI of "ultra", forced grayscale and text recognition. The
// single-file panel and the batch panel each hold one, from the defaults.
import { DEFAULT_DPI, DEFAULT_PRESET, allowsDpi, allowsGrayscale } from './presets.js';

export class JobOptions {
  preset = $state(DEFAULT_PRESET);
  dpi = $state(DEFAULT_DPI);
  grayscale = $state(false);
  ocr = $state(false);

  /** @param {{ ocr?: boolean }} [initial] */
  constructor({ ocr = false } = {}) {
    this.ocr = ocr;
  }

  /** The DPI a job is sent: the chosen one where the preset takes one, else 0. */
  get jobDpi() {
    return allowsDpi(this.preset) ? this.dpi : 0;
  }

  /** Forced grayscale as a job is sent it: only where the preset allows it. */
  get jobGrayscale() {
    return allowsGrayscale(this.preset) ? this.grayscale : false;
  }

  /** The options' share of a job's settings, in the order they are sent. */
  get settings() {
    return { preset: this.preset, ocr: this.ocr, dpi: this.jobDpi, forceGrayscale: this.jobGrayscale };
  }
}
