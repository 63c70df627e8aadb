import { describe, expect, it } from 'vitest';
import { FileBadge } from './FileBadge';
import { render } from './test-render';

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

  it('is 40 pixels by default', () => {
    expect(badge('pdf').style.width).toBe('40px');
  });
});
