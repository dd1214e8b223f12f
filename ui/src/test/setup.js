// jsdom has no media queries; this stand-in lets tests switch the system's
// color scheme and see the page follow.
const listeners = new Set();
let dark = false;

if (globalThis.window)
  window.matchMedia = (query) => ({
    media: query,
    get matches() {
      return query === '(prefers-color-scheme: dark)' ? dark : false;
    },
    addEventListener: (type, listener) => type === 'change' && listeners.add(listener),
    removeEventListener: (type, listener) => listeners.delete(listener),
  });

/** Switches the fake system scheme and tells the page, as a real system would. */
globalThis.setSystemDark = (value) => {
  dark = value;
  for (const listener of listeners) listener({ matches: value, media: '(prefers-color-scheme: dark)' });
};

/** Forgets the listeners of earlier module instances and returns to light. */
globalThis.resetSystemScheme = () => {
  listeners.clear();
  dark = false;
};
