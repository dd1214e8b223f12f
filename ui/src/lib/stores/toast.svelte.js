// Short messages stacked at the top right of the window, newest first.
const TYPED_DEFAULTS = Object.freeze({ success: 4000, error: 0, warning: 5000, info: 5000 });

class ToastStore {
  #toasts = $state([]);
  #timers = new Map();
  // Ids stay unique for the page's life, so a late dismiss never hits a newer toast.
  #counter = 0;

  get toasts() {
    return this.#toasts;
  }

  show(message, { type = 'info', dismissible = true, autoDismiss = 5000 } = {}) {
    this.#counter += 1;
    const id = `toast-${this.#counter}`;
    this.#toasts = [{ id, type, message, dismissible, autoDismiss }, ...this.#toasts];
    if (autoDismiss > 0)
      this.#timers.set(
        id,
        setTimeout(() => this.dismiss(id), autoDismiss),
      );
    return id;
  }

  dismiss(id) {
    clearTimeout(this.#timers.get(id));
    this.#timers.delete(id);
    if (this.#toasts.some((toast) => toast.id === id)) {
      this.#toasts = this.#toasts.filter((toast) => toast.id !== id);
    }
  }

  clear() {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
    this.#toasts = [];
  }

  success(message, ms = TYPED_DEFAULTS.success) {
    return this.show(message, { type: 'success', autoDismiss: ms });
  }

  error(message, ms = TYPED_DEFAULTS.error) {
    return this.show(message, { type: 'error', autoDismiss: ms });
  }

  warning(message, ms = TYPED_DEFAULTS.warning) {
    return this.show(message, { type: 'warning', autoDismiss: ms });
  }

  info(message, ms = TYPED_DEFAULTS.info) {
    return this.show(message, { type: 'info', autoDismiss: ms });
  }
}

export const toastStore = new ToastStore();
