// Files dropped on the window, waiting for the root view to take them.
import { appWindow } from '../../lib/bridge/window.js';
import { ACCEPTED_EXTENSIONS, fileExtension } from '../../lib/files.js';

class DropStore {
  #isDragging = $state(false);
  #droppedFile = $state(null);
  #droppedFiles = $state([]);
  #error = $state(null);

  get isDragging() {
    return this.#isDragging;
  }
  get droppedFile() {
    return this.#droppedFile;
  }
  get droppedFiles() {
    return this.#droppedFiles;
  }
  get error() {
    return this.#error;
  }

  /**
   * Subscribes to the window's drag and drop; `ondrop` is called after each
   * drop has been taken in. Resolves with the unsubscribe operation.
   */
  init(ondrop = () => {}) {
    return appWindow.onDragDropEvent(({ payload }) => {
      if (this.#handle(payload ?? {})) ondrop();
    });
  }

  /** Takes in one delivery; true for a drop. */
  #handle({ type, paths }) {
    if (type === 'over') {
      this.#isDragging = true;
    } else if (type === 'leave') {
      this.#isDragging = false;
    } else if (type === 'drop') {
      this.#isDragging = false;
      this.#error = null;
      if (Array.isArray(paths) && paths.length > 0) this.#takeDrop(paths);
      return true;
    }
    return false;
  }

  #takeDrop(paths) {
    const kept = paths.filter((path) => ACCEPTED_EXTENSIONS.includes(fileExtension(String(path))));
    if (kept.length === 0) {
      this.#error = `Unsupported file type: .${fileExtension(String(paths[0]))}. Accepted: ${ACCEPTED_EXTENSIONS.join(', ')}`;
    } else if (kept.length === 1) {
      this.#droppedFile = kept[0];
      this.#droppedFiles = [];
    } else {
      this.#droppedFile = null;
      this.#droppedFiles = kept;
    }
  }

  consumeDroppedFile() {
    const path = this.#droppedFile;
    this.#droppedFile = null;
    return path;
  }

  consumeDroppedFiles() {
    const paths = [...this.#droppedFiles];
    this.#droppedFiles = [];
    return paths;
  }

  reset() {
    this.#isDragging = false;
    this.#droppedFile = null;
    this.#droppedFiles = [];
    this.#error = null;
  }
}

export const dropStore = new DropStore();
