import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { deferred, freshSingleFileState, installBridgeMock, settle } from '../../test/bridge-mock.js';
import { translator } from '../../lib/i18n/translator.svelte.js';
import { renderNotices } from '../../lib/notices.js';
import App from '../../App.svelte';
import AboutDialog from './AboutDialog.svelte';
import AcknowledgementsDialog from './AcknowledgementsDialog.svelte';

const NOTICES =
  '# Third-party notices\n\n\nIntro text.\n\n## qpdf\n\n> Licensed under Apache.\n\n[mail us](mailto:legal@example.org) [site](https://example.org/x) [top](#top)\n';

let bridge;
const host = (overrides = {}) => {
  bridge = installBridgeMock({
    'plugin:app|version': '1.3.0',
    get_arch: 'x86_64',
    read_third_party_licenses: NOTICES,
    'plugin:opener|open_url': null,
    ...overrides,
  });
};
const opened = () => bridge.called('plugin:opener|open_url').map((call) => call.args.url);
const escape = () => fireEvent.keyDown(window, { key: 'Escape' });

beforeEach(() => freshSingleFileState(vi));
afterEach(() => {
  cleanup();
  translator.locale = 'en';
  delete window.webkit;
});

describe('notices rendering', () => {
  it.each([
    ['a leading first-level title and its blank lines go', '  # Notices\n\n\nBody', '<p>Body</p>'],
    ['a second-level title at the start stays', '## Notices\nBody', '<h2>Notices</h2>'],
    ['a title further down stays', 'Intro\n\n# Later', '<h1>Later</h1>'],
    ['a single line break does not break the line', 'one\ntwo', '<p>one\ntwo</p>'],
    ['GitHub tables render', '| a |\n|---|\n| b |', '<table>'],
  ])('%s', (_name, markdown, expected) => {
    const html = renderNotices(markdown);
    expect(html).toContain(expected);
    expect(html).not.toContain('<h1>Notices');
  });

  it.each([
    ['raw HTML blocks', '<script>alert(1)</script>\n\ntext'],
    ['inline HTML', 'a <img src=x onerror="alert(1)"> b'],
    ['script links', '[click](javascript:alert(1))'],
    ['images', '![x](https://example.org/x.png)'],
  ])('%s cannot put live markup in the page', (_name, markdown) => {
    const box = document.createElement('div');
    box.innerHTML = renderNotices(markdown);
    expect(box.querySelector('script, img, [onerror], a[href^="javascript"]')).toBeNull();
  });
});

describe('AboutDialog', () => {
  it('opens on the "show-about" menu event, shows version and build, and closes on Escape', async () => {
    host({ 'plugin:store|get': [true, true], 'plugin:store|load': 1, get_arch: 'Universal (x86_64)' });
    render(App);
    await settle();
    expect(screen.queryByTestId('version-line')).toBeNull();
    bridge.emit('show-about', null);
    await settle();
    expect(screen.getByTestId('version-line').textContent).toBe('Version 1.3.0 · Universal (x86_64)');
    await escape();
    expect(screen.queryByTestId('version-line')).toBeNull();
  });

  it.each([
    [
      'the version',
      {
        'plugin:app|version': () => {
          throw new Error('no');
        },
      },
      'Version  · x86_64',
    ],
    [
      'the architecture',
      {
        get_arch: () => {
          throw new Error('no');
        },
      },
      'Version 1.3.0',
    ],
  ])('leaves %s out when its request fails', async (_name, overrides, line) => {
    host(overrides);
    render(AboutDialog, { props: { onClose: () => {} } });
    await settle();
    expect(screen.getByTestId('version-line').textContent).toBe(line);
  });

  it('opens the developer site on the tenth click on the name, counting afresh on each opening', async () => {
    host();
    const credit = () => screen.getByRole('button', { name: 'The Zantrel Team' });
    const first = render(AboutDialog, { props: { onClose: () => {} } });
    for (let i = 0; i < 5; i += 1) await fireEvent.click(credit());
    first.unmount();
    render(AboutDialog, { props: { onClose: () => {} } });
    for (let i = 0; i < 9; i += 1) await fireEvent.click(credit());
    await settle();
    expect(opened()).toEqual([]);
    await fireEvent.click(credit());
    await settle();
    expect(opened()).toEqual(['https://corvane.com/team/?utm_source=zantrel&utm_medium=app&utm_campaign=easter-egg']);
  });

  it('puts the name where the language places it', async () => {
    host();
    translator.locale = 'zh';
    render(AboutDialog, { props: { onClose: () => {} } });
    expect(screen.getByTestId('credit').querySelector('button').textContent).toBe('The Zantrel Team');
    expect(screen.getByTestId('credit').textContent).toMatch(/^由 The Zantrel Team 开发/);
  });

  it('opens the notices over itself; Close shuts only the notices, Escape shuts both', async () => {
    host();
    const onClose = vi.fn();
    render(AboutDialog, { props: { onClose } });
    const noticesButton = screen.getByRole('button', { name: 'Notices & Acknowledgements' });
    noticesButton.focus();
    await fireEvent.click(noticesButton);
    await settle();
    expect(screen.getByTestId('notices-body')).toBeTruthy();
    // The notices in front take the focus and give it back when they close.
    const notices = screen.getByRole('dialog', { name: 'Notices & Acknowledgements' });
    expect(notices.contains(document.activeElement)).toBe(true);
    noticesButton.focus();
    expect(notices.contains(document.activeElement)).toBe(true);
    await fireEvent.click(screen.getByText('Close'));
    expect(screen.queryByTestId('notices-body')).toBeNull();
    expect(document.activeElement).toBe(noticesButton);
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByRole('button', { name: 'Notices & Acknowledgements' }));
    await settle();
    await escape();
    expect(screen.queryByTestId('notices-body')).toBeNull();
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe('AcknowledgementsDialog', () => {
  it.each([
    ['en', false],
    ['de', true],
  ])('in locale %s shows the notices without their title, with the English-only note: %s', async (locale, note) => {
    host();
    translator.locale = locale;
    render(AcknowledgementsDialog, { props: { onClose: () => {} } });
    await settle();
    const body = screen.getByTestId('notices-body');
    expect(body.querySelector('h1')).toBeNull();
    expect(body.querySelector('h2').textContent).toBe('qpdf');
    expect(screen.queryByTestId('english-only') !== null).toBe(note);
  });

  it('shows the loading face until the text arrives', async () => {
    const text = deferred();
    host({ read_third_party_licenses: () => text.promise });
    render(AcknowledgementsDialog, { props: { onClose: () => {} } });
    await settle();
    expect(screen.getByText('Loading licenses…')).toBeTruthy();
    text.resolve('Body');
    await settle();
    expect(screen.getByTestId('notices-body').textContent.trim()).toBe('Body');
  });

  it('opens web and mail links with the system browser and leaves anchors alone', async () => {
    host();
    render(AcknowledgementsDialog, { props: { onClose: () => {} } });
    await settle();
    const link = (name) => screen.getByRole('link', { name });
    expect(await fireEvent.click(link('mail us'))).toBe(false);
    expect(await fireEvent.click(link('site'))).toBe(false);
    expect(await fireEvent.click(link('top'))).toBe(true);
    await settle();
    expect(opened()).toEqual(['mailto:legal@example.org', 'https://example.org/x']);
  });

  it('shows the native message and the online fallback when the file cannot be read', async () => {
    host({
      read_third_party_licenses: () => {
        throw new Error('THIRD_PARTY_LICENSES.md not found');
      },
    });
    render(AcknowledgementsDialog, { props: { onClose: () => {} } });
    await settle();
    expect(screen.getByText('Could not load bundled license file.')).toBeTruthy();
    expect(screen.getByTestId('notices-error').textContent).toBe('THIRD_PARTY_LICENSES.md not found');
    await fireEvent.click(screen.getAllByRole('button', { name: /View online/ })[0]);
    await settle();
    expect(opened()).toEqual([
      'https://zantrel.app/license/?utm_source=zantrel&utm_medium=app&utm_campaign=oss-fallback',
    ]);
  });

  it('closes on a backdrop click but not on a click in the card', async () => {
    host();
    const onClose = vi.fn();
    render(AcknowledgementsDialog, { props: { onClose } });
    await settle();
    await fireEvent.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByTestId('notices-backdrop'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
