// Updates: check the update channel, then download and install the offered version.
import { invoke } from './core.js';

export class Update {
  constructor(metadata) {
    this.rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date;
    this.body = metadata.body;
    this.rawJson = metadata.rawJson;
  }

  // Downloads, verifies and installs the update; `onEvent` receives { event: 'Started',
  // data: { contentLength } }, { event: 'Progress', data: { chunkLength } } and
  // { event: 'Finished' }. The program ends once the installer has started.
  async downloadAndInstall(onEvent) {
    const bridge = window.__ARDEL_INTERNALS__;
    const channel = bridge.channel((message) => onEvent && onEvent(message));
    try {
      await invoke('updater.download_and_install', { rid: this.rid, onEvent: channel });
    } finally {
      bridge.closeChannel(channel);
    }
  }

  close() {
    return invoke('resource.close', { rid: this.rid });
  }
}

// Resolves with the offered Update, or null when this version is the newest.
export async function check() {
  const metadata = await invoke('updater.check');
  return metadata ? new Update(metadata) : null;
}
