// The page's own window.
import { emit, listen, plugin } from './ipc.js';

export const DRAG_DROP_EVENT = 'zantrel://drag-drop';
// The host covers the page until the page sends this.
export const PAGE_READY_EVENT = 'zantrel://page-ready';

// The second frame's callback runs once the first has been drawn.
const afterNextPaint = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

export const appWindow = {
  setTheme: (theme) => plugin('window', 'set_theme', { theme: theme ?? null }),
  minimize: () => plugin('window', 'minimize'),
  maximize: () => plugin('window', 'maximize'),
  unmaximize: () => plugin('window', 'unmaximize'),
  isMaximized: () => plugin('window', 'is_maximized'),
  close: () => plugin('window', 'close'),
  startDragging: () => plugin('window', 'start_dragging'),
  /** The first screen is drawn (language applied, welcome dialog decided): the host may show it. */
  pageReady: () => afterNextPaint().then(() => emit(PAGE_READY_EVENT)),
  /** The handler receives {payload} with the drag's kind, paths and position. */
  onDragDropEvent: (handler) => listen(DRAG_DROP_EVENT, handler),
};
