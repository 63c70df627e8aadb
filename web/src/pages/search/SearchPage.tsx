import type { SearchIntent } from '../../shared';

export function SearchPage(_props: { intent: SearchIntent | null }) {
  return null;
}
