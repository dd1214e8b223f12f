// The application's commands that the page calls from several places.
import { invoke } from './ipc.js';

export function probePdf(path) {
  return invoke('probe_pdf', { path });
}

export function compressPdf(settings) {
  return invoke('compress_pdf', { settings });
}

export function cancelCompression() {
  return invoke('cancel_compression', {});
}

export function getOutputPath(inputPath, suffix = 'compressed') {
  return invoke('get_output_path', { inputPath, suffix });
}

/** A name in `folder` for the copy of `inputPath` that no file carries yet. */
export function getFreeOutputPath(folder, inputPath, suffix = 'compressed') {
  return invoke('get_free_output_path', { folder, inputPath, suffix });
}
