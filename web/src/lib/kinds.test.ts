import { describe, expect, it } from 'vitest';
import { fileKinds, kindExtensions, kindOf } from './kinds';

describe('kindOf', () => {
  it.each([
    ['.JPG', 'images'],
    ['jpg', 'images'],
    ['XLSX', 'spreadsheets'],
    ['pdf', 'pdfs'],
    ['step', 'design'],
    ['..jpg', undefined],
    ['', undefined],
    [null, undefined],
    ['exe', undefined],
  ])('%s is %s', (ext, id) => {
    expect(kindOf(ext)?.id).toBe(id);
  });

  it('gives every one of the 85 extensions exactly one kind', () => {
    const all = fileKinds.flatMap((k) => k.extensions);
    expect(new Set(all).size).toBe(all.length);
    expect(all).toHaveLength(85);
  });
});

describe('kindExtensions', () => {
  it('takes kinds in table order, not in the order asked', () => {
    expect(kindExtensions(['pdfs', 'documents'])).toEqual(['doc', 'docx', 'odt', 'rtf', 'txt', 'md', 'pages', 'pdf']);
  });
  it('ignores unknown ids and gives nothing for none', () => {
    expect(kindExtensions(['nope'])).toEqual([]);
    expect(kindExtensions([])).toEqual([]);
  });
});
