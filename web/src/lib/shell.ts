// The one door to the desktop shell. The shell injects `window.__QUILLO__` before any page
// script runs; every other module goes through the functions here, so the demo back end and
// the browser tests' fake shell can stand in for it without the pages knowing.

export type Unlisten = () => void;

export interface QuilloShell {
  /** "main" or "quick": the window that shows this page. */
  label: string;
  /** Resolves with the command's JSON result, rejects with the error text itself. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Resolves with a function that removes the listener. */
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __QUILLO__?: QuilloShell;
  }
}

// Decided once, when the script loads: a page never moves between shell and browser.
const shell: QuilloShell | undefined =
  typeof window !== 'undefined' && window.__QUILLO__ && typeof window.__QUILLO__.invoke === 'function'
    ? window.__QUILLO__
    : undefined;

/** True when the page runs inside the desktop shell. */
export const hasShell: boolean = shell !== undefined;

/** The shell's label of this page's window, or null outside the shell. */
export function shellLabel(): string | null {
  return shell ? String(shell.label) : null;
}

/**
 * Sends one command to the back end (application commands and `plugin:<module>|<command>`
 * shell commands alike). Fails with "Not running in the Quillo desktop app." outside the shell;
 * callers check `hasShell` first.
 */
export function shellInvoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!shell) return Promise.reject(new Error('Not running in the Quillo desktop app.'));
  return shell.invoke(command, args) as Promise<T>;
}

/** Listens to one back-end event; resolves with the function that stops listening. */
export function shellListen(event: string, handler: (payload: unknown) => void): Promise<Unlisten> {
  if (!shell) return Promise.reject(new Error('Not running in the Quillo desktop app.'));
  return shell.listen(event, handler);
}
