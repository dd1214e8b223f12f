// Error reports to the error-reporting service, only while the user allows
// them. The client exists from its start until it is switched off.
import Rollbar from 'rollbar';
import { settingsStore } from './stores/settings.svelte.js';

// Build-time settings; tests and development builds point the endpoint at a
// local server.
const BUILD = {
  version: typeof __ZANTREL_APP_VERSION__ === 'string' ? __ZANTREL_APP_VERSION__ : '',
  accessToken: typeof __ZANTREL_ROLLBAR_ACCESS_TOKEN__ === 'string' ? __ZANTREL_ROLLBAR_ACCESS_TOKEN__ : '',
  endpoint: typeof __ZANTREL_ROLLBAR_ENDPOINT__ === 'string' ? __ZANTREL_ROLLBAR_ENDPOINT__ : '',
};

let client = null;

export function clientOptions(build = BUILD) {
  const options = {
    accessToken: build.accessToken,
    environment: 'production',
    captureUncaught: true,
    captureUnhandledRejections: true,
    payload: {
      client: {
        javascript: {
          code_version: build.version,
          source_map_enabled: true,
        },
      },
    },
  };
  if (build.endpoint) options.endpoint = build.endpoint;
  return options;
}

/** Creates the client when the user allows error reports. */
export function initErrorReporting(build = BUILD) {
  if (!settingsStore.errorReportingEnabled) {
    console.warn('[Rollbar] Error reporting disabled by user');
    return;
  }
  client = new Rollbar(clientOptions(build));
  console.log('[Rollbar] Initialized');
}

/** Starts the client unless one exists. */
export function enableErrorReporting(build = BUILD) {
  if (!client) initErrorReporting(build);
}

/** Stops and drops the client; a later start makes a new one. */
export function disableErrorReporting() {
  if (!client) return;
  client.configure({ enabled: false });
  client = null;
  console.log('[Rollbar] Disabled');
}

export function isErrorReportingActive() {
  return client !== null;
}

/** Sends one failure with its context; never fails. */
export function reportError(error, extra) {
  const value = error instanceof Error ? error : new Error(String(error));
  if (!settingsStore.errorReportingEnabled || !client) {
    console.error('[Rollbar] (disabled)', value, extra);
    return;
  }
  try {
    client.error(value, extra);
  } catch {
    // Sending is the client's affair; the page carries on.
  }
  console.error('[Rollbar]', value, extra);
}
