import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toastStore } from './toast.svelte.js';

const messages = () => toastStore.toasts.map((toast) => toast.message);

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  toastStore.clear();
  vi.useRealTimers();
});

describe('toastStore', () => {
  it('keeps errors until closed and lets warnings expire in the order shown, newest on top', () => {
    toastStore.error('broken');
    toastStore.warning('first');
    vi.advanceTimersByTime(1000);
    toastStore.warning('second');
    expect(messages()).toEqual(['second', 'first', 'broken']);
    vi.advanceTimersByTime(4000);
    expect(messages()).toEqual(['second', 'broken']);
    vi.advanceTimersByTime(1000);
    expect(messages()).toEqual(['broken']);
    vi.advanceTimersByTime(60_000);
    expect(messages()).toEqual(['broken']);
  });

  it.each([
    ['success', 4000],
    ['info', 5000],
    ['warning', 5000],
  ])('%s toasts go after %i ms by default', (type, ms) => {
    toastStore[type]('note');
    vi.advanceTimersByTime(ms - 1);
    expect(toastStore.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toastStore.toasts).toHaveLength(0);
  });

  it('gives growing ids that a dismiss, a clear or an unknown id never reuse or disturb', () => {
    const first = toastStore.show('a');
    const second = toastStore.show('b', { type: 'success', dismissible: false, autoDismiss: 0 });
    expect(Number(second.slice(6))).toBe(Number(first.slice(6)) + 1);
    expect(toastStore.toasts[0]).toEqual({
      id: second,
      type: 'success',
      message: 'b',
      dismissible: false,
      autoDismiss: 0,
    });
    expect(toastStore.toasts[1]).toMatchObject({ id: first, type: 'info', dismissible: true, autoDismiss: 5000 });

    toastStore.dismiss('toast-unknown');
    expect(toastStore.toasts).toHaveLength(2);
    toastStore.dismiss(first);
    // The cancelled timer must not take a later toast with it.
    const third = toastStore.show('c', { autoDismiss: 0 });
    vi.advanceTimersByTime(10_000);
    expect(toastStore.toasts.map((toast) => toast.id)).toEqual([third, second]);

    toastStore.show('d');
    toastStore.clear();
    expect(toastStore.toasts).toEqual([]);
    expect(toastStore.show('e')).not.toBe(first);
    expect(vi.getTimerCount()).toBe(1);
  });
});
