import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, load } from '../test-shell';

afterEach(() => {
  delete window.__QUILLO__;
  vi.restoreAllMocks();
});

describe('file action failures', () => {
  // The back end's text quotes the path it could not open, controls and all.
  const failure = 'Could not open /home/ana/invoice_\u202efdp.sh: permission denied';
  const shown = 'Could not open /home/ana/invoice_⟨U+202E⟩fdp.sh: permission denied';

  it.each([
    ['open', 'open_file', "Couldn't open the file"],
    ['reveal', 'reveal_file', "Couldn't show the file"],
  ] as const)('%s shows the controls of a quoted path written out', async (action, command, title) => {
    await load('', fakeShell({ [command]: new Error(failure) }));
    const { fileActions } = await import('./fileActions');
    const { toast } = await import('../ui');
    const add = vi.spyOn(toast, 'add');
    await fileActions[action]({ path: '/home/ana/invoice_\u202efdp.sh' });
    expect(add).toHaveBeenCalledWith({ title, description: shown, tone: 'danger' });
  });
});
