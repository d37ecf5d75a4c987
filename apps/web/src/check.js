// The check page: shows the launch files and the pending link that it took once at start,
// every event that the desktop program sends, and lets a person open, hash and save a drawing,
// export a note through the file dialogs and read the text of PNG tiles.
import {
  invoke, isDesktop, listen, getCurrentWindow, Menu, Submenu, MenuItem, PredefinedMenuItem,
} from './ardel/index.js';

const state = {
  launchFiles: null, pendingLink: undefined, events: [], errors: [], menu: null, ocrReport: null,
};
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

// Base64 of `bytes` as the saves take it: standard alphabet, padded, no line breaks.
export function toBase64(bytes) {
  const view = new Uint8Array(bytes);
  const parts = [];
  for (let i = 0; i < view.length; i += 0x8000) {
    parts.push(String.fromCharCode.apply(null, view.subarray(i, i + 0x8000)));
  }
  return btoa(parts.join(''));
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

function show(id, text) {
  document.getElementById(id).textContent = text;
}

// The drawing the page holds: its path and the bytes it read.
const drawing = { path: null, bytes: null };

async function openDrawing() {
  const path = await invoke('pick_pdf_file');
  if (!path) return;
  const bytes = await invoke('read_pdf_file', { path });
  drawing.path = path;
  drawing.bytes = bytes;
  show('drawing-path', path);
  show('drawing-size', `${bytes.byteLength} bytes`);
  show('drawing-read-sha256', await sha256Hex(bytes));
  document.getElementById('hash-drawing').disabled = false;
  document.getElementById('save-drawing').disabled = false;
  await hashDrawing();
}

async function hashDrawing() {
  const { sha256, size } = await invoke('hash_pdf_file', { path: drawing.path });
  show('drawing-sha256', `${sha256} (${size} bytes)`);
  document.getElementById('drawing').dataset.state = 'open';
}

async function saveDrawing() {
  const written = await invoke('save_pdf_file', {
    path: drawing.path,
    dataBase64: toBase64(drawing.bytes),
  });
  show('drawing-saved', `${written} bytes written`);
}

async function exportNote() {
  const path = await invoke('pick_save_path', { suggestedName: 'note.txt', extension: 'txt' });
  if (!path) {
    show('export-result', 'cancelled');
    return;
  }
  const text = new TextEncoder().encode(document.getElementById('note').value);
  const written = await invoke('save_bytes_file', { path, dataBase64: toBase64(text) });
  show('export-result', `${written} bytes written to ${path}`);
}

// One entry per tile, in tile order: its file name and what the report says of it.
function showReport(names, report) {
  const entries = [];
  for (const entry of report.images) {
    entries.push({ index: entry.index, text: entry.lines.map((line) => line.text).join(' / ') });
  }
  for (const entry of report.skipped) entries.push({ index: entry.index, text: `(${entry.reason})` });
  for (const entry of report.errors) entries.push({ index: entry.index, text: `(${entry.error})` });
  entries.sort((a, b) => a.index - b.index);
  const list = document.getElementById('ocr-lines');
  list.replaceChildren();
  for (const { index, text } of entries) {
    const item = document.createElement('li');
    item.dataset.index = index;
    item.textContent = `${names[index] ?? `tile ${index}`}: ${text || '(no lines)'}`;
    list.append(item);
  }
  list.dataset.state = 'done';
}

async function recogniseTiles() {
  const files = Array.from(document.getElementById('ocr-tiles').files);
  if (files.length === 0) {
    show('ocr-result', 'pick one or more PNG tiles first');
    return;
  }
  document.getElementById('ocr-lines').dataset.state = 'reading';
  show('ocr-result', `reading ${files.length} tile(s)…`);
  const images = await Promise.all(files.map(async (file) => toBase64(await file.arrayBuffer())));
  const report = await invoke('ocr_images', { images, minText: 1 });
  state.ocrReport = report;
  showReport(files.map((file) => file.name), report);
  show('ocr-result', `${report.images.length} read, ${report.skipped.length} blank, ` +
    `${report.errors.length} failed`);
}

function control(id, action) {
  document.getElementById(id).addEventListener('click', async () => {
    try {
      await action();
    } catch (error) {
      report(id, error);
    }
  });
}

// The window's menu bar. Building it again replaces the bar and releases the menu it replaced,
// as the front end does when its list of recent drawings changes.
async function buildMenuBar() {
  const hello = await MenuItem.new({
    id: 'say-hello',
    text: 'Say hello',
    accelerator: 'CmdOrCtrl+Shift+H',
    action: (id) => recordEvent({ event: 'menu', payload: id }),
  });
  const file = await Submenu.new({
    text: 'File',
    items: [hello, await PredefinedMenuItem.new({ item: 'separator' }),
      await PredefinedMenuItem.new({ item: 'close_window', text: 'Close' })],
  });
  const edit = await Submenu.new({
    text: 'Edit',
    items: [await PredefinedMenuItem.new({ item: 'copy', text: 'Copy' }),
      await PredefinedMenuItem.new({ item: 'paste', text: 'Paste' })],
  });
  const menu = await Menu.new({ items: [file, edit] });
  const replaced = await menu.setAsWindowMenu();
  if (replaced !== null) await invoke('resource.close', { rid: replaced });
  state.menu = { rid: menu.rid, replaced };
}
window.ardelBuildMenuBar = buildMenuBar;

async function start() {
  control('open-drawing', openDrawing);
  control('hash-drawing', hashDrawing);
  control('save-drawing', saveDrawing);
  control('export-note', exportNote);
  control('ocr-recognise', async () => {
    try {
      await recogniseTiles();
    } catch (error) {
      show('ocr-result', 'failed');
      document.getElementById('ocr-lines').dataset.state = 'failed';
      throw error;
    }
  });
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

  try {
    await buildMenuBar();
  } catch (error) {
    report('menu bar', error);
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
