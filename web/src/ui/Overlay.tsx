import { Dialog as BaseDialog } from '@base-ui/react/dialog';
import { Drawer } from '@base-ui/react/drawer';
import { X } from 'lucide-react';
import type { ComponentType, ReactElement, ReactNode } from 'react';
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

interface PartProps {
  className?: string;
  children?: ReactNode;
}

/** The title, close button and description parts of Base UI's dialog or drawer. */
interface OverlayParts {
  Title: ComponentType<PartProps>;
  Close: ComponentType<PartProps & { 'aria-label'?: string }>;
  Description: ComponentType<PartProps>;
}

/** A node that renders something: React draws nothing for these. */
const present = (node: ReactNode) => node !== undefined && node !== null && node !== false;

/** What a dialog and a sheet show inside their frame: header, description, body, footer. */
function OverlayContent({
  parts: { Title, Close, Description },
  title,
  description,
  footer,
  children,
}: Pick<OverlayProps, 'title' | 'description' | 'footer' | 'children'> & { parts: OverlayParts }) {
  return (
    <>
      <div className="orv-overlay-header">
        <Title className="orv-overlay-title">{title}</Title>
        <Close className="orv-overlay-close" aria-label="Close">
          <X aria-hidden="true" />
        </Close>
      </div>
      {description !== undefined && <Description className="orv-overlay-description">{description}</Description>}
      {present(children) && <div className="orv-overlay-body">{children}</div>}
      {present(footer) && <div className="orv-overlay-footer">{footer}</div>}
    </>
  );
}

export interface DialogProps extends OverlayProps {
  size?: 'sm' | 'md' | 'lg';
}

/** A modal dialog: header with title and close button, description, body, footer. */
export function Dialog({
  title,
  description,
  trigger,
  open,
  onOpenChange,
  footer,
  size = 'md',
  className,
  children,
}: DialogProps) {
  return (
    <BaseDialog.Root open={open} onOpenChange={onOpenChange ? (next) => onOpenChange(next) : undefined}>
      {trigger && <BaseDialog.Trigger render={trigger} />}
      <BaseDialog.Portal>
        <BaseDialog.Backdrop className="orv-scrim" />
        <BaseDialog.Popup className={cx('orv-dialog', className)} data-size={size}>
          <OverlayContent parts={BaseDialog} title={title} description={description} footer={footer}>
            {children}
          </OverlayContent>
        </BaseDialog.Popup>
      </BaseDialog.Portal>
    </BaseDialog.Root>
  );
}

export interface SheetProps extends OverlayProps {
  side?: 'bottom' | 'right';
}

/** A modal panel from the bottom or the right that can be swiped away toward its edge. */
export function Sheet({
  title,
  description,
  trigger,
  open,
  onOpenChange,
  footer,
  side = 'bottom',
  className,
  children,
}: SheetProps) {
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
              <OverlayContent parts={Drawer} title={title} description={description} footer={footer}>
                {children}
              </OverlayContent>
            </Drawer.Content>
          </Drawer.Popup>
        </Drawer.Viewport>
      </Drawer.Portal>
    </Drawer.Root>
  );
}
