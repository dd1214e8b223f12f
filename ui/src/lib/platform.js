// The window layout follows the platform the web view reports, once at start.
export function platformClass(userAgent) {
  return String(userAgent ?? '').includes('Windows') ? 'platform-windows' : 'platform-macos';
}

export function applyPlatformClass(body = document.body) {
  body.classList.add(platformClass(globalThis.navigator?.userAgent));
}
