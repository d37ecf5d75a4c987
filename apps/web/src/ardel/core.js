// Calls into the desktop program by command name.

function internals() {
  const bridge = window.__ARDEL_INTERNALS__;
  if (!bridge) throw new Error('not running inside the Ardel desktop program');
  return bridge;
}

// Whether the page runs inside the desktop program (and not in a plain browser).
export function isDesktop() {
  return Boolean(window.__ARDEL_INTERNALS__);
}

// Calls command `name` with an object of named arguments (or raw bytes as an ArrayBuffer or a
// typed array). Resolves with the JSON reply or, for a binary reply, an ArrayBuffer; rejects
// with the message string of a failure.
export function invoke(name, args = {}) {
  try {
    return internals().invoke(name, args);
  } catch (error) {
    return Promise.reject(String(error.message || error));
  }
}
