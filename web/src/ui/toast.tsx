import { Toast } from '@base-ui/react/toast';
import { X } from 'lucide-react';
import type { ReactNode } from 'react';

export type ToastTone = 'neutral' | 'info' | 'success' | 'warning' | 'danger';

export interface ToastOptions {
  title: ReactNode;
  description?: ReactNode;
  tone?: ToastTone;
  /** Milliseconds until it closes itself: 5000 when not given, 0 keeps it until dismissed. */
  timeout?: number;
  action?: { label: ReactNode; onClick: () => void };
}

export const toastLimit = 3;
export const toastTimeout = 5000;

const manager = Toast.createToastManager();

/** Toasts of this window; shown by the `ToastHost` that `ThemeProvider` mounts. */
export const toast = {
  add({ title, description, tone = 'neutral', timeout, action }: ToastOptions): string {
    return manager.add({
      title,
      description,
      type: tone,
      timeout,
      // A failure is announced at once; everything else waits its turn.
      priority: tone === 'danger' ? 'high' : 'low',
      actionProps: action ? { children: action.label, onClick: action.onClick } : undefined,
    });
  },
  close(id: string): void {
    manager.close(id);
  },
};

function ToastList() {
  const { toasts } = Toast.useToastManager();
  return toasts.map((t) => {
    // A failure is read out at once by the provider's alert copy of it. The toast itself is
    // left in reach of assistive technology (the provider would hide it while it still takes
    // the focus, and so its Dismiss button) and is kept out of the polite list's reading, so
    // the failure is not read a second time.
    const failure = t.priority === 'high';
    return (
      <Toast.Root
        key={t.id}
        toast={t}
        className="orv-toast"
        data-tone={t.type ?? 'neutral'}
        aria-hidden={failure ? false : undefined}
        aria-live={failure ? 'off' : undefined}
      >
        <div className="orv-toast-text">
          <Toast.Title className="orv-toast-title" />
          <Toast.Description className="orv-toast-description" />
          {t.actionProps && <Toast.Action className="orv-toast-action" />}
        </div>
        {/* Every shown toast stands in full view, so its close button is always reachable. */}
        <Toast.Close className="orv-overlay-close" aria-label="Dismiss" aria-hidden={false}>
          <X aria-hidden="true" />
        </Toast.Close>
      </Toast.Root>
    );
  });
}

/** At most three toasts at the bottom right, the newest at the bottom. */
export function ToastHost({ children }: { children?: ReactNode }) {
  return (
    <Toast.Provider toastManager={manager} limit={toastLimit} timeout={toastTimeout}>
      {children}
      <Toast.Portal>
        <Toast.Viewport className="orv-toast-viewport">
          <ToastList />
        </Toast.Viewport>
      </Toast.Portal>
    </Toast.Provider>
  );
}
