// Events from the desktop program: listen and stop listening by event name.
import { invoke } from './core.js';

// Calls `handler({ event, payload })` for every event `name` that arrives. Resolves with a
// function that ends the subscription.
export async function listen(name, handler) {
  const bridge = window.__ARDEL_INTERNALS__;
  if (!bridge) throw new Error('not running inside the Ardel desktop program');
  bridge.listen(name, handler);
  try {
    await invoke('plugin:event|listen', { event: name });
  } catch (error) {
    bridge.unlisten(name, handler);
    throw error;
  }
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    bridge.unlisten(name, handler);
    await invoke('plugin:event|unlisten', { event: name });
  };
}

// Like listen, but the handler runs for the first arrival only.
export async function once(name, handler) {
  const stop = await listen(name, (event) => {
    stop();
    handler(event);
  });
  return stop;
}
