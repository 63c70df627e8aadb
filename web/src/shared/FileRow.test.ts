import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { folderLine } from './FileRow';

describe('folder rows', () => {
  // Wednesday, December 16, 2026, 10:30 local time: "today" holds whatever minute the suite runs.
  const now = new Date(2026, 11, 16, 10, 30);
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(now);
  });
  afterEach(() => {
    vi.useRealTimers();
  });
  const folder = (latest_modified: number | null) => ({
    path: '/home/ana/Documents/Clients/Hillside',
    name: 'Hillside',
    file_count: 1,
    size_bytes: 1536,
    latest_modified,
    source_root: '/home/ana/Documents',
  });
  it.each([
    [
      'a change date',
      Math.floor(now.getTime() / 1000) - 60,
      /^Documents \/ Clients · 1 file · 1\.5\u00a0KB · changed today, /,
    ],
    ['no dated file (null)', null, /^Documents \/ Clients · 1 file · 1\.5\u00a0KB$/],
    ['no dated file (0)', 0, /^Documents \/ Clients · 1 file · 1\.5\u00a0KB$/],
  ])('with %s', (_case, latest, line) => {
    expect(folderLine(folder(latest))).toMatch(line);
  });
});
