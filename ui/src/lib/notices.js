// The bundled open-source notices: Markdown in, markup for the dialog out.
import { Marked } from 'marked';

const LEADING_TITLE = /^\s*#\s[^\n]*[\r\n]*/;
const OPENABLE = /^(https?:|mailto:)/i;
const SAFE_HREF = /^(https?:|mailto:|#)/i;

const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// The notices are read from a file; raw HTML in it is shown as text, and a
// link may only lead to a web or mail address or an anchor, so nothing in the
// file can run script in the page.
const renderer = new Marked({ gfm: true, breaks: false });
renderer.use({
  renderer: {
    html: ({ text }) => escapeHtml(text),
    link({ href, title, tokens }) {
      const label = this.parser.parseInline(tokens);
      if (!SAFE_HREF.test(String(href).trim())) return label;
      const titleAttr = title ? ` title="${escapeHtml(title)}"` : '';
      return `<a href="${escapeHtml(href)}"${titleAttr}>${label}</a>`;
    },
    image: ({ text }) => escapeHtml(text),
  },
});

/** The text without a first-level title at its very start. */
export function stripLeadingTitle(markdown) {
  return String(markdown).replace(LEADING_TITLE, '');
}

/** The notices as markup that is safe to place in the page. */
export function renderNotices(markdown) {
  return renderNoticesPart(stripLeadingTitle(markdown));
}

// Any heading starts a new part of the notices: the entries of a notices file
// sit under third-level headings, and its sections hold nearly all its text.
const PART_HEADING = /^#{1,6}\s/;
const CODE_FENCE = /^\s*(```|~~~)/;

/**
 * The notices without their leading title, cut before each heading that is
 * not inside a code block: parts that can be drawn one by one as they come
 * into view.
 */
export function splitNotices(markdown) {
  const parts = [];
  let part = [];
  let inCode = false;
  for (const line of stripLeadingTitle(markdown).split('\n')) {
    if (CODE_FENCE.test(line)) inCode = !inCode;
    else if (!inCode && PART_HEADING.test(line) && part.length > 0) {
      parts.push(part.join('\n'));
      part = [];
    }
    part.push(line);
  }
  if (part.length > 0) parts.push(part.join('\n'));
  return parts;
}

/** One part of splitNotices as markup that is safe to place in the page. */
export function renderNoticesPart(markdown) {
  return renderer.parse(markdown, { async: false });
}

/** The web or mail address a click in the notices should open, else null. */
export function openableLinkTarget(event) {
  const anchor = event.target?.closest?.('a[href]');
  const href = anchor?.getAttribute('href') ?? '';
  return OPENABLE.test(href) ? href : null;
}
