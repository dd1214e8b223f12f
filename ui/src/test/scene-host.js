// A native side for the built page in a real browser, installed before the
// page's own scripts run. It is sent to the browser as source text, so it
// must not refer to anything outside itself. `scene.settings` is the stored
// settings file; `scene.replies` maps a command to { value }, { error } or
// { pending: true } (a reply that never comes). Unlisted commands answer null.
export function installSceneHost(scene) {
  const stored = new Map(Object.entries(scene.settings ?? {}));
  let nextId = 1;
  const builtIn = {
    'plugin:store|load': () => 1,
    'plugin:store|get': ({ key }) => (stored.has(key) ? [stored.get(key), true] : [null, false]),
    'plugin:store|set': ({ key, value }) => void stored.set(key, value),
    'plugin:store|delete': ({ key }) => stored.delete(key),
    'plugin:event|listen': () => nextId++,
  };
  window.webkit = {
    messageHandlers: {
      zantrel: {
        postMessage: (text) => {
          const { cmd, args } = JSON.parse(text);
          const reply = scene.replies?.[cmd];
          if (reply?.pending) return new Promise(() => {});
          if (reply && 'error' in reply) return Promise.resolve(JSON.stringify({ ok: false, error: reply.error }));
          const value = reply ? reply.value : builtIn[cmd]?.(args);
          return Promise.resolve(JSON.stringify({ ok: true, value: value ?? null }));
        },
      },
    },
  };
}
