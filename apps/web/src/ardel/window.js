// The page's own window: title, close and the close request that the page decides.
import { invoke } from './core.js';
import { listen } from './event.js';

const closeRequested = 'window:close-requested';

class CloseRequestedEvent {
  #prevented = false;
  preventDefault() { this.#prevented = true; }
  isPreventDefault() { return this.#prevented; }
}

class CurrentWindow {
  // Sets the window's title.
  setTitle(title) {
    return invoke('window.set_title', { title });
  }

  // Asks the window to close. This raises a close request, which the page's handler decides.
  close() {
    return invoke('window.close');
  }

  // Ends the window without a close request.
  destroy() {
    return invoke('window.destroy');
  }

  // While subscribed, a request to close the window (its close button, or close()) calls
  // `handler(event)` instead of closing it. The window is destroyed after the handler unless
  // the handler called event.preventDefault(). Resolves with a function that ends the
  // subscription.
  onCloseRequested(handler) {
    return listen(closeRequested, async () => {
      const event = new CloseRequestedEvent();
      await handler(event);
      if (!event.isPreventDefault()) await this.destroy();
    });
  }
}

const current = new CurrentWindow();

// The window that holds this page.
export function getCurrentWindow() {
  return current;
}
