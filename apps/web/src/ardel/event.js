// Events from the desktop program: listen and stop listening by event name.
import { invoke } from './core.js';

// Calls `handler({ event, payload })` for every event `name` that arrives. Resolves with a
// function that ends the subscription.
export async function listen(name, handler) {
  const bridge = window.__ARDEL_INTERNALS__;
  if (!bridge) throw new Error('not running inside the Ardel desktop program');
  bridge.listen(name, handler);
  try {
    await invoke('event.listen', { event: name });
  } catch (error) {
    bridge.unlisten(name, handler);
    throw error;
  }
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    bridge.unlisten(name, handler);
    await invoke('event.unlisten', { event: name });
  };
}

// Like listen, but the handler runs for the first arrival only. An event may arrive while the
// subscription is still being confirmed, before `stop` exists: it counts as the first, and the
// subscription ends as soon as it can.
export async function once(name, handler) {
  let fired = false;
  let stop = null;
  stop = await listen(name, (event) => {
    if (fired) return;
    fired = true;
    if (stop) stop();
    handler(event);
  });
  if (fired) await stop();
  return stop;
}
