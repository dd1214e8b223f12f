import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { installBridgeMock, settle, storeCommands } from '../../test/bridge-mock.js';
import ContextMenu, { placeMenu } from './ContextMenu.svelte';
import WindowFrame from './WindowFrame.svelte';
import Titlebar from './Titlebar.svelte';
import Tooltip from './Tooltip.svelte';
import Toaster from './Toaster.svelte';
import { toastStore } from '../../lib/stores/toast.svelte.js';
import App from '../../App.svelte';

let bridge;
beforeEach(() => {
  bridge = installBridgeMock({
    'plugin:window|start_dragging': null,
    'plugin:window|maximize': null,
    'plugin:window|unmaximize': null,
    'plugin:opener|open_url': null,
  });
});
afterEach(() => {
  cleanup();
  toastStore.clear();
  vi.useRealTimers();
  document.body.innerHTML = '';
  delete window.webkit;
});

function rightClick(target = document.body, init = {}) {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 100, clientY: 100, ...init });
  target.dispatchEvent(event);
  return event;
}

const menu = () => screen.queryByTestId('context-menu');
const entries = () => screen.queryAllByRole('menuitem').map((item) => item.textContent.trim());

describe('ContextMenu', () => {
  it('opens on a right-click and gives way to the web view menu in fields or with a modifier', async () => {
    render(ContextMenu);
    const field = document.body.appendChild(document.createElement('textarea'));
    for (const [target, init] of [
      [field, {}],
      [document.body, { ctrlKey: true }],
      [document.body, { metaKey: true }],
    ]) {
      expect(rightClick(target, init).defaultPrevented).toBe(false);
      await settle(1);
      expect(menu()).toBeNull();
    }
    expect(rightClick().defaultPrevented).toBe(true);
    await settle(1);
    expect(entries()).toEqual(['Open File…', 'Open Files…', 'Settings', 'Check for Updates', 'About', 'Visit Zantrel']);
  });

  it('shows no menu at all while disabled', async () => {
    render(ContextMenu, { props: { disabled: true } });
    expect(rightClick().defaultPrevented).toBe(true);
    await settle(1);
    expect(menu()).toBeNull();
  });

  it('closes on a second right-click, a click anywhere or Escape, but not on the opening turn', async () => {
    render(ContextMenu);
    const closers = [
      () => rightClick(),
      () => document.body.click(),
      () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })),
    ];
    for (const close of closers) {
      rightClick();
      document.body.click(); // same turn as the opening: ignored
      await settle(1);
      expect(menu()).not.toBeNull();
      close();
      await settle(1);
      expect(menu()).toBeNull();
    }
  });

  it.each([
    ['room on both sides', [100, 100], { left: 100, top: 100 }],
    ['near the right edge', [974, 100], { left: 754, top: 100 }],
    ['near the bottom', [100, 700], { left: 100, top: 480 }],
    ['in a small window, kept off the top-left edge', [150, 150], { left: 6, top: 6 }],
  ])('is placed %s', (_, [x, y], expected) => {
    const small = x === 150;
    expect(placeMenu(x, y, 220, 220, small ? 200 : 1024, small ? 200 : 768)).toEqual(expected);
  });

  it('greys out the file entries while busy but keeps the others working, and shows the guide only when asked', async () => {
    const onOpenSettings = vi.fn();
    const onShowGuide = vi.fn();
    bridge.handlers['plugin:dialog|open'] = '/docs/a.pdf';
    render(ContextMenu, { props: { isBusy: true, showGuide: true, onOpenSettings, onShowGuide } });
    rightClick();
    await settle(1);
    expect(entries()).toContain('Show Guide');
    expect(screen.getByText('Open Files…').closest('button').getAttribute('aria-disabled')).toBe('true');
    await fireEvent.click(screen.getByText('Open File…'));
    await settle();
    expect(bridge.called('plugin:dialog|open')).toHaveLength(0);
    rightClick();
    await settle(1);

    await fireEvent.click(screen.getByText('Show Guide'));
    await settle(1);
    expect(onShowGuide).toHaveBeenCalledOnce();
    expect(menu()).toBeNull();
    rightClick();
    await settle(1);
    await fireEvent.click(screen.getByText('Settings'));
    expect(onOpenSettings).toHaveBeenCalledOnce();
  });

  it.each([
    ['Open File…', '/docs/a.pdf', 'onFileSelected', '/docs/a.pdf', false],
    ['Open Files…', ['/docs/a.pdf'], 'onBulkFiles', ['/docs/a.pdf'], true],
    ['Open Files…', [], 'onBulkFiles', undefined, true],
    ['Open File…', null, 'onFileSelected', undefined, false],
  ])('%s with %j chosen', async (entry, chosen, handler, expected, multiple) => {
    bridge.handlers['plugin:dialog|open'] = chosen;
    const spy = vi.fn();
    render(ContextMenu, { props: { [handler]: spy } });
    rightClick();
    await settle(1);
    await fireEvent.click(screen.getByText(entry));
    await settle();
    const options = bridge.called('plugin:dialog|open')[0].args.options;
    expect(options).toMatchObject({ multiple, filters: [{ name: 'PDF Files', extensions: ['pdf'] }] });
    expect(options.title).toBe(multiple ? 'Select PDF files' : 'Select a PDF file');
    if (expected === undefined) expect(spy).not.toHaveBeenCalled();
    else expect(spy).toHaveBeenCalledWith(expected);
  });

  it('opens the product site with the menu campaign and asks for a forced update check', async () => {
    const onCheckUpdates = vi.fn();
    render(ContextMenu, { props: { onCheckUpdates } });
    rightClick();
    await settle(1);
    await fireEvent.click(screen.getByText('Visit Zantrel'));
    await settle();
    expect(bridge.called('plugin:opener|open_url')[0].args.url).toMatch(
      /\/\?utm_source=zantrel&utm_medium=app&utm_campaign=context-menu$/,
    );
    rightClick();
    await settle(1);
    await fireEvent.click(screen.getByText('Check for Updates'));
    expect(onCheckUpdates).toHaveBeenCalledOnce();
  });
});

describe('WindowFrame', () => {
  it('drags the window from plain content only, never from controls or a scroll bar', async () => {
    render(WindowFrame, { props: { showHomeButton: true, onReset: () => {} } });
    const frame = screen.getByTestId('window-frame');
    const add = (html) => {
      const holder = frame.appendChild(document.createElement('div'));
      holder.innerHTML = html;
      return holder.firstElementChild;
    };
    const paragraph = add('<p>Some text</p>');
    const scroller = add('<div>long</div>');
    Object.defineProperties(scroller, {
      scrollHeight: { value: 400 },
      clientHeight: { value: 100 },
      clientWidth: { value: 85 },
    });
    const cases = [
      [paragraph, {}, 1],
      [add('<button><span>inner</span></button>').firstElementChild, {}, 0],
      [add('<input />'), {}, 0],
      [add('<div role="button">x</div>'), {}, 0],
      [screen.getByRole('button', { name: 'Settings' }), {}, 0],
      [scroller, { clientX: 90 }, 0],
      [scroller, { clientX: 40 }, 1],
    ];
    for (const [target, init, drags] of cases) {
      bridge.calls.length = 0;
      await fireEvent.mouseDown(target, init);
      await settle(1);
      expect(bridge.called('plugin:window|start_dragging'), target.outerHTML).toHaveLength(drags);
    }
  });

  it('shows Start over only when asked and routes the corner buttons', async () => {
    const onReset = vi.fn();
    const onOpenAbout = vi.fn();
    const view = render(WindowFrame, { props: { showHomeButton: false, onReset, onOpenAbout } });
    expect(screen.queryByRole('button', { name: 'Start over' })).toBeNull();
    await view.rerender({ showHomeButton: true, onReset, onOpenAbout });
    await fireEvent.click(screen.getByRole('button', { name: 'Start over' }));
    await fireEvent.click(screen.getByRole('button', { name: 'About' }));
    expect(onReset).toHaveBeenCalledOnce();
    expect(onOpenAbout).toHaveBeenCalledOnce();
  });
});

describe('Titlebar', () => {
  it.each([
    [false, 'plugin:window|maximize'],
    [true, 'plugin:window|unmaximize'],
  ])('Maximize on a window maximised=%s calls %s', async (maximized, expected) => {
    bridge.handlers['plugin:window|is_maximized'] = maximized;
    render(Titlebar);
    await fireEvent.click(screen.getByTitle('Maximize'));
    await settle();
    expect(bridge.commands()).toContain(expected);
    expect(bridge.commands()).not.toContain(maximized ? 'plugin:window|maximize' : 'plugin:window|unmaximize');
  });

  it('opens the page menu from the logo', async () => {
    render(Titlebar);
    const seen = vi.fn();
    document.addEventListener('contextmenu', seen, { once: true });
    await fireEvent.click(document.querySelector('.titlebar-logo'));
    expect(seen).toHaveBeenCalledOnce();
  });
});

describe('Tooltip', () => {
  const label = () => screen.getByRole('tooltip', { hidden: true });

  it('shows on hover after its delay and hides on leaving', async () => {
    vi.useFakeTimers();
    render(Tooltip, { props: { text: 'Hint', delay: 300 } });
    const wrapper = label().parentElement;
    await fireEvent.mouseEnter(wrapper);
    vi.advanceTimersByTime(299);
    await settle(0);
    expect(label().classList.contains('tooltip-shown')).toBe(false);
    vi.advanceTimersByTime(1);
    await vi.waitFor(() => expect(label().classList.contains('tooltip-shown')).toBe(true));
    await fireEvent.mouseLeave(wrapper);
    expect(label().classList.contains('tooltip-shown')).toBe(false);
  });

  it('with a click trigger toggles, and an outside click from the next turn on hides it', async () => {
    vi.useFakeTimers();
    render(Tooltip, { props: { text: 'Hint', trigger: 'click', position: 'bottom', align: 'end' } });
    expect(label().className).toContain('tooltip-align-end');
    const wrapper = label().parentElement;
    await fireEvent.click(wrapper);
    await fireEvent.click(document.body); // same turn: ignored
    expect(label().classList.contains('tooltip-shown')).toBe(true);
    vi.advanceTimersByTime(0);
    await fireEvent.click(document.body);
    expect(label().classList.contains('tooltip-shown')).toBe(false);
    await fireEvent.click(wrapper);
    await fireEvent.click(wrapper);
    expect(label().classList.contains('tooltip-shown')).toBe(false);
  });
});

describe('Toaster', () => {
  it('draws nothing when empty and closes a dismissible toast from its cross', async () => {
    render(Toaster);
    expect(screen.queryByTestId('toaster')).toBeNull();
    toastStore.error('Disk full');
    toastStore.show('Pinned', { dismissible: false, autoDismiss: 0 });
    await settle(1);
    const alerts = screen.getAllByRole('alert');
    expect(alerts.map((alert) => alert.textContent.trim())).toEqual(['Pinned', 'Disk full']);
    expect(alerts[0].querySelector('button')).toBeNull();
    await fireEvent.click(alerts[1].querySelector('button'));
    expect(toastStore.toasts.map((toast) => toast.message)).toEqual(['Pinned']);
  });
});

describe('App', () => {
  it('frames the views and shows a refused drop as an error toast that stays', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    Object.assign(bridge.handlers, storeCommands(new Map(Object.entries({ onboardingCompleted: true, locale: 'en' }))));
    render(App);
    await settle();
    expect(screen.getByTestId('window-frame')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Start over' })).toBeNull();
    bridge.emit('zantrel://drag-drop', { type: 'drop', paths: ['/docs/notes.docx'], position: { x: 0, y: 0 } });
    await settle();
    expect(screen.getByRole('alert').textContent).toContain('Unsupported file type: .docx');
    expect(toastStore.toasts[0]).toMatchObject({ type: 'error', autoDismiss: 0 });
  });
});
