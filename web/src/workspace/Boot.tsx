import { useIndex } from '../IndexProvider';
import { usePrefs } from '../prefs';
import { brand } from '../shared';
import { Spinner } from '../ui';
import { Welcome } from './Welcome';
import { Workspace } from './Workspace';

/** The start spinner until the index is read, then the first-start page or the frame. */
export function Boot() {
  const { ready, roots } = useIndex();
  const { onboarded } = usePrefs();
  if (!ready) {
    return (
      <div className="boot">
        <Spinner size="lg" label={`Opening ${brand.name}`} />
      </div>
    );
  }
  return !onboarded && roots.length === 0 ? <Welcome /> : <Workspace />;
}
