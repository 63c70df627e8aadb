// Not built yet: the page arrives with its own branch and replaces this module.
import { EmptyState } from '../../ui';

export function SettingsPage() {
  return <EmptyState title="Settings is not built yet" description="This page is still being made." />;
}
