// The program's process: end it, or start it again.
import { invoke } from './core.js';

export function exit(code = 0) {
  return invoke('process.exit', { code });
}

export function relaunch() {
  return invoke('process.restart');
}
