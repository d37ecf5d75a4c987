// The check page: shows the launch files and the pending link that it took once at start,
// and every event that the desktop program sends.
import { invoke, isDesktop, listen, getCurrentWindow } from './ardel/index.js';

const state = { launchFiles: null, pendingLink: undefined, events: [], errors: [] };
// Read by the end-to-end test through WebDriver.
window.ardelCheck = state;

function showList(element, items) {
  element.replaceChildren();
  if (items.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'empty';
    empty.textContent = 'none';
    element.append(empty);
  }
  for (const item of items) {
    const entry = document.createElement('li');
    entry.textContent = item;
    element.append(entry);
  }
}

function report(what, error) {
  const message = `${what}: ${error}`;
  state.errors.push(message);
  document.getElementById('status').textContent = message;
  console.error('[Check]', message);
}

function recordEvent({ event, payload }) {
  state.events.push({ event, payload });
  const entry = document.createElement('li');
  entry.dataset.event = event;
  entry.textContent = `${event} ${JSON.stringify(payload)}`;
  document.getElementById('events').append(entry);
}

async function start() {
  if (!isDesktop()) {
    report('start', 'this page runs outside the desktop program');
    return;
  }
  for (const name of ['open-pdf', 'open-share-link']) {
    try {
      await listen(name, recordEvent);
    } catch (error) {
      report(`listen ${name}`, error);
    }
  }
  // Nothing to save here: record the request and let the window close unless the page was
  // told to keep it open.
  const holdClose = document.getElementById('hold-close');
  try {
    await getCurrentWindow().onCloseRequested((event) => {
      recordEvent({ event: 'window:close-requested', payload: null });
      if (holdClose.checked) event.preventDefault();
    });
  } catch (error) {
    report('close request', error);
  }

  const files = document.getElementById('launch-files');
  try {
    state.launchFiles = await invoke('get_launch_files');
    showList(files, state.launchFiles);
    files.dataset.state = 'taken';
  } catch (error) {
    report('get_launch_files', error);
  }
  const link = document.getElementById('pending-link');
  try {
    state.pendingLink = await invoke('take_deep_link_url');
    link.textContent = state.pendingLink === null ? 'none' : state.pendingLink;
    link.dataset.state = 'taken';
  } catch (error) {
    report('take_deep_link_url', error);
  }
  document.body.dataset.ready = 'true';
}

start();
