import { describe, expect, it } from 'vitest';
import { badgeFill, FileBadge } from './FileBadge';
import { fileKinds } from './lib/kinds';
import { render } from './test-render';

/** The contrast ratio of white text on a fill given as #rrggbb. */
function whiteContrast(fill: string): number {
  const channel = (i: number) => {
    const v = parseInt(fill.slice(i, i + 2), 16) / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  const luminance = 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
  return 1.05 / (luminance + 0.05);
}

describe('FileBadge', () => {
  const badge = (extension: string, size?: number) => {
    const { container } = render(<FileBadge extension={extension} size={size} />);
    return container.firstElementChild as HTMLElement;
  };

  it.each([
    ['', 40, 'FILE', 'rgb(107, 111, 118)', 9.6],
    ['pdf', 40, 'PDF', 'rgb(194, 54, 47)', 11.2],
    ['xlsx', 72, 'XLSX', 'rgb(17, 129, 60)', 17.28],
    ['sketch', 22, 'SKET', 'rgb(14, 124, 111)', 5.28],
    ['weird', 32, 'WEIR', 'rgb(107, 111, 118)', 7.68],
  ])('%s at %i reads %s', (ext, size, text, color, fontSize) => {
    const el = badge(ext, size);
    expect(el.textContent).toBe(text);
    expect(el.className).toBe('file-badge');
    expect(el.getAttribute('aria-hidden')).toBe('true');
    expect(el.style.width).toBe(`${size}px`);
    expect(el.style.height).toBe(`${size}px`);
    expect(el.style.background).toBe(color);
    expect(parseFloat(el.style.fontSize)).toBeCloseTo(fontSize, 5);
  });

  // The letters are small (0.24 of a 34-pixel badge is 8 px), so every fill needs 4.5:1.
  it.each([...fileKinds.map((kind) => [kind.label, kind] as const), ['no kind', undefined] as const])(
    'the %s badge keeps its white letters readable',
    (_label, kind) => {
      expect(whiteContrast(badgeFill(kind))).toBeGreaterThanOrEqual(4.5);
      if (kind && whiteContrast(kind.color) >= 4.5) expect(badgeFill(kind)).toBe(kind.color);
    },
  );

  it('a pptx badge is a deeper orange than the Slides swatch', () => {
    expect(badge('pptx').style.background).toBe('rgb(185, 85, 18)');
  });

  it('is 40 pixels by default', () => {
    expect(badge('pdf').style.width).toBe('40px');
  });
});
