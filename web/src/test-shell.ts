// A scripted stand-in for the desktop shell, and a fresh load of the modules that read it, for
// logic tests in jsdom.
import { vi, type Mock } from 'vitest';

export type DataModule = typeof import('./lib/data');

export interface FakeShell {
  label: string;
  invoke: Mock<(command: string, args?: Record<string, unknown>) => Promise<unknown>>;
  listen: Mock<(event: string, handler: (payload: unknown) => void) => Promise<() => void>>;
  emit: (event: string, payload?: unknown) => void;
  listeners: Map<string, Set<(payload: unknown) => void>>;
}

export function fakeShell(answers: Record<string, unknown> = {}, label = 'main'): FakeShell {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  return {
    label,
    listeners,
    invoke: vi.fn(async (command: string) => {
      if (command in answers) {
        const a = answers[command];
        if (a instanceof Error) throw a.message;
        return a;
      }
      throw `no answer for ${command}`;
    }),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => {
        listeners.get(event)!.delete(handler);
      };
    }),
    emit(event, payload) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
  };
}

// The environment is decided when the modules load, so each case loads them anew.
export async function load(search: string, shell?: FakeShell): Promise<DataModule> {
  window.history.replaceState(null, '', `/${search}`);
  if (shell) window.__QUILLO__ = shell;
  else delete window.__QUILLO__;
  vi.resetModules();
  return import('./lib/data');
}
