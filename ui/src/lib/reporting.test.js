import { createServer } from 'node:http';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../test/fake-host.js';
// Loaded once here so that the fresh copies each test imports are already
// transformed and the first test does not pay for it.
import './stores/settings.svelte.js';
import './analytics.js';
import './error-reporting.js';

// A stand-in for the error-reporting service on 127.0.0.1. Tests wait for the
// report that carries their message; anything else the client sends by itself
// (uncaught errors of the test page) is passed over.
let server;
let endpoint;
const received = [];
const waiting = [];

function reportWith(text) {
  const matches = (report) => JSON.stringify(report.body.data.body).includes(text);
  const found = received.find(matches);
  if (found) return Promise.resolve(found);
  return new Promise((resolve) => waiting.push({ matches, resolve }));
}

beforeAll(async () => {
  server = createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    response.setHeader('Access-Control-Allow-Headers', '*');
    response.setHeader('Access-Control-Allow-Methods', 'POST, OPTIONS');
    if (request.method === 'OPTIONS') return response.end();
    let body = '';
    request.on('data', (chunk) => (body += chunk));
    request.on('end', () => {
      response.setHeader('Content-Type', 'application/json');
      response.end(JSON.stringify({ err: 0, result: { uuid: 'x' } }));
      const report = { path: request.url, token: request.headers['x-rollbar-access-token'], body: JSON.parse(body) };
      received.push(report);
      const at = waiting.findIndex((wait) => wait.matches(report));
      if (at >= 0) waiting.splice(at, 1)[0].resolve(report);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  endpoint = `http://127.0.0.1:${server.address().port}/api/1/item/`;
});

afterAll(() => new Promise((resolve) => server.close(resolve)));

let host;
let modules;

async function freshPage(stored) {
  vi.resetModules();
  host = installFakeHost({ files: { 'settings.json': stored } });
  const settings = await import('./stores/settings.svelte.js');
  await settings.settingsStore.loadSettings();
  modules = {
    ...settings,
    ...(await import('./analytics.js')),
    ...(await import('./error-reporting.js')),
  };
  return modules;
}

let warn;
let error;
let log;

beforeEach(() => {
  received.length = 0;
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  modules?.disableErrorReporting();
  removeFakeHost();
});

const tracked = () => host.calls.filter((c) => c.cmd === 'plugin:aptabase|track_event').map((c) => c.args);

describe('trackEvent', () => {
  it('sends nothing while analytics is off and says so', async () => {
    const { trackEvent, EVENTS } = await freshPage({ analyticsEnabled: false });
    await trackEvent(EVENTS.APP_STARTED, { appearance: 'system' });
    expect(tracked()).toEqual([]);
    expect(warn).toHaveBeenCalledWith('[Analytics] (disabled) Skipped:', 'app_started');
  });

  it('sends the very next event once analytics is switched on, with props or null', async () => {
    const { trackEvent, settingsStore } = await freshPage({ analyticsEnabled: false });
    await trackEvent('file_selected', { pageCount: 3, imageCount: 1 });

    // Consent counts from the moment the save begins.
    const saving = settingsStore.update({ analyticsEnabled: true });
    await trackEvent('file_selected', { pageCount: 3, imageCount: 1 });
    await trackEvent('compression_cancelled');
    await saving;

    expect(tracked()).toEqual([
      { name: 'file_selected', props: { pageCount: 3, imageCount: 1 } },
      { name: 'compression_cancelled', props: null },
    ]);
  });

  it('swallows a failing send and logs it', async () => {
    const { trackEvent } = await freshPage({ analyticsEnabled: true });
    host.fail['plugin:aptabase|track_event'] = true;
    await expect(trackEvent('app_started', {})).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith(
      '[Analytics] Failed to track event:',
      'app_started',
      'plugin:aptabase|track_event failed',
    );
  });
});

describe('error reporting', () => {
  const build = () => ({ version: '1.3.0', accessToken: '0123456789abcdef0123456789abcdef', endpoint });

  it('has the options the service expects', async () => {
    const { clientOptions } = await freshPage({});
    expect(clientOptions({ version: '1.3.0', accessToken: 'tok', endpoint: '' })).toEqual({
      accessToken: 'tok',
      environment: 'production',
      captureUncaught: true,
      captureUnhandledRejections: true,
      payload: { client: { javascript: { code_version: '1.3.0', source_map_enabled: true } } },
    });
  });

  it('starts no client and sends nothing while reports are off', async () => {
    const { initErrorReporting, reportError, isErrorReportingActive } = await freshPage({
      errorReportingEnabled: false,
    });
    const send = vi.spyOn(XMLHttpRequest.prototype, 'send');
    const fetching = vi.spyOn(globalThis, 'fetch');
    initErrorReporting(build());
    expect(warn).toHaveBeenCalledWith('[Rollbar] Error reporting disabled by user');
    expect(isErrorReportingActive()).toBe(false);

    const extra = { context: 'probePdf', path: '/home/u/a.pdf' };
    reportError('Probe task failed: broken', extra);
    expect(error).toHaveBeenCalledWith('[Rollbar] (disabled)', expect.any(Error), extra);
    expect(error.mock.calls[0][1].message).toBe('Probe task failed: broken');
    expect(send).not.toHaveBeenCalled();
    expect(fetching).not.toHaveBeenCalled();
  });

  it('sends a report with its context, and again after being switched off and on', async () => {
    const page = await freshPage({ errorReportingEnabled: true });
    page.initErrorReporting(build());
    expect(log).toHaveBeenCalledWith('[Rollbar] Initialized');

    page.reportError('Probe task failed: broken', { context: 'probePdf', path: '/home/u/a.pdf' });
    const first = await reportWith('Probe task failed: broken');
    expect(first.path).toBe('/api/1/item/');
    expect(first.token).toBe('0123456789abcdef0123456789abcdef');
    const data = first.body.data;
    expect(data.notifier.name).toBe('rollbar-browser-js');
    expect(data.level).toBe('error');
    expect(data.environment).toBe('production');
    expect(data.client.javascript.code_version).toBe('1.3.0');
    expect(data.custom).toMatchObject({ context: 'probePdf', path: '/home/u/a.pdf' });

    page.disableErrorReporting();
    expect(log).toHaveBeenCalledWith('[Rollbar] Disabled');
    expect(page.isErrorReportingActive()).toBe(false);
    page.enableErrorReporting(build());
    expect(page.isErrorReportingActive()).toBe(true);

    page.reportError(new Error('Compression task failed: boom'), { context: 'compressPdf', preset: 'ultra' });
    const second = await reportWith('Compression task failed: boom');
    expect(second.body.data.custom).toMatchObject({ context: 'compressPdf', preset: 'ultra' });
  });

  it('sends nothing once reports are switched off in the settings, even with a client', async () => {
    const page = await freshPage({ errorReportingEnabled: true });
    page.initErrorReporting(build());
    await page.settingsStore.update({ errorReportingEnabled: false });
    const send = vi.spyOn(XMLHttpRequest.prototype, 'send');
    page.reportError('late', { context: 'bulkCompress', file: 'a.pdf' });
    expect(error).toHaveBeenCalledWith('[Rollbar] (disabled)', expect.any(Error), {
      context: 'bulkCompress',
      file: 'a.pdf',
    });
    expect(send).not.toHaveBeenCalled();
  });
});
