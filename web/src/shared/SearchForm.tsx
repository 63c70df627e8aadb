// The search box that Home, Search and the top bar each show: a form in the search landmark,
// the magnifier, and the box named for what it searches; each adds what follows the box.

import { Search } from 'lucide-react';
import type { ComponentPropsWithRef, FormEvent, ReactNode } from 'react';
import { cx } from '../ui/cx';

export interface SearchFormProps extends Omit<ComponentPropsWithRef<'input'>, 'className' | 'onSubmit' | 'children'> {
  /** The form's own class beside "search". */
  className: string;
  /** Names the search landmark apart from the others on the same page. */
  landmark: string;
  iconSize: number;
  onSubmit: (event: FormEvent) => void;
  /** What follows the box: a Search button, a shortcut hint. */
  children?: ReactNode;
}

export function SearchForm({ className, landmark, iconSize, onSubmit, children, ...input }: SearchFormProps) {
  return (
    <form className={cx('search', className)} role="search" aria-label={landmark} onSubmit={onSubmit}>
      <Search size={iconSize} aria-hidden="true" />
      <input className="orv-input" aria-label="Search your files" {...input} />
      {children}
    </form>
  );
}
