// Clean up: exact duplicates, rule-based suggestions and suggestions of the AI service. Nothing
// changes until the user accepts an item; each accepted item lands in History, and stashing
// asks first.

import { FolderPlus, Sparkles } from 'lucide-react';
import { useState } from 'react';
import {
  aiCleanupSuggestions,
  cleanupSuggestions,
  errorText,
  executeCleanupSuggestion,
  listOrEmpty,
} from '../../lib/data';
import { formatCount, plainName } from '../../lib/format';
import { useCommand } from '../../lib/useCommand';
import { useIndex } from '../../IndexProvider';
import { brand, PageIntro, ScanningNote, useNavigation } from '../../shared';
import type { CleanupSuggestion } from '../../types';
import { Button, Dialog, EmptyState, toast } from '../../ui';
import { DuplicatesPanel } from './DuplicatesPanel';
import { SuggestionCard } from './SuggestionCard';
import { actionKind, readyFirst } from './suggestions';
import './organize.css';

const ruleLimit = 12;
const aiLimit = 8;
const busyOrLimitText = "It's busy or you've reached today's limit. Try again later.";

export function CleanUpPage() {
  const { roots, refresh } = useIndex();
  const { go } = useNavigation();
  const [rules, setRules] = useCommand(() => cleanupSuggestions(ruleLimit).then(listOrEmpty), [], {
    initial: null,
    fallback: [],
  });
  const [ai, setAi] = useState<CleanupSuggestion[] | null>(null);
  const [aiBusy, setAiBusy] = useState(false);
  const [applyingId, setApplyingId] = useState<string | null>(null);
  const [awaiting, setAwaiting] = useState<CleanupSuggestion | null>(null);

  async function askAi() {
    setAiBusy(true);
    try {
      const list = await aiCleanupSuggestions(aiLimit);
      setAi(listOrEmpty(list));
    } catch (failure) {
      const text = errorText(failure);
      toast.add({
        title: `${brand.aiName} couldn't make suggestions right now`,
        description: text.includes('429') ? busyOrLimitText : text,
        tone: 'warning',
      });
    } finally {
      setAiBusy(false);
    }
  }

  const without = (id: string) => (list: CleanupSuggestion[] | null) => (list ? list.filter((s) => s.id !== id) : list);

  async function apply(suggestion: CleanupSuggestion, confirmed = false) {
    if (actionKind(suggestion.action) === 'stash' && !confirmed) {
      setAwaiting(suggestion);
      return;
    }
    setApplyingId(suggestion.id);
    try {
      const done = await executeCleanupSuggestion(suggestion, suggestion.reason);
      setRules(without(suggestion.id));
      setAi(without(suggestion.id));
      const count = done.files.length;
      toast.add({
        title: plainName(done.title),
        description: `${formatCount(count)} ${count === 1 ? 'file' : 'files'} changed. You can undo this in History.`,
        tone: 'success',
        action: { label: 'View history', onClick: () => go('history') },
      });
      refresh().catch(() => {});
    } catch (failure) {
      toast.add({ title: "That change didn't go through", description: plainName(errorText(failure)), tone: 'danger' });
    } finally {
      setApplyingId(null);
    }
  }

  if (roots.length === 0) {
    return (
      <div className="stack page" style={{ ['--gap' as string]: '24px' }}>
        <EmptyState
          icon={<FolderPlus />}
          title="Nothing to clean up yet"
          description={`Add a folder and ${brand.name} will point out old copies, big forgotten files and messy names.`}
          action={<Button onClick={() => go('settings')}>Choose folders</Button>}
        />
      </div>
    );
  }

  const cards = (list: CleanupSuggestion[], editable: boolean, drop: (id: string) => void) => (
    <div className="suggestion-grid">
      {list.map((s) => (
        <SuggestionCard
          key={s.id}
          suggestion={s}
          applyingId={applyingId}
          editable={editable}
          onApply={(next) => void apply(next)}
          onDismiss={() => drop(s.id)}
        />
      ))}
    </div>
  );

  return (
    <div className="stack page" style={{ ['--gap' as string]: '24px' }}>
      <PageIntro
        title="Clean up"
        text={`${brand.name} finds exact duplicates, older versions and large files you haven't touched in ages. Nothing changes until you accept a suggestion, nothing is ever deleted, and every change can be undone.`}
      />

      <section className="stack cleanup-section">
        <h3>Duplicates</h3>
        <DuplicatesPanel />
      </section>

      <section className="stack cleanup-section">
        <h3>Older versions and forgotten files</h3>
        {rules === null ? (
          <div className="card">
            <ScanningNote title="Looking for clutter" />
          </div>
        ) : rules.length === 0 ? (
          <div className="card">
            <p className="muted">Your folders look tidy. Check back after you've saved more files.</p>
          </div>
        ) : (
          cards(readyFirst(rules), false, (id) => setRules(without(id)))
        )}
      </section>

      <section className="stack cleanup-section">
        <div className="spread">
          <h3>
            <Sparkles className="accent inline-icon" size={17} aria-hidden="true" /> Suggestions from {brand.aiName}
          </h3>
          <Button size="sm" variant="secondary" loading={aiBusy} onClick={() => void askAi()}>
            {ai === null ? 'Get suggestions' : 'Suggest more'}
          </Button>
        </div>
        {aiBusy ? (
          <div className="card">
            <ScanningNote title={`${brand.aiName} is reviewing your files`} />
          </div>
        ) : ai === null ? (
          <p className="muted small">Ask for suggestions when you're ready.</p>
        ) : ai.length === 0 ? (
          <div className="card">
            <p className="muted">No suggestions this time.</p>
          </div>
        ) : (
          cards(ai, true, (id) => setAi(without(id)))
        )}
      </section>

      <Dialog
        open={awaiting !== null}
        onOpenChange={(open) => {
          if (!open) setAwaiting(null);
        }}
        title="Move these files to the stash?"
        description={`They go to the ${brand.stashFolderName} folder, not the trash. You can put them back from History at any time.`}
        footer={
          <>
            <Button variant="ghost" onClick={() => setAwaiting(null)}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                const suggestion = awaiting;
                setAwaiting(null);
                if (suggestion) void apply(suggestion, true);
              }}
            >
              Move to stash
            </Button>
          </>
        }
      />
    </div>
  );
}
