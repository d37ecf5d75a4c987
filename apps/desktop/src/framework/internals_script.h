// The framework's side of the page interface, injected at document start into every page:
// command calls over the IPC scheme and delivery of events from native code.
#pragma once

#include <string_view>

namespace ardel::framework {

// Defines window.__ARDEL_INTERNALS__ with invoke(name, args) -> Promise, dispatchEvent(name,
// payload) and channelReady(id) (called by native code), listen/unlisten for page code, and
// channel(handler) -> id / closeChannel(id) for calls that report on a channel. A failed call
// rejects its promise with the message string.
inline constexpr std::string_view kInternalsScript = R"js((() => {
  if (window.__ARDEL_INTERNALS__) return;
  const ipc = 'ardel-ipc://localhost/';
  const listeners = new Map();
  async function invoke(command, args = {}) {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    // With the program's web-process extension, calls go as messages with shared memory.
    const transport = window.__ARDEL_TRANSPORT__;
    if (transport) return transport(command, raw, args);
    let response;
    try {
      response = await fetch(ipc + encodeURIComponent(command), {
        method: 'POST',
        headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
        body: raw ? args : JSON.stringify(args),
      });
    } catch (error) {
      throw 'command ' + command + ' could not be delivered: ' + error;
    }
    const type = response.headers.get('Content-Type') || '';
    if (!response.ok) {
      const text = await response.text();
      let message = text;
      try { message = JSON.parse(text); } catch (_) { /* not JSON: the text is the message */ }
      throw typeof message === 'string' ? message : text;
    }
    if (type.startsWith('application/json')) return response.json();
    return response.arrayBuffer();
  }
  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
  }
  function unlisten(name, handler) {
    const set = listeners.get(name);
    if (set) set.delete(handler);
  }
  const channels = new Map();
  let nextChannel = 1;
  function channel(handler) {
    const id = nextChannel++;
    channels.set(id, { handler, queue: Promise.resolve() });
    return id;
  }
  function closeChannel(id) { channels.delete(id); }
  // Messages are taken and handled one fetch after the other, so they arrive in order.
  function channelReady(id) {
    const entry = channels.get(id);
    if (!entry) return;
    entry.queue = entry.queue.then(async () => {
      let messages = [];
      try { messages = await invoke('channel.fetch', { channel: id }); } catch (error) {
        console.error(error);
      }
      for (const message of messages) {
        try { entry.handler(message); } catch (error) { console.error(error); }
      }
    });
  }
  function dispatchEvent(name, payload) {
    for (const handler of [...(listeners.get(name) || [])]) {
      try { handler({ event: name, payload }); } catch (error) { console.error(error); }
    }
  }
  Object.defineProperty(window, '__ARDEL_INTERNALS__', {
    value: Object.freeze({
      invoke, listen, unlisten, dispatchEvent, channel, closeChannel, channelReady,
    }),
  });
})();)js";

}  // namespace ardel::framework
