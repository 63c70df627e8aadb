import { act } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '../test-render';
import { applyStoredTheme, setMode, setTheme, useTheme } from './theme';
import { ThemeProvider } from '../ui';

const root = document.documentElement;

beforeEach(() => {
  localStorage.clear();
  root.removeAttribute('data-theme');
  root.removeAttribute('data-mode');
});

describe('applyStoredTheme', () => {
  it.each([
    ['nothing stored', {}, {}, 'cobalt', 'system'],
    ['a stored theme', { 'orv-theme': 'amber' }, {}, 'amber', 'system'],
    ['a stored text that is no theme', { 'orv-theme': 'pink', 'orv-mode': 'dim' }, {}, 'cobalt', 'system'],
    ['given defaults', {}, { theme: 'iris', mode: 'dark' }, 'iris', 'dark'],
    [
      'a stored choice over the defaults',
      { 'orv-theme': 'lagoon', 'orv-mode': 'light' },
      { theme: 'iris', mode: 'dark' },
      'lagoon',
      'light',
    ],
    ['invalid defaults', {}, { theme: 'x', mode: 'y' }, 'cobalt', 'system'],
  ])('%s', (_case, stored: Record<string, string>, defaults, theme, mode) => {
    for (const [k, v] of Object.entries(stored)) localStorage.setItem(k, v);
    applyStoredTheme(defaults);
    expect(root.getAttribute('data-theme')).toBe(theme);
    expect(root.getAttribute('data-mode')).toBe(mode);
    // Applying never stores.
    expect(localStorage.length).toBe(Object.keys(stored).length);
  });

  it('treats storage that throws as empty', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    applyStoredTheme({ theme: 'amber' });
    expect(root.getAttribute('data-theme')).toBe('amber');
  });
});

describe('setTheme and setMode', () => {
  it.each([
    [() => setTheme('pink'), 'Unknown theme "pink". Use one of: cobalt, lagoon, iris, amber'],
    [() => setTheme(''), 'Unknown theme "". Use one of: cobalt, lagoon, iris, amber'],
    [() => setMode('dim'), 'Unknown mode "dim". Use light, dark or system.'],
    [() => setMode('Dark'), 'Unknown mode "Dark". Use light, dark or system.'],
  ])('rejects unknown values and changes nothing (%#)', (call, message) => {
    root.setAttribute('data-theme', 'iris');
    root.setAttribute('data-mode', 'light');
    expect(call).toThrow(message);
    expect(root.getAttribute('data-theme')).toBe('iris');
    expect(root.getAttribute('data-mode')).toBe('light');
    expect(localStorage.length).toBe(0);
  });

  it('stores only when asked to', () => {
    setMode('dark');
    expect(root.getAttribute('data-mode')).toBe('dark');
    expect(localStorage.getItem('orv-mode')).toBeNull();
    setMode('light', true);
    setTheme('amber', true);
    expect(localStorage.getItem('orv-mode')).toBe('light');
    expect(localStorage.getItem('orv-theme')).toBe('amber');
  });

  it('keeps the page working when storage refuses the write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(() => setTheme('lagoon', true)).not.toThrow();
    expect(root.getAttribute('data-theme')).toBe('lagoon');
  });

  it('a mode set without storing gives way to the stored one after a reload', () => {
    localStorage.setItem('orv-mode', 'light');
    applyStoredTheme();
    setMode('dark');
    applyStoredTheme();
    expect(root.getAttribute('data-mode')).toBe('light');
  });
});

describe('useTheme', () => {
  function Probe() {
    const { theme, mode, themes, themeInfo } = useTheme();
    return <span>{`${theme} ${mode} ${themes.join('/')} ${themeInfo[theme].label}`}</span>;
  }

  it('reads the root, falling back for values that are not valid', () => {
    root.setAttribute('data-theme', 'nonsense');
    const view = render(<Probe />);
    expect(view.container.textContent).toBe('cobalt system cobalt/lagoon/iris/amber Cobalt');
    view.unmount();
  });

  it('re-renders after setTheme and setMode', () => {
    const view = render(<Probe />);
    act(() => setTheme('iris'));
    act(() => setMode('dark'));
    expect(view.container.textContent).toBe('iris dark cobalt/lagoon/iris/amber Iris');
    view.unmount();
  });

  it('ThemeProvider applies its props as defaults, again when they change', () => {
    const view = render(
      <ThemeProvider theme="cobalt">
        <Probe />
      </ThemeProvider>,
    );
    expect(root.getAttribute('data-theme')).toBe('cobalt');
    expect(root.getAttribute('data-mode')).toBe('system');
    view.rerender(
      <ThemeProvider theme="amber" mode="dark">
        <Probe />
      </ThemeProvider>,
    );
    expect(view.container.textContent).toContain('amber dark');
    view.unmount();
  });
});
