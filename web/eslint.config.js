// Lint rules of the front end: TypeScript's recommended checks, the rules of React hooks, and
// the layering of pages (a page reaches another page only through lib/ or shared/, so each page
// folder can change on its own).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig([
  { ignores: ['node_modules/', 'e2e/artifacts/'] },
  {
    files: ['src/**/*.{ts,tsx}', 'e2e/gallery/**/*.tsx', '*.config.{js,ts}', 'e2e/*.config.ts'],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    rules: {
      // A command read names what it depends on like an effect does.
      'react-hooks/exhaustive-deps': ['warn', { additionalHooks: '^useCommand$' }],
    },
  },
  {
    files: ['src/pages/**/*.{ts,tsx}'],
    // The tests of a page may read another page's modules: a search saved on one page opens on
    // another, and the test checks both ends meet.
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              regex: '^\\.\\./(?!\\.)',
              message: 'A page imports no other page; move what both need into lib/ or shared/.',
            },
            {
              regex: '(^|/)pages/',
              message: 'A page imports no other page; move what both need into lib/ or shared/.',
            },
          ],
        },
      ],
    },
  },
]);
