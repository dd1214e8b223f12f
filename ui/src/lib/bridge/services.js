// Host services: file dialogs, the system opener and application information.
import { plugin } from './ipc.js';

export const dialog = {
  /** Resolves with null, one path or a list of paths. */
  open: (options = {}) => plugin('dialog', 'open', { options }),
  /** Resolves with null or the chosen path. */
  save: (options = {}) => plugin('dialog', 'save', { options }),
  message: (message, options = {}) => plugin('dialog', 'message', { message, options }),
};

export const opener = {
  openUrl: (url) => plugin('opener', 'open_url', { url }),
  openPath: (path) => plugin('opener', 'open_path', { path }),
  revealItemInDir: (path) => plugin('opener', 'reveal_item_in_dir', { path }),
};

export const appInfo = {
  getVersion: () => plugin('app', 'version'),
  getName: () => plugin('app', 'name'),
};

export const analytics = {
  trackEvent: (name, props) => plugin('aptabase', 'track_event', { name, props: props ?? null }),
};
