import { Dialog as BaseDialog } from '@base-ui/react/dialog';
import { Drawer } from '@base-ui/react/drawer';
import { X } from 'lucide-react';
import type { ReactElement, ReactNode } from 'react';
import { cx } from './cx';

interface OverlayProps {
  title: ReactNode;
  description?: ReactNode;
  /** An element that opens the overlay when pressed. */
  trigger?: ReactElement;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  footer?: ReactNode;
  className?: string;
  children?: ReactNode;
}

export interface DialogProps extends OverlayProps {
  size?: 'sm' | 'md' | 'lg';
}

/** A modal dialog: header with title and close button, description, body, footer. */
export function Dialog({ title, description, trigger, open, onOpenChange, footer, size = 'md', className, children }: DialogProps) {
  return (
    <BaseDialog.Root open={open} onOpenChange={onOpenChange ? (next) => onOpenChange(next) : undefined}>
      {trigger && <BaseDialog.Trigger render={trigger} />}
      <BaseDialog.Portal>
        <BaseDialog.Backdrop className="orv-scrim" />
        <BaseDialog.Popup className={cx('orv-dialog', className)} data-size={size}>
          <div className="orv-overlay-header">
            <BaseDialog.Title className="orv-overlay-title">{title}</BaseDialog.Title>
            <BaseDialog.Close className="orv-overlay-close" aria-label="Close">
              <X aria-hidden="true" />
            </BaseDialog.Close>
          </div>
          {description !== undefined && (
            <BaseDialog.Description className="orv-overlay-description">{description}</BaseDialog.Description>
          )}
          {children !== undefined && children !== null && children !== false && (
            <div className="orv-overlay-body">{children}</div>
          )}
          {footer !== undefined && footer !== null && footer !== false && (
            <div className="orv-overlay-footer">{footer}</div>
          )}
        </BaseDialog.Popup>
      </BaseDialog.Portal>
    </BaseDialog.Root>
  );
}

export interface SheetProps extends OverlayProps {
  side?: 'bottom' | 'right';
}

/** A modal panel from the bottom or the right that can be swiped away toward its edge. */
export function Sheet({ title, description, trigger, open, onOpenChange, footer, side = 'bottom', className, children }: SheetProps) {
  return (
    <Drawer.Root
      open={open}
      onOpenChange={onOpenChange ? (next) => onOpenChange(next) : undefined}
      swipeDirection={side === 'bottom' ? 'down' : 'right'}
    >
      {trigger && <Drawer.Trigger render={trigger} />}
      <Drawer.Portal>
        <Drawer.Backdrop className="orv-scrim" />
        <Drawer.Viewport className="orv-sheet-viewport" data-side={side}>
          <Drawer.Popup className={cx('orv-sheet', className)} data-side={side}>
            {side === 'bottom' && <div className="orv-sheet-handle" aria-hidden="true" />}
            <Drawer.Content className="orv-sheet-content">
              <div className="orv-overlay-header">
                <Drawer.Title className="orv-overlay-title">{title}</Drawer.Title>
                <Drawer.Close className="orv-overlay-close" aria-label="Close">
                  <X aria-hidden="true" />
                </Drawer.Close>
              </div>
              {description !== undefined && (
                <Drawer.Description className="orv-overlay-description">{description}</Drawer.Description>
              )}
              {children !== undefined && children !== null && children !== false && (
                <div className="orv-overlay-body">{children}</div>
              )}
              {footer !== undefined && footer !== null && footer !== false && (
                <div className="orv-overlay-footer">{footer}</div>
              )}
            </Drawer.Content>
          </Drawer.Popup>
        </Drawer.Viewport>
      </Drawer.Portal>
    </Drawer.Root>
  );
}
