// The application's commands, one function each: the page calls the native
// side through these and never names a command anywhere else.
import { invoke } from './ipc.js';

export function probePdf(path) {
  return invoke('probe_pdf', { path });
}

export function compressPdf(settings) {
  return invoke('compress_pdf', { settings });
}

/** The event that carries the running job's progress (a `ProgressInfo`). */
export const PROGRESS_EVENT = 'compress-progress';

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

export function getArch() {
  return invoke('get_arch', {});
}

export function checkArchMismatch() {
  return invoke('check_arch_mismatch', {});
}

export function getNativeDownloadUrl() {
  return invoke('get_native_download_url', {});
}

export function checkForUpdates() {
  return invoke('check_for_updates', {});
}

/** Downloads the installer at `url` and opens it; progress arrives as events. */
export function downloadUpdate(url) {
  return invoke('download_update', { url });
}

export function readThirdPartyLicenses() {
  return invoke('read_third_party_licenses', {});
}
