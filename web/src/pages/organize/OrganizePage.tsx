// Not built yet: the page arrives with its own branch and replaces this module.
import { EmptyState } from '../../ui';

export function CleanUpPage() {
  return <EmptyState title="Clean up is not built yet" description="This page is still being made." />;
}
