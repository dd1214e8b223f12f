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
// Each query is a real event target, so the page may listen to it as to any other.
const queries = new Set();
let dark = false;

if (globalThis.window)
  window.matchMedia = (query) => {
    const list = Object.assign(new EventTarget(), { media: query, onchange: null });
    Object.defineProperty(list, 'matches', {
      get: () => (query === '(prefers-color-scheme: dark)' ? dark : false),
    });
    queries.add(list);
    return list;
  };

/**
 * Switches the fake system scheme and tells the page, as a real system would;
 * resolves once the page has answered (its reactions run after the change).
 */
globalThis.setSystemDark = (value) => {
  dark = value;
  for (const list of queries) {
    if (list.media === '(prefers-color-scheme: dark)') list.dispatchEvent(new Event('change'));
  }
  return new Promise((resolve) => setTimeout(resolve));
};

/** Forgets the listeners of earlier module instances and returns to light. */
globalThis.resetSystemScheme = () => {
  queries.clear();
  dark = false;
};
