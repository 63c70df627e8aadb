/**
 * A widget's value handler that passes on only text: the widgets of the design system hold
 * text values, and Base UI also reports null (nothing chosen), which their callers never see.
 */
export function textValues(handler: ((value: string) => void) | undefined): (next: unknown) => void {
  return (next) => {
    if (handler && typeof next === 'string') handler(next);
  };
}
