// Product texts and the page table the frame and the pages share.

import { Clock3, House, Search, Settings, WandSparkles } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';

export const brand = {
  name: 'Quillo',
  company: 'Brenmark',
  aiName: 'Quillo AI',
  stashFolderName: 'Quillo Stash',
} as const;

export type PageId = 'home' | 'search' | 'organize' | 'history' | 'settings';

export interface PageInfo {
  id: PageId;
  label: string;
  icon: LucideIcon;
}

const home: PageInfo = { id: 'home', label: 'Home', icon: House };

/** The pages in sidebar order. */
export const pages: readonly PageInfo[] = [
  home,
  { id: 'search', label: 'Search', icon: Search },
  { id: 'organize', label: 'Clean up', icon: WandSparkles },
  { id: 'history', label: 'History', icon: Clock3 },
  { id: 'settings', label: 'Settings', icon: Settings },
];

/** The page with that id; an unknown id is Home. */
export function pageInfo(id: string): PageInfo {
  return pages.find((p) => p.id === id) ?? home;
}
