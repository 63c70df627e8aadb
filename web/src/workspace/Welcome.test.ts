import { describe, expect, it } from 'vitest';
import { startLabel } from './Welcome';

describe('startLabel', () => {
  it.each([
    [0, 'Choose at least one folder'],
    [1, 'Start with 1 folder'],
    [4, 'Start with 4 folders'],
  ])('start button for %i', (n, text) => {
    expect(startLabel(n)).toBe(text);
  });
});
