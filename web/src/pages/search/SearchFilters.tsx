// The search page's filter bar: what to show, the file types, when changed, which folder.

import { File, Folder, X } from 'lucide-react';
import type { KeyboardEvent } from 'react';
import { baseName, plainName } from '../../lib/format';
import { fileKinds } from '../../lib/kinds';
import type { ScanRoot } from '../../types';
import { Button, Select, TextInput } from '../../ui';
import { isFiltered, timeOptions } from './request';
import type { Filters, Show } from './request';

export interface SearchFiltersProps {
  filters: Filters;
  roots: readonly ScanRoot[];
  changeFilters: (patch: Partial<Filters>, searchNow?: boolean) => void;
  clearFilters: () => void;
  /** Keys in the date fields: Enter searches from there as from the query box. */
  onDateKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
}

export function SearchFilters({ filters, roots, changeFilters, clearFilters, onDateKeyDown }: SearchFiltersProps) {
  const pressShow = (which: Exclude<Show, ''>) => {
    const show: Show = filters.show === which ? '' : which;
    changeFilters(which === 'folders' ? { show, kinds: [] } : { show });
  };

  const pressKind = (id: string) =>
    changeFilters({
      kinds: filters.kinds.includes(id) ? filters.kinds.filter((k) => k !== id) : [...filters.kinds, id],
    });

  const folderOptions = [
    { value: 'all', label: 'All folders' },
    ...roots.map((r) => ({ value: r.path, label: plainName(baseName(r.path)) })),
    ...(filters.folder !== '' && !roots.some((r) => r.path === filters.folder)
      ? [{ value: filters.folder, label: plainName(baseName(filters.folder)) }]
      : []),
  ];

  return (
    <div className="filter-bar">
      <div className="type-row">
        <div className="chips show-chips" role="group" aria-label="Show">
          {(
            [
              ['files', 'Files', File],
              ['folders', 'Folders', Folder],
            ] as const
          ).map(([value, label, Icon]) => (
            <button
              key={value}
              type="button"
              className="chip"
              aria-pressed={filters.show === value}
              title={filters.show === value ? 'Show files and folders' : undefined}
              onClick={() => pressShow(value)}
            >
              <Icon size={15} aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>
        {filters.show !== 'folders' && (
          <>
            <span className="chip-divider" aria-hidden="true" />
            <div className="chips" role="group" aria-label="File type">
              {fileKinds.map((kind) => (
                <button
                  key={kind.id}
                  type="button"
                  className="chip"
                  aria-pressed={filters.kinds.includes(kind.id)}
                  onClick={() => pressKind(kind.id)}
                >
                  <span className="chip-swatch" style={{ ['--kind' as string]: kind.color }} aria-hidden="true" />
                  {kind.label}
                </button>
              ))}
            </div>
          </>
        )}
      </div>
      <div className="filter-row">
        <Select
          label="Changed"
          options={timeOptions}
          value={filters.time === '' ? 'any' : filters.time}
          onValueChange={(value) => {
            const time = value === 'any' ? '' : value;
            changeFilters({ time }, time !== 'custom');
          }}
        />
        <Select
          label="Folder"
          options={folderOptions}
          value={filters.folder === '' ? 'all' : filters.folder}
          onValueChange={(value) => changeFilters({ folder: value === 'all' ? '' : value })}
        />
        {filters.time === 'custom' && (
          <>
            <TextInput
              label="From"
              type="date"
              value={filters.from}
              onChange={(e) => changeFilters({ from: e.currentTarget.value }, false)}
              onKeyDown={onDateKeyDown}
            />
            <TextInput
              label="To"
              type="date"
              value={filters.to}
              onChange={(e) => changeFilters({ to: e.currentTarget.value }, false)}
              onKeyDown={onDateKeyDown}
            />
          </>
        )}
        {isFiltered(filters) && (
          <Button
            size="sm"
            variant="ghost"
            className="filter-clear"
            icon={<X aria-hidden="true" />}
            onClick={clearFilters}
          >
            Clear filters
          </Button>
        )}
      </div>
    </div>
  );
}
