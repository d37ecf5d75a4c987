// The page side of the desktop program's interface.
export { invoke, isDesktop } from './core.js';
export { listen, once } from './event.js';
export { getCurrentWindow } from './window.js';
export { Menu, Submenu, MenuItem, CheckMenuItem, PredefinedMenuItem } from './menu.js';
export { check } from './updater.js';
export { exit, relaunch } from './process.js';
