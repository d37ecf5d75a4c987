// Native menus: build menus, submenus, items and predefined items, and show a menu as the
// window's menu bar. An item's action runs when the item is activated.
import { invoke } from './core.js';
import { listen } from './event.js';

const actions = new Map();  // item identifier -> action
let listening = null;

function hearActivations() {
  if (!listening) {
    listening = listen('menu:activated', ({ payload }) => {
      const action = actions.get(payload);
      if (action) action(payload);
    }).catch((error) => {
      listening = null;
      throw error;
    });
  }
  return listening;
}

class MenuObject {
  constructor(rid, id, kind) {
    this.rid = rid;
    this.id = id;
    this.kind = kind;
  }

  static async create(kind, options = {}) {
    const { action, items, ...rest } = options;
    if (items) rest.items = items.map((item) => item.rid);
    const [rid, id] = await invoke('menu.new', { kind, options: rest });
    if (action) {
      await hearActivations();
      actions.set(id, action);
    }
    return new this(rid, id, kind);
  }

  text() { return invoke('menu.text', { rid: this.rid }); }
  setText(text) { return invoke('menu.set_text', { rid: this.rid, text }); }
  isEnabled() { return invoke('menu.is_enabled', { rid: this.rid }); }
  setEnabled(enabled) { return invoke('menu.set_enabled', { rid: this.rid, enabled }); }
  setAccelerator(accelerator) {
    return invoke('menu.set_accelerator', { rid: this.rid, accelerator });
  }

  // Releases the native object; the page must not use it afterwards.
  async close() {
    actions.delete(this.id);
    await invoke('resource.close', { rid: this.rid });
  }
}

class MenuHolder extends MenuObject {
  append(items) { return invoke('menu.append', { rid: this.rid, items: [].concat(items).map((i) => i.rid) }); }
  prepend(items) { return invoke('menu.prepend', { rid: this.rid, items: [].concat(items).map((i) => i.rid) }); }
  insert(items, position) {
    return invoke('menu.insert', { rid: this.rid, items: [].concat(items).map((i) => i.rid), position });
  }
  remove(item) { return invoke('menu.remove', { rid: this.rid, item: item.rid }); }
  removeAt(position) { return invoke('menu.remove_at', { rid: this.rid, position }); }
  items() { return invoke('menu.items', { rid: this.rid }); }
  get(id) { return invoke('menu.get', { rid: this.rid, id }); }
  popup() { return invoke('menu.popup', { rid: this.rid }); }
}

export class Menu extends MenuHolder {
  // options: { id, items }
  static new(options) { return this.create('Menu', options); }

  // Shows this menu as the window's menu bar. Resolves with the number of the menu it
  // replaced, or null.
  setAsWindowMenu() { return invoke('menu.set_as_window_menu', { rid: this.rid }); }
}

export class Submenu extends MenuHolder {
  // options: { id, text, enabled, items }
  static new(options) { return this.create('Submenu', options); }
}

export class MenuItem extends MenuObject {
  // options: { id, text, enabled, accelerator, action }
  static new(options) { return this.create('MenuItem', options); }
}

export class CheckMenuItem extends MenuObject {
  // options: { id, text, enabled, checked, accelerator, action }
  static new(options) { return this.create('Check', options); }
  isChecked() { return invoke('menu.is_checked', { rid: this.rid }); }
  setChecked(checked) { return invoke('menu.set_checked', { rid: this.rid, checked }); }
}

export class PredefinedMenuItem extends MenuObject {
  // options: { item: 'separator' | 'undo' | 'redo' | 'cut' | 'copy' | 'paste' | 'select_all' |
  //   'minimize' | 'maximize' | 'fullscreen' | 'close_window' | 'quit', text }
  static new(options) { return this.create('Predefined', options); }
}
