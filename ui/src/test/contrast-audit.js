// Contrast of what the browser actually draws: every visible piece of text
// against the color behind it (4.5:1, large text 3:1) and every control's
// border against the color around the control (3:1), from computed styles.
// Sent to the browser as source text, so it refers to nothing outside itself.
// Returns one line per failure.
export function auditContrast() {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const parsed = new Map();

  // Any CSS color text (rgb, oklch, color-mix results…) as [r, g, b, a], via the canvas.
  function rgba(text) {
    if (!parsed.has(text)) {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = 'rgb(0 0 0 / 0)';
      ctx.fillStyle = text;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      parsed.set(text, [r, g, b, a / 255]);
    }
    return parsed.get(text);
  }

  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a), 1];
  const fade = (color, behind, opacity) => over([...color.slice(0, 3), opacity], behind);
  const channel = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratio = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) =>
    `#${c
      .slice(0, 3)
      .map((v) => Math.round(v).toString(16).padStart(2, '0'))
      .join('')}`;

  // The color sequences an element paints behind its content: its background
  // color, then, for a gradient, each of its stops in turn (the worst counts).
  function layers(element) {
    const style = getComputedStyle(element);
    const own = rgba(style.backgroundColor);
    const stops = [
      ...style.backgroundImage.matchAll(/(?:rgba?|oklch|oklab|lab|lch|color)\([^)]*\)|#[0-9a-f]{3,8}\b/gi),
    ];
    return stops.length ? stops.map((m) => [own, rgba(m[0])]) : [[own]];
  }

  // What the pixels come to beneath `top` (or with nothing on top) for the
  // element chain [element, parent, …, html], applying each level's opacity.
  function paint(chain, top) {
    let behind = [[255, 255, 255, 1]];
    const stack = [];
    for (let i = chain.length - 1; i >= 0; i--) {
      stack.push({ behind, opacity: Number(getComputedStyle(chain[i]).opacity) });
      const painted = layers(chain[i]);
      behind = behind.flatMap((b) => painted.map((sequence) => sequence.reduce((below, c) => over(c, below), b)));
    }
    let result = top ? behind.map((b) => over(top, b)) : behind;
    for (let i = stack.length - 1; i >= 0; i--) {
      const { behind: under, opacity } = stack[i];
      if (opacity < 1) result = result.map((r, k) => fade(r, under[k % under.length], opacity));
    }
    return result;
  }

  const ancestry = (element) => {
    const chain = [];
    for (let e = element; e; e = e.parentElement) chain.push(e);
    return chain;
  };
  const shown = (element) => {
    const box = element.getBoundingClientRect();
    return (
      box.width > 0 && box.height > 0 && element.checkVisibility({ opacityProperty: true, visibilityProperty: true })
    );
  };
  const exempt = (element) => element.closest('[aria-hidden="true"], :disabled, [aria-disabled="true"], option');
  const label = (element) =>
    `${element.tagName.toLowerCase()} "${(element.innerText || element.getAttribute('aria-label') || '').trim().slice(0, 40)}"`;

  const failures = [];
  const check = (what, element, fg, bg, need) => {
    fg.forEach((color, k) => {
      const value = ratio(color, bg[k % bg.length]);
      if (value < need - 0.005) {
        failures.push(
          `${what} ${label(element)}: ${value.toFixed(2)} < ${need} (${hex(color)} on ${hex(bg[k % bg.length])})`,
        );
      }
    });
  };

  for (const element of document.body.querySelectorAll('*')) {
    if (!shown(element) || exempt(element)) continue;
    const style = getComputedStyle(element);
    const hasText =
      element instanceof HTMLSelectElement ||
      [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
    if (hasText) {
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const chain = ancestry(element);
      check('text', element, paint(chain, rgba(style.color)), paint(chain, null), large ? 3 : 4.5);
    }
    if (!element.matches('button, select, input, textarea, [role="button"], [role="switch"]')) continue;
    const icon = element.querySelector('svg');
    if (icon && !element.innerText.trim()) {
      // An icon-only control is told by its icon; a ring around it is ornament.
      const chain = ancestry(icon);
      check('icon of', element, paint(chain, rgba(getComputedStyle(icon).color)), paint(chain, null), 3);
    } else {
      const around = paint(ancestry(element.parentElement), null);
      const drawn = new Set();
      for (const side of ['Top', 'Right', 'Bottom', 'Left']) {
        const color = rgba(style[`border${side}Color`]);
        const visible = parseFloat(style[`border${side}Width`]) > 0 && !/none|hidden/.test(style[`border${side}Style`]);
        if (!visible || color[3] === 0 || drawn.has(String(color))) continue;
        drawn.add(String(color));
        check('border of', element, paint(ancestry(element), color), around, 3);
      }
    }
  }
  return failures;
}
