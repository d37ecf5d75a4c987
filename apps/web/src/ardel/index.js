// The page side of the desktop program's interface.
export { invoke, isDesktop } from './core.js';
export { listen, once } from './event.js';
export { getCurrentWindow } from './window.js';
