// The page's root: the quick-search view in the quick window, else the main window's frame.

import { isQuickWindow } from './lib/data';
import { IndexProvider } from './IndexProvider';
import { QuickSearch } from './quick/QuickSearch';
import { ThemeProvider } from './ui';
import { Boot } from './workspace/Boot';

export function App() {
  return (
    <ThemeProvider theme="cobalt">
      {isQuickWindow() ? (
        <QuickSearch />
      ) : (
        <IndexProvider>
          <Boot />
        </IndexProvider>
      )}
    </ThemeProvider>
  );
}
