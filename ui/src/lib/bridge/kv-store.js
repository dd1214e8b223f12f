// A key-value store of the host, saved by the host as a JSON file.
import { plugin } from './ipc.js';

const call = (operation, args) => plugin('store', operation, args);

export class KeyValueStore {
  #rid;

  constructor(rid) {
    this.#rid = rid;
  }

  /** Opens the store file; autoSave is the delay in ms before the host writes changes. */
  static async load(path, options = {}) {
    return new KeyValueStore(await call('load', { path, options }));
  }

  /** The stored value, or undefined when the key is absent. */
  async get(key) {
    const [value, exists] = await call('get', { rid: this.#rid, key });
    return exists ? value : undefined;
  }

  set(key, value) {
    return call('set', { rid: this.#rid, key, value });
  }

  delete(key) {
    return call('delete', { rid: this.#rid, key });
  }

  has(key) {
    return call('has', { rid: this.#rid, key });
  }

  save() {
    return call('save', { rid: this.#rid });
  }
}
