import { describe, expect, it } from 'vitest';
import { render } from '../test-render';
import { useNavigation } from './navigation';

describe('useNavigation outside the workspace', () => {
  it('reads Home and does nothing', () => {
    let nav: ReturnType<typeof useNavigation> | undefined;
    function Probe() {
      nav = useNavigation();
      return null;
    }
    const view = render(<Probe />);
    expect(nav?.page).toBe('home');
    expect(() => nav?.go('search')).not.toThrow();
    expect(() => nav?.search({ query: 'x' })).not.toThrow();
    view.unmount();
  });
});
