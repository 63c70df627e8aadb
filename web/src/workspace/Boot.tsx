import { useRef } from 'react';
import { useIndex } from '../IndexProvider';
import { usePrefs } from '../lib/prefs';
import { brand } from '../shared';
import { Spinner } from '../ui';
import { Welcome } from './Welcome';
import { Workspace } from './Workspace';

/** The start spinner until the index is read, then the first-start page or the frame. */
export function Boot() {
  const { ready, roots } = useIndex();
  const { onboarded } = usePrefs();
  // Once shown, the first-start page stays until its Start is done, also after a folder was
  // added there: leaving at the first root would drop the other folders it had checked.
  const welcomed = useRef(false);
  if (!ready) {
    return (
      <div className="boot">
        <Spinner size="lg" label={`Opening ${brand.name}`} />
      </div>
    );
  }
  // A ref, not state: remembering it must not render again, and the answer of this render is
  // the one remembered.
  /* eslint-disable react-hooks/refs */
  const welcome = !onboarded && (roots.length === 0 || welcomed.current);
  welcomed.current = welcome;
  /* eslint-enable react-hooks/refs */
  return welcome ? <Welcome /> : <Workspace />;
}
