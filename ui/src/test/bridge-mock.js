// A scriptable native side: each command answers from `handlers` (a value,
// or a function of the arguments that may return a promise or throw), every
// call is logged, and unknown commands fail like the real bridge does.
export function installBridgeMock(handlers = {}) {
  const bridge = { calls: [], handlers: { ...handlers } };
  let nextListenId = 1;
  const defaults = {
    'plugin:event|listen': () => nextListenId++,
    'plugin:event|unlisten': () => null,
    'plugin:event|emit': () => null,
    'plugin:aptabase|track_event': () => null,
    'plugin:window|set_theme': () => null,
  };
  window.webkit = {
    messageHandlers: {
      zantrel: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text);
          bridge.calls.push({ cmd, args });
          const handler = cmd in bridge.handlers ? bridge.handlers[cmd] : defaults[cmd];
          if (handler === undefined) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
          try {
            const value = typeof handler === 'function' ? await handler(args) : handler;
            return JSON.stringify({ ok: true, value: value ?? null });
          } catch (failure) {
            return JSON.stringify({ ok: false, error: String(failure?.message ?? failure) });
          }
        },
      },
    },
  };
  bridge.commands = () => bridge.calls.map((call) => call.cmd);
  bridge.called = (cmd) => bridge.calls.filter((call) => call.cmd === cmd);
  bridge.emit = (name, payload) => window.__ZANTREL__.dispatchEvent(name, payload);
  return bridge;
}

/** The key-value store commands over `stored`, a Map standing for the settings file. */
export function storeCommands(stored) {
  return {
    'plugin:store|load': 1,
    'plugin:store|get': ({ key }) => (stored.has(key) ? [stored.get(key), true] : [null, false]),
    'plugin:store|set': ({ key, value }) => void stored.set(key, value),
    'plugin:store|delete': ({ key }) => stored.delete(key),
  };
}

/**
 * The scriptable native side of installBridgeMock with a settings file that
 * holds the entries of `initial` (as `bridge.stored`, a Map); `handlers` add
 * commands or replace the store's.
 */
export function installStoreBridge(initial = {}, handlers = {}) {
  const stored = new Map(Object.entries(initial));
  return Object.assign(installBridgeMock({ ...storeCommands(stored), ...handlers }), { stored });
}

/** A promise with its resolve and reject in hand. */
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** Lets pending promise work finish. */
export const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i += 1) await new Promise((r) => setTimeout(r, 0));
};

export const sampleMeta = (overrides = {}) => ({
  filePath: '/docs/report.pdf',
  fileName: 'report.pdf',
  fileSize: 2048,
  pageCount: 10,
  imageCount: 4,
  textPageCount: 3,
  isEncrypted: false,
  likelyOptimized: false,
  ...overrides,
});

/** Starts a test with empty single-file stores and a quiet console. */
export async function freshSingleFileState(vi) {
  const [{ probeStore }, { compressStore }, { dropStore }] = await Promise.all([
    import('../components/screens/probe.svelte.js'),
    import('../components/screens/compress.svelte.js'),
    import('../components/screens/drop.svelte.js'),
  ]);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  probeStore.reset();
  compressStore.reset();
  dropStore.reset();
}

/** An answer of `check_for_updates` that offers 1.4.0; `overrides` replace fields. */
export function updateAnswer(overrides = {}) {
  return {
    updateAvailable: true,
    currentVersion: '1.3.0',
    latestVersion: '1.4.0',
    downloadUrl: 'https://example.test/zantrel-1.4.0.deb',
    releaseNotes: '',
    releaseDate: '2026-05-30',
    ...overrides,
  };
}
