import { describe, expect, it } from 'vitest';
import { kindLabel } from './FileDetails';

describe('kindLabel', () => {
  it.each([
    ['pdf', 'PDF'],
    ['PPTX', 'Slide'],
    ['dwg', 'CAD & design'],
    ['xlsx', 'Spreadsheet'],
    ['', 'File'],
    ['qqq', 'File'],
  ])('kind of %j reads %j', (ext, label) => {
    expect(kindLabel(ext)).toBe(label);
  });
});
