import { expect, it } from 'vitest';
import { platformClass } from './platform.js';

it.each([
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15', 'platform-windows'],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'platform-macos'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'platform-macos'],
  [undefined, 'platform-macos'],
])('%j lays the window out as %s', (userAgent, layout) => {
  expect(platformClass(userAgent)).toBe(layout);
});
