import { describe, expect, it } from 'vitest';
import { pageInfo } from './brand';

describe('pageInfo', () => {
  it('an unknown page id is Home', () => {
    expect(pageInfo('reports').id).toBe('home');
    expect(pageInfo('organize').label).toBe('Clean up');
  });
});
