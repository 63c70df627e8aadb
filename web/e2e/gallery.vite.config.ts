import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';

// A test page that shows every design-system component and the frame's layout classes,
// built apart from the product (it never lands in dist/).
export default defineConfig({
  root: fileURLToPath(new URL('./gallery', import.meta.url)),
  base: '/gallery/',
  oxc: { jsx: { runtime: 'automatic' } },
  logLevel: 'warn',
  build: {
    outDir: fileURLToPath(new URL('./.gallery', import.meta.url)),
    emptyOutDir: true,
    rolldownOptions: {
      onwarn(warning, warn) {
        if (warning.code === 'MODULE_LEVEL_DIRECTIVE') return;
        warn(warning);
      },
    },
  },
});
