// A file name or path as every page shows it: set apart from the text around it, with the
// characters that would silently reorder it written out where they stand.

import { nameParts } from '../lib/format';

export function ShownName({ text, className }: { text: string; className?: string }) {
  return (
    <bdi className={className}>
      {nameParts(text).map((part, i) =>
        'text' in part ? (
          part.text
        ) : (
          <span key={i} className="bidi-mark" title="Hidden direction mark in the name">
            {part.label}
          </span>
        ),
      )}
    </bdi>
  );
}
