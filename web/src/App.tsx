// The page's root. The main window's frame and the quick-search view mount here; until they
// exist the main window shows its start spinner while the index loads, and nothing after.

import { isQuickWindow } from './data';
import { IndexProvider, useIndex } from './IndexProvider';
import { Spinner, ThemeProvider } from './ui';

export const productName = 'Quillo';

function Boot() {
  const { ready } = useIndex();
  if (!ready) {
    return (
      <div className="boot">
        <Spinner size="lg" label={`Opening ${productName}`} />
      </div>
    );
  }
  return null;
}

export function App() {
  return (
    <ThemeProvider theme="cobalt">
      {isQuickWindow() ? null : (
        <IndexProvider>
          <Boot />
        </IndexProvider>
      )}
    </ThemeProvider>
  );
}
