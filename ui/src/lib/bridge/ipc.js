// The page's one road to the native side: named calls with JSON replies, and
// named events that the host delivers through window.__ZANTREL__.

/** The text of a failure: an error's message, anything else as text. */
export function errorText(failure) {
  if (failure instanceof Error) return failure.message;
  if (failure && typeof failure === 'object' && typeof failure.message === 'string') {
    return failure.message;
  }
  return String(failure);
}

function messageHandler() {
  return globalThis.window?.webkit?.messageHandlers?.zantrel;
}

function readEnvelope(reply) {
  let envelope = reply;
  if (typeof reply === 'string') {
    try {
      envelope = JSON.parse(reply);
    } catch {
      throw 'Malformed reply from the native side';
    }
  }
  if (envelope && envelope.ok === true) return envelope.value ?? null;
  if (envelope && envelope.ok === false) throw String(envelope.error ?? '');
  throw 'Malformed reply from the native side';
}

/**
 * Calls a command by name. Resolves with the reply's value; rejects with the
 * failure as plain text.
 */
export async function invoke(cmd, args = {}) {
  const handler = messageHandler();
  if (!handler) throw 'The native bridge is not available';
  // Serializing here also copies reactive proxies into plain data.
  const text = JSON.stringify({ cmd, args: args ?? {} });
  let reply;
  try {
    reply = await handler.postMessage(text);
  } catch (failure) {
    // The host sends every answer as the reply's error text (plain text is
    // the one form it can send safely at any time); other failures are the
    // web view's own.
    reply = envelopeIn(failure);
    if (!reply) throw errorText(failure);
  }
  return readEnvelope(reply);
}

function envelopeIn(failure) {
  try {
    const envelope = JSON.parse(errorText(failure));
    return envelope && typeof envelope.ok === 'boolean' ? envelope : null;
  } catch {
    return null;
  }
}

/** Calls an operation of a host or plug-in service, e.g. plugin('window', 'minimize'). */
export function plugin(service, operation, args = {}) {
  return invoke(`plugin:${service}|${operation}`, args);
}

// Local listeners by event name, in subscription order.
const listeners = new Map();

function deliver(name, payload) {
  const entries = [...(listeners.get(name) ?? [])];
  for (const entry of entries) {
    try {
      entry.handler({ event: name, id: entry.id, payload });
    } catch (failure) {
      // One failing handler must not keep the event from the others; rethrow
      // later so the page's uncaught-error handling still sees it.
      setTimeout(() => {
        throw failure;
      });
    }
  }
}

if (globalThis.window) {
  window.__ZANTREL__ = { dispatchEvent: deliver };
}

/**
 * Subscribes to a native event. Resolves, once the host has accepted the
 * subscription, with an asynchronous unsubscribe operation.
 */
export async function listen(name, handler) {
  const id = await plugin('event', 'listen', { event: name });
  const entry = { id, handler };
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(entry);

  let subscribed = true;
  return async function unlisten() {
    if (!subscribed) return;
    subscribed = false;
    const entries = listeners.get(name) ?? [];
    const at = entries.indexOf(entry);
    if (at >= 0) entries.splice(at, 1);
    if (entries.length === 0) listeners.delete(name);
    try {
      await plugin('event', 'unlisten', { event: name, id });
    } catch (failure) {
      // The handler is already gone from the page; nothing more to undo.
      console.warn('[Events] Failed to unlisten:', name, errorText(failure));
    }
  };
}

/** Sends an event that reaches the page's listeners like a native one. */
export function emit(name, payload = null) {
  return plugin('event', 'emit', { event: name, payload });
}
