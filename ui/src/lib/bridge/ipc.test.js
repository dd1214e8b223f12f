import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emit, errorText, invoke, listen } from './ipc.js';
import { cancelCompression, compressPdf, getOutputPath, probePdf } from './commands.js';
import { appWindow } from './window.js';

// A stand-in for the host's script message handler: records every call and
// answers through `respond`.
let calls;
let respond;

beforeEach(() => {
  calls = [];
  respond = () => JSON.stringify({ ok: true, value: null });
  window.webkit = {
    messageHandlers: {
      zantrel: {
        postMessage: vi.fn(async (text) => {
          const message = JSON.parse(text);
          calls.push(message);
          return respond(message);
        }),
      },
    },
  };
});

afterEach(() => {
  delete window.webkit;
});

const ok = (value) => JSON.stringify({ ok: true, value });

describe('invoke', () => {
  it('sends the command and its arguments as JSON text and resolves with the value', async () => {
    respond = () => ok({ pageCount: 3 });
    await expect(invoke('probe_pdf', { path: '/tmp/a.pdf' })).resolves.toEqual({ pageCount: 3 });
    const sent = window.webkit.messageHandlers.zantrel.postMessage.mock.calls[0][0];
    expect(typeof sent).toBe('string');
    expect(JSON.parse(sent)).toEqual({ cmd: 'probe_pdf', args: { path: '/tmp/a.pdf' } });
  });

  it('copies reactive or class-made arguments into plain data', async () => {
    const settings = new Proxy({ preset: 'balanced', dpi: 0 }, {});
    await compressPdf(settings);
    expect(calls[0].args).toEqual({ settings: { preset: 'balanced', dpi: 0 } });
  });

  it.each([
    [
      'an error envelope',
      () => JSON.stringify({ ok: false, error: 'Probe task failed: boom' }),
      'Probe task failed: boom',
    ],
    ['a rejected message', () => Promise.reject(new Error('Refused')), 'Refused'],
    ['a reply that is not JSON', () => 'not json', 'Malformed reply from the native side'],
    ['an envelope without ok', () => JSON.stringify({ value: 1 }), 'Malformed reply from the native side'],
  ])('rejects with plain text on %s', async (_, reply, text) => {
    respond = reply;
    const failure = await invoke('probe_pdf', { path: 'x' }).catch((e) => e);
    expect(failure).toBe(text);
  });

  // The host answers through the reply's error text: the page's promise is
  // rejected with an Error whose message is the envelope.
  it('reads the envelope the host sends as the rejection of the message', async () => {
    respond = () => Promise.reject(new Error(ok({ pageCount: 3 })));
    await expect(invoke('probe_pdf', { path: '/tmp/a.pdf' })).resolves.toEqual({ pageCount: 3 });
    respond = () => Promise.reject(new Error(JSON.stringify({ ok: false, error: 'Failed to open PDF: x' })));
    await expect(invoke('probe_pdf', { path: 'x' }).catch((e) => e)).resolves.toBe('Failed to open PDF: x');
    respond = () => Promise.reject(new Error(JSON.stringify({ ok: true })));
    await expect(invoke('cancel_compression')).resolves.toBeNull();
  });

  it('rejects with text when the bridge is missing', async () => {
    delete window.webkit;
    await expect(invoke('get_arch')).rejects.toBe('The native bridge is not available');
  });
});

describe('command wrappers', () => {
  it.each([
    [() => probePdf('/a.pdf'), 'probe_pdf', { path: '/a.pdf' }],
    [() => cancelCompression(), 'cancel_compression', {}],
    [() => getOutputPath('/a.pdf'), 'get_output_path', { inputPath: '/a.pdf', suffix: 'compressed' }],
    [() => getOutputPath('/a.pdf', 'small'), 'get_output_path', { inputPath: '/a.pdf', suffix: 'small' }],
    [() => appWindow.setTheme(undefined), 'plugin:window|set_theme', { theme: null }],
    [() => appWindow.isMaximized(), 'plugin:window|is_maximized', {}],
  ])('%#: sends %s', async (call, cmd, args) => {
    await call();
    expect(calls).toEqual([{ cmd, args }]);
  });
});

describe('events', () => {
  let nextId;
  beforeEach(() => {
    nextId = 1;
    respond = (m) => (m.cmd === 'plugin:event|listen' ? ok(nextId++) : ok(null));
  });

  it('delivers to the listeners of the name in subscription order until they unlisten', async () => {
    const seen = [];
    const first = await listen('compress-progress', (e) => seen.push(['first', e.payload]));
    await listen('compress-progress', (e) => seen.push(['second', e.payload]));
    await listen('other', () => seen.push(['other']));

    window.__ZANTREL__.dispatchEvent('compress-progress', { percent: 10 });
    await first();
    await first();
    window.__ZANTREL__.dispatchEvent('compress-progress', { percent: 20 });

    expect(seen).toEqual([
      ['first', { percent: 10 }],
      ['second', { percent: 10 }],
      ['second', { percent: 20 }],
    ]);
    const unlistens = calls.filter((c) => c.cmd === 'plugin:event|unlisten');
    expect(unlistens).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'compress-progress', id: 1 } }]);
  });

  it('registers nothing when the host refuses the subscription', async () => {
    respond = () => JSON.stringify({ ok: false, error: 'not allowed' });
    const handler = vi.fn();
    await expect(listen('show-about', handler)).rejects.toBe('not allowed');
    window.__ZANTREL__.dispatchEvent('show-about', null);
    expect(handler).not.toHaveBeenCalled();
  });

  it('hands drag-and-drop handlers the payload and keeps delivering past a failing handler', async () => {
    vi.useFakeTimers();
    try {
      const got = [];
      await appWindow.onDragDropEvent(() => {
        throw new Error('handler bug');
      });
      await appWindow.onDragDropEvent(({ payload }) => got.push(payload));
      const drop = { type: 'drop', paths: ['/a.pdf'], position: { x: 1, y: 2 } };
      window.__ZANTREL__.dispatchEvent('zantrel://drag-drop', drop);
      expect(got).toEqual([drop]);
      expect(() => vi.runAllTimers()).toThrow('handler bug');
    } finally {
      vi.useRealTimers();
    }
  });

  it('emits through the event service', async () => {
    await emit('open-file');
    expect(calls).toEqual([{ cmd: 'plugin:event|emit', args: { event: 'open-file', payload: null } }]);
  });
});

it.each([
  [new Error('boom'), 'boom'],
  ['plain text', 'plain text'],
  [{ message: 'from object' }, 'from object'],
  [42, '42'],
  [null, 'null'],
])('errorText(%j) is %j', (failure, text) => {
  expect(errorText(failure)).toBe(text);
});
