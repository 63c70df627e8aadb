// Lint rules of the front end: TypeScript's recommended checks with the types read (a promise
// nobody awaits or voids is an error), the rules of React hooks, and the layering of pages (a page reaches another page only through lib/ or shared/, so each page
// folder can change on its own).
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';

export default defineConfig([
  { ignores: ['node_modules/', 'e2e/artifacts/'] },
  {
    files: ['src/**/*.{ts,tsx}', 'e2e/gallery/**/*.tsx', '*.config.{js,ts}', 'e2e/*.config.ts'],
    extends: [js.configs.recommended, tseslint.configs.recommendedTypeChecked, reactHooks.configs.flat.recommended],
    languageOptions: {
      parserOptions: {
        projectService: { allowDefaultProject: ['eslint.config.js'] },
        tsconfigRootDir: import.meta.dirname,
      },
    },
    rules: {
      // A command read names what it depends on like an effect does.
      'react-hooks/exhaustive-deps': ['warn', { additionalHooks: '^useCommand$' }],
    },
  },
  {
    // The desktop shell rejects a failed command with the back end's text, a bare string; the
    // browser demo and the tests' fake shell answer the same way.
    files: ['src/lib/demo.ts', 'src/test-shell.ts'],
    rules: {
      '@typescript-eslint/only-throw-error': 'off',
      '@typescript-eslint/prefer-promise-reject-errors': 'off',
    },
  },
  {
    // act() is given an async callback so that it waits for the effects and promises the
    // callback sets off; a fake command is async so that its failure is a rejection.
    files: ['src/**/*.test.{ts,tsx}', 'src/test-shell.ts'],
    rules: { '@typescript-eslint/require-await': 'off' },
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
