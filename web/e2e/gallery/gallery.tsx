// Every component of the design system in one page, for the browser tests; with `?view=layout`
// the main window's frame classes instead. Tests drive it through `window.__gallery`.
import { Archive, Bell, FolderPlus, Info, Menu, Search, Sparkles } from 'lucide-react';
import { StrictMode, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { FileBadge } from '../../src/FileBadge';
import { setMode, setTheme, useTheme } from '../../src/lib/theme';
import {
  Button,
  Chip,
  Choice,
  Dialog,
  EmptyState,
  IconButton,
  Notice,
  SegmentedControl,
  Select,
  Sheet,
  Spinner,
  TextInput,
  ThemeProvider,
  toast,
} from '../../src/ui';
import '../../src/styles/layers.css';
import '../../src/styles/orv.css';
import '../../src/styles/app.css';

declare global {
  interface Window {
    __gallery: { toast: typeof toast; setTheme: typeof setTheme; setMode: typeof setMode; clicks: number };
  }
}
window.__gallery = { toast, setTheme, setMode, clicks: 0 };

const tones = ['neutral', 'accent', 'success', 'warning', 'danger', 'info'] as const;

function Components() {
  const { theme, mode } = useTheme();
  const [kind, setKind] = useState<string | null>(null);
  const [checked, setChecked] = useState(true);
  const [dialog, setDialog] = useState<string | null>(null);
  const [sheet, setSheet] = useState<'bottom' | 'right' | null>(null);
  return (
    <main className="container stack" style={{ '--gap': '24px', padding: '24px 0' } as React.CSSProperties}>
      <h1 data-testid="state">{`${theme} ${mode}`}</h1>

      <section className="row" data-testid="buttons">
        <Button id="primary" icon={<Search />} onClick={() => (window.__gallery.clicks += 1)}>
          Search
        </Button>
        <Button variant="secondary" icon={<FolderPlus />}>
          Add folder
        </Button>
        <Button variant="ghost">Not now</Button>
        <Button variant="danger">Remove</Button>
        <Button size="sm">Small</Button>
        <Button size="lg">Large</Button>
        <Button id="busy" loading icon={<Archive />} onClick={() => (window.__gallery.clicks += 1)}>
          Stash them
        </Button>
        <Button disabled>Disabled</Button>
        <IconButton id="icon-only" label="Dark mode" icon={<Bell />} />
      </section>
      <Button block variant="secondary">
        Full width
      </Button>

      <section className="row" data-testid="spinners">
        <Spinner size="sm" />
        <Spinner />
        <Spinner size="lg" label="Opening Quillo" />
        <Spinner label="" data-testid="quiet-spinner" />
      </section>

      <section className="row" style={{ alignItems: 'flex-start' }}>
        <TextInput label="New name" placeholder="report-final.pdf" description="Letters, digits and dashes." />
        <TextInput label="Move to folder" defaultValue="Pictures" error="That folder does not exist." />
        <Select
          label="Accent colour"
          options={[
            { value: 'cobalt', label: 'Cobalt' },
            { value: 'lagoon', label: 'Lagoon' },
            { value: 'iris', label: 'Iris', disabled: true },
          ]}
          value={kind}
          onValueChange={setKind}
        />
      </section>

      <section data-testid="choices">
        <Choice label="Documents" description="/home/ana/Documents" checked={checked} onCheckedChange={setChecked} />
        <Choice label="Some folders" indeterminate checked />
        <Choice label="Pictures" description="/home/ana/Pictures" disabled />
      </section>

      <section className="row" data-testid="chips">
        {tones.map((tone) => (
          <Chip key={tone} tone={tone} dot>
            {tone}
          </Chip>
        ))}
        <Chip tone="accent" variant="outline">
          outline
        </Chip>
      </section>

      <SegmentedControl
        data-testid="segmented-none"
        label="Mode"
        options={[
          { value: 'system', label: 'Automatic' },
          { value: 'light', label: 'Light' },
          { value: 'dark', label: 'Dark' },
        ]}
        value={null}
      />
      <SegmentedControl
        data-testid="segmented-tones"
        label="Kinds"
        hideLabel
        description="Coloured segments"
        options={[
          { value: 'a', label: 'Accent', tone: 'accent' },
          { value: 'b', label: 'Data 2', tone: '2' },
          { value: 'c', label: 'Neutral', tone: 'neutral' },
          { value: 'd', label: 'Off', disabled: true },
        ]}
        value="b"
      />

      <section className="stack" data-testid="notices">
        {tones.map((tone) => (
          <Notice key={tone} tone={tone} icon={<Info />} title={`Notice ${tone}`}>
            Add Documents, Desktop or a project folder so Quillo has somewhere to look.
          </Notice>
        ))}
      </section>

      <div className="card">
        <EmptyState
          icon={<Sparkles />}
          title="No matches"
          description="Try fewer words, a different file type or a wider time range."
          action={<Button variant="secondary">Clear filters</Button>}
        />
      </div>

      <section className="row" data-testid="badges">
        {['pdf', 'xlsx', 'docx', 'heic', 'mp4', 'zip', 'dwg', 'ts', 'mp3', 'pptx', ''].map((ext) => (
          <FileBadge key={ext} extension={ext} />
        ))}
      </section>

      <section className="row" data-testid="overlays">
        <Button onClick={() => setDialog('full')}>Open dialog</Button>
        <Button onClick={() => setDialog('bare')}>Open bare dialog</Button>
        <Button onClick={() => setSheet('bottom')}>Open bottom sheet</Button>
        <Button onClick={() => setSheet('right')}>Open right sheet</Button>
        <Dialog
          open={dialog === 'full'}
          onOpenChange={(open) => !open && setDialog(null)}
          title="Move these files to the stash?"
          description="They go to the Quillo Stash folder, not the trash."
          footer={
            <>
              <Button variant="ghost" onClick={() => setDialog(null)}>
                Cancel
              </Button>
              <Button>Move to stash</Button>
            </>
          }
        >
          <p>Two files, 12 MB.</p>
        </Dialog>
        <Dialog
          open={dialog === 'bare'}
          onOpenChange={(open) => !open && setDialog(null)}
          title="Nothing else"
          size="sm"
        />
        <Sheet
          open={sheet !== null}
          side={sheet ?? 'bottom'}
          onOpenChange={(open) => !open && setSheet(null)}
          title="drainage-estimate-rev-c.xlsx"
          description="Spreadsheet"
        >
          <FileBadge extension="xlsx" size={72} />
        </Sheet>
      </section>
    </main>
  );
}

function Layout() {
  const [collapsed, setCollapsed] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  const classes = ['ws', collapsed && 'collapsed', menuOpen && 'menu-open'].filter(Boolean).join(' ');
  return (
    <div className={classes}>
      <aside className="ws-side" aria-label="Main">
        <div className="ws-side-top">
          <span className="logo">
            <span className="logo-word ws-label">Quillo</span>
          </span>
          <IconButton
            className="ws-collapse"
            label="Collapse sidebar"
            icon={<Menu />}
            onClick={() => setCollapsed(!collapsed)}
          />
        </div>
        <nav className="ws-nav">
          {['Home', 'Search', 'Clean up', 'History', 'Settings'].map((label, i) => (
            <button key={label} type="button" className={i === 0 ? 'active' : undefined} title={label}>
              <Search />
              <span className="ws-label">{label}</span>
            </button>
          ))}
        </nav>
        <div className="ws-user" role="status">
          <span className="ws-status-dot" />
          <span className="ws-label ws-user-text">
            <strong>18,432 files</strong>
            <span className="muted small">Up to date · on this computer</span>
          </span>
        </div>
      </aside>
      <div className="ws-scrim" onClick={() => setMenuOpen(false)} />
      <div>
        <header className="ws-top bar">
          <IconButton className="ws-menu" label="Open menu" icon={<Menu />} onClick={() => setMenuOpen(true)} />
          <h1 className="ws-title">Home</h1>
          <form className="search ws-search" onSubmit={(e) => e.preventDefault()}>
            <Search size={16} />
            <input className="orv-input" placeholder="Search your files" aria-label="Search your files" />
            <span className="ws-kbd">Ctrl K</span>
          </form>
        </header>
        <main className="ws-content stack">
          <div className="kpi-grid">
            {['Folders', 'Files indexed', 'Space covered', 'Last indexed'].map((label) => (
              <div key={label} className="card ws-kpi">
                <span className="muted small">{label}</span>
                <strong>3</strong>
              </div>
            ))}
          </div>
          <div className="ws-two">
            <section className="card panel">
              <div className="spread panel-head">
                <h3>Recently changed</h3>
              </div>
              <div className="scanning" role="status">
                <span className="scanning-lens" />
                <strong>Looking through your folders</strong>
              </div>
            </section>
            <section className="card panel">
              <div className="spread panel-head">
                <h3>Favorites</h3>
              </div>
            </section>
          </div>
        </main>
      </div>
    </div>
  );
}

const view = new URLSearchParams(location.search).get('view');
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <ThemeProvider theme="cobalt">{view === 'layout' ? <Layout /> : <Components />}</ThemeProvider>
  </StrictMode>,
);
