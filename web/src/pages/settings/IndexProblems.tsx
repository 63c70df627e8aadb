// What the index status reports as wrong, in full: folders that are gone, folders the watcher
// cannot follow live (and how to raise the limit), files that could not be saved, read errors.
// It follows the index state, so each "index-status" event updates it while the page is open.

import { TriangleAlert } from 'lucide-react';
import { useIndex } from '../../IndexProvider';
import { Panel, ShownName } from '../../shared';

/** The section the sidebar's status line leads to. */
export const indexProblemsId = 'index-problems';

const missingPrefix = 'Folder not found: ';

function Problem({ text }: { text: string }) {
  if (text.startsWith(missingPrefix)) {
    return (
      <>
        <strong>Folder not found</strong>
        <ShownName className="muted small mono problem-path" text={text.slice(missingPrefix.length)} />
        <span className="muted small">Its files stay in the index as they were until the folder is back.</span>
      </>
    );
  }
  return <ShownName className="small" text={text} />;
}

export function IndexProblems() {
  const { indexing } = useIndex();
  const errors = indexing?.errors ?? [];
  if (errors.length === 0) return null;
  return (
    <div id={indexProblemsId} className="span-2 index-problems" tabIndex={-1}>
      <Panel
        title={
          <>
            <TriangleAlert className="warning inline-icon" size={17} aria-hidden="true" /> Index problems
          </>
        }
      >
        <p className="muted small">
          Search still works, but files in the places named here may be missing from results or out of date.
        </p>
        <ul className="problem-list">
          {errors.map((text, i) => (
            <li key={`${i}:${text}`}>
              <Problem text={text} />
            </li>
          ))}
        </ul>
      </Panel>
    </div>
  );
}
