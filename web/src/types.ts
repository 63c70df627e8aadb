// The records that cross the command bridge, in the JSON forms the back end writes them.
// Times are whole Unix seconds; an absent value arrives as null.

export interface FileRecord {
  id: number;
  path: string;
  name: string;
  extension: string;
  size_bytes: number;
  created_at: number | null;
  modified_at: number | null;
  indexed_at: number;
  source_root: string;
}

export interface ScanRoot {
  id: number;
  path: string;
  added_at: number;
}

export interface SearchRequest {
  keywords?: string | null;
  description?: string | null;
  extensions?: string[] | null;
  extension?: string | null;
  folder_path?: string | null;
  rough_time?: string | null;
  date_from?: number | null;
  date_to?: number | null;
  limit?: number | null;
}

export interface FolderRecord {
  path: string;
  name: string;
  file_count: number;
  size_bytes: number;
  /** Null when none of its files has a change date. */
  latest_modified: number | null;
  source_root: string;
}

export interface SuggestedFolder {
  path: string;
  name: string;
}

export interface IndexStatus {
  indexing: boolean;
  checked_files: number;
  current_folder: string | null;
  last_completed_at: number | null;
  errors: string[];
}

export interface DashboardStats {
  folder_count: number;
  file_count: number;
  latest_indexed_at: number | null;
  total_size_bytes: number;
}

export interface CleanupSuggestion {
  id: string;
  kind: string;
  action: string;
  title: string;
  reason: string;
  suggested_name: string | null;
  suggested_folder: string | null;
  warning: string | null;
  files: FileRecord[];
}

export interface OrganizationActionFile {
  original_path: string;
  new_path: string;
}

export interface OrganizationAction {
  id: number;
  action_type: 'move' | 'rename' | 'stash';
  title: string;
  remark: string | null;
  created_at: number;
  reverted_at: number | null;
  files: OrganizationActionFile[];
}

export interface DuplicateGroup {
  id: string;
  size_bytes: number;
  wasted_bytes: number;
  files: FileRecord[];
}

export interface SearchInterpretation {
  keywords: string | null;
  extensions: string[];
  rough_time: string | null;
}

/** The answer of the updater's check when a new version is offered. */
export interface UpdateInfo {
  version: string;
  body: string | null;
  date: string | null;
}
