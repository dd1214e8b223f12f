// Usage events, sent through the native analytics service only while the
// user allows it. The consent is read at every call.
import { analytics } from './bridge/services.js';
import { errorText } from './bridge/ipc.js';
import { settingsStore } from './stores/settings.svelte.js';

export const EVENTS = Object.freeze({
  APP_STARTED: 'app_started',
  FILE_SELECTED: 'file_selected',
  COMPRESSION_STARTED: 'compression_started',
  COMPRESSION_COMPLETED: 'compression_completed',
  COMPRESSION_FAILED: 'compression_failed',
  COMPRESSION_CANCELLED: 'compression_cancelled',
  UPDATE_DOWNLOADED: 'update_downloaded',
});

/** Hands one event over; never fails. Callers need not wait for it. */
export async function trackEvent(name, properties) {
  if (!settingsStore.analyticsEnabled) {
    console.warn('[Analytics] (disabled) Skipped:', name);
    return;
  }
  try {
    await analytics.trackEvent(name, properties ?? null);
  } catch (failure) {
    console.warn('[Analytics] Failed to track event:', name, errorText(failure));
  }
}
