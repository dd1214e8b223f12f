// A stand-in for the native side behind window.webkit.messageHandlers.zantrel:
// an in-memory key-value store service, a window that records its theme, and
// a log of every call. `fail` makes chosen operations answer with an error.
export function installFakeHost({ files = {} } = {}) {
  const host = {
    calls: [],
    files: Object.fromEntries(Object.entries(files).map(([path, data]) => [path, new Map(Object.entries(data))])),
    fail: {},
    theme: undefined,
  };
  const resources = new Map();
  let nextRid = 1;

  const operations = {
    'plugin:store|load': ({ path }) => {
      if (!host.files[path]) host.files[path] = new Map();
      const rid = nextRid++;
      resources.set(rid, host.files[path]);
      return rid;
    },
    'plugin:store|get': ({ rid, key }) => {
      const data = resources.get(rid);
      return data.has(key) ? [data.get(key), true] : [null, false];
    },
    'plugin:store|set': ({ rid, key, value }) => {
      resources.get(rid).set(key, value);
      return null;
    },
    'plugin:store|delete': ({ rid, key }) => resources.get(rid).delete(key),
    'plugin:window|set_theme': ({ theme }) => {
      host.theme = theme;
      return null;
    },
    'plugin:aptabase|track_event': () => null,
  };

  window.webkit = {
    messageHandlers: {
      zantrel: {
        postMessage: async (text) => {
          const { cmd, args } = JSON.parse(text);
          host.calls.push({ cmd, args });
          const failure = host.fail[cmd];
          if (failure && (typeof failure !== 'function' || failure(args))) {
            return JSON.stringify({ ok: false, error: `${cmd} failed` });
          }
          const operation = operations[cmd];
          if (!operation) return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
          return JSON.stringify({ ok: true, value: operation(args) ?? null });
        },
      },
    },
  };
  return host;
}

export function removeFakeHost() {
  delete window.webkit;
}

/** The stored file as a plain object, keys in insertion order. */
export function storedFile(host, path = 'settings.json') {
  return Object.fromEntries(host.files[path] ?? []);
}
