import { afterAll, expect, vi } from 'vitest';

// The test files of a worker run one after another in one window, which is
// far cheaper than a new window for each. Each file still starts as in a
// fresh window: with its own copies of the page's modules, so every store
// starts afresh, on a blank document with empty web storage.
vi.resetModules();
if (globalThis.window) {
  const root = document.documentElement;
  for (const { name } of [...root.attributes]) root.removeAttribute(name);
  localStorage.clear();
  sessionStorage.clear();
  // What a file rendered must be gone before the next starts, or its
  // listeners and timers would act in the next file's tests.
  afterAll(() => {
    expect(document.body.childNodes.length, 'nodes left in the document').toBe(0);
    expect(window.webkit, 'native side left installed').toBeUndefined();
  });
}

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
