/**
 * The notice above the workspace after a start that settled an interrupted
 * restore. Dismissing it remembers the word: a `held` notice stays hidden on
 * this computer, the others until the window's session ends.
 */
import { useState } from 'react';
import { X } from 'lucide-react';
import { backendClient } from '../backend';
import { Button } from '../components/Button';
import { RECOVERY_DISMISS_LABEL, RECOVERY_NOTICES, RECOVERY_SEEN_KEY, recoveryWord, type RecoveryWord } from '../settings/backupText';

function seenStore(word: RecoveryWord): Storage | null {
  try {
    return word === 'held' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

function wasSeen(word: RecoveryWord): boolean {
  try {
    return seenStore(word)?.getItem(RECOVERY_SEEN_KEY) === word;
  } catch {
    return false;
  }
}

export function RestoreRecoveryNotice() {
  const [word, setWord] = useState<RecoveryWord | null>(() => {
    const given = recoveryWord(backendClient.restoreRecovery());
    return given !== null && !wasSeen(given) ? given : null;
  });
  if (word === null) return null;
  const notice = RECOVERY_NOTICES[word];
  const dismiss = () => {
    try {
      seenStore(word)?.setItem(RECOVERY_SEEN_KEY, word);
    } catch {
      console.warn('[hesto] could not remember the dismissed restore notice');
    }
    setWord(null);
  };
  return (
    <section className="restore-recovery-notice" role="status" aria-label={notice.title}>
      <div>
        <p className="restore-recovery-title">{notice.title}</p>
        <p>{notice.text}</p>
      </div>
      <Button tone="ghost" aria-label={RECOVERY_DISMISS_LABEL} onClick={dismiss}>
        <X size={18} aria-hidden="true" />
      </Button>
    </section>
  );
}
