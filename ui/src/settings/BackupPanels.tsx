/**
 * The backup panel of the settings page (status lines, saving a backup now,
 * the backups on this computer and restoring one after a preview) and the
 * support panel (the support file and the version line). Saving and
 * restoring ask for the office code every time; the native save and open
 * dialogs are the shell's: the page sends an empty path and a cancelled
 * dialog answers null.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { backendClient, BackendError } from '../backend';
import { Button } from '../components/Button';
import { Dialog } from '../components/Dialog';
import { Alert, Panel } from '../components/containers';
import { focusInArea } from '../components/focus';
import { AccessDialog } from '../frame/AccessDialog';
import { failureText } from '../text/failure';
import { BACKUPS_CHANGED_EVENT } from '../backend/backups';
import { APP_VERSION } from '../backend/version';
import {
  autoBackupLine,
  AUTO_PREFIX,
  BACK_LABEL,
  BACKUP_PANEL_DESCRIPTION,
  BACKUP_PANEL_TITLE,
  backupKind,
  backupKindLabel,
  backupPreview,
  backupTime,
  CHOOSE_FILE_LABEL,
  CHOOSE_FILE_TEXT,
  CHOOSE_OTHER_LABEL,
  DISK_LOW_AFTER_RESTORE,
  DISK_LOW_AFTER_SAVE,
  DISK_LOW_TITLE,
  INSPECTING_TEXT,
  LIST_CAPTION,
  LIST_LABEL,
  LOAD_FAILED_TEXT,
  MANUAL_PREFIX,
  manualBackupLine,
  MISSING_MEDIA_TEXT,
  missingMediaTitle,
  NO_PHOTOS_NOTE,
  NOTE_BOLD,
  NOTE_REST_BEFORE_AUTO,
  NOTE_REST_BEFORE_MANUAL,
  NOTE_REST_END,
  readBackupList,
  readBackupStatus,
  recordOf,
  RESTORE_BUSY_TEXT,
  RESTORE_FROM_FILE_LABEL,
  RESTORE_THIS_LABEL,
  RESTORE_TITLE,
  RESTORE_WARNING,
  restoredMessage,
  restoreRowLabel,
  RETRY_LABEL,
  SAVE_ACCESS_TITLE,
  SAVE_NOW_LABEL,
  savedBackupText,
  sizeText,
  SUPPORT_PANEL_TITLE,
  SUPPORT_SAVE_LABEL,
  SUPPORT_TEXT,
  supportSavedText,
  type BackupEntry,
  type BackupPreview,
  type BackupStatus,
} from './backupText';

/** What the last action was, for the wording of a full disk. */
type ActionKind = 'save' | 'restore';

interface ActionError {
  kind: ActionKind;
  failure: unknown;
}

function ActionErrorBox({ error }: { error: ActionError }) {
  if (error.failure instanceof BackendError && error.failure.code === 'DISK_SPACE_LOW') {
    return (
      <div className="backup-notice" role="alert">
        <p className="backup-notice-title">{DISK_LOW_TITLE}</p>
        <p>{error.kind === 'save' ? DISK_LOW_AFTER_SAVE : DISK_LOW_AFTER_RESTORE}</p>
      </div>
    );
  }
  return <Alert>{failureText(error.failure)}</Alert>;
}

type Pending = { kind: 'save' } | { kind: 'restore'; entry: BackupEntry | null };

export interface BackupPanelProps {
  /** Focuses the main button on opening (the backup reminder's way in). */
  focusBackup?: boolean;
  notify: (text: string) => void;
  /** Called with the lock screen's notice after a successful restore. */
  onRestored: (message: string) => void;
}

export function BackupPanel({ focusBackup, notify, onRestored }: BackupPanelProps) {
  const [status, setStatus] = useState<BackupStatus | null>(null);
  const [list, setList] = useState<BackupEntry[]>([]);
  const [loadFailed, setLoadFailed] = useState(false);
  const [saving, setSaving] = useState(false);
  const [pending, setPending] = useState<Pending | null>(null);
  const [restoring, setRestoring] = useState<{ entry: BackupEntry | null } | null>(null);
  const [lastError, setLastError] = useState<ActionError | null>(null);
  const saveRef = useRef<HTMLButtonElement | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const [statusAnswer, listAnswer] = await Promise.allSettled([backendClient.backups.status(), backendClient.backups.list()]);
    if (!live.current) return;
    if (statusAnswer.status === 'fulfilled') setStatus(readBackupStatus(statusAnswer.value));
    if (listAnswer.status === 'fulfilled') setList(readBackupList(listAnswer.value));
    setLoadFailed(statusAnswer.status === 'rejected' || listAnswer.status === 'rejected');
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  useEffect(() => {
    if (!focusBackup) return;
    focusInArea(saveRef.current);
  }, [focusBackup]);

  const save = async () => {
    setSaving(true);
    setLastError(null);
    try {
      const answer = await backendClient.backups.create();
      if (answer === null) return;
      const fileName = recordOf(answer).fileName;
      notify(savedBackupText(typeof fileName === 'string' ? fileName : ''));
      window.dispatchEvent(new Event(BACKUPS_CHANGED_EVENT));
      await load();
    } catch (failure) {
      if (live.current) setLastError({ kind: 'save', failure });
    } finally {
      if (live.current) setSaving(false);
    }
  };

  const autoLine = status ? autoBackupLine(status, list) : null;
  const manualLine = status ? manualBackupLine(status) : null;

  return (
    <Panel title={BACKUP_PANEL_TITLE} description={BACKUP_PANEL_DESCRIPTION}>
      <div className="backup-panel">
        {loadFailed && (
          <div className="backup-load-error" role="alert">
            <p>{LOAD_FAILED_TEXT}</p>
            <Button onClick={() => void load()}>{RETRY_LABEL}</Button>
          </div>
        )}
        {autoLine?.kind === 'error' && <Alert>{autoLine.text}</Alert>}
        {autoLine?.kind === 'status' && <p className="settings-status">{autoLine.text}</p>}
        {manualLine && <p className={manualLine.highlighted ? 'backup-manual-missing' : 'settings-status'}>{manualLine.text}</p>}
        {status && status.autoMissingMedia >= 1 && (
          <div className="backup-notice" role="status">
            <p className="backup-notice-title">{missingMediaTitle(status.autoMissingMedia)}</p>
            <p>{MISSING_MEDIA_TEXT}</p>
          </div>
        )}
        {lastError && !restoring && <ActionErrorBox error={lastError} />}
        <div className="settings-buttons">
          <Button
            ref={saveRef}
            tone="primary"
            data-focus-key="backup-now"
            busy={saving}
            onClick={() => {
              if (!saving) setPending({ kind: 'save' });
            }}
          >
            {SAVE_NOW_LABEL}
          </Button>
          <Button onClick={() => setPending({ kind: 'restore', entry: null })}>{RESTORE_FROM_FILE_LABEL}</Button>
        </div>
        <p className="backup-note">
          <strong>{NOTE_BOLD}</strong>
          {NOTE_REST_BEFORE_AUTO}
          <bdi dir="ltr">{AUTO_PREFIX}</bdi>
          {NOTE_REST_BEFORE_MANUAL}
          <bdi dir="ltr">{MANUAL_PREFIX}</bdi>
          {NOTE_REST_END}
        </p>
        {list.length > 0 && (
          <div className="backup-table-wrap">
            <table className="backup-table" aria-label={LIST_LABEL}>
              <caption>{LIST_CAPTION}</caption>
              <thead>
                <tr>
                  <th scope="col">النسخة</th>
                  <th scope="col">النوع</th>
                  <th scope="col">الحجم</th>
                  <th scope="col">
                    <span className="visually-hidden">إجراء</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {list.map((entry) => {
                  const kind = backupKind(entry.fileName);
                  return (
                    <tr key={entry.path}>
                      <td>{backupTime(entry.modified) ?? ''}</td>
                      <td>
                        {backupKindLabel(kind)}
                        {kind !== 'manual' && <span className="backup-small-note">{NO_PHOTOS_NOTE}</span>}
                      </td>
                      <td>{sizeText(entry.bytes)}</td>
                      <td>
                        <Button aria-label={restoreRowLabel(entry)} onClick={() => setPending({ kind: 'restore', entry })}>
                          استرجاع
                        </Button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
        )}
      </div>
      {pending && (
        <AccessDialog
          scope="backup"
          title={pending.kind === 'save' ? SAVE_ACCESS_TITLE : RESTORE_TITLE}
          onSuccess={() => {
            const action = pending;
            setPending(null);
            if (action.kind === 'save') void save();
            else {
              setLastError(null);
              setRestoring({ entry: action.entry });
            }
          }}
          onClose={() => setPending(null)}
        />
      )}
      {restoring && (
        <RestoreDialog
          entry={restoring.entry}
          onClose={() => {
            setRestoring(null);
            setLastError(null);
          }}
          onRestored={onRestored}
        />
      )}
    </Panel>
  );
}

interface RestoreDialogProps {
  entry: BackupEntry | null;
  onClose: () => void;
  onRestored: (message: string) => void;
}

function RestoreDialog({ entry, onClose, onRestored }: RestoreDialogProps) {
  const [preview, setPreview] = useState<BackupPreview | null>(null);
  const [inspecting, setInspecting] = useState(entry !== null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ActionError | null>(null);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const inspect = useCallback(async (path: string) => {
    setInspecting(true);
    setError(null);
    try {
      const answer = await backendClient.backups.inspect(path);
      if (!live.current || answer === null) return;
      setPreview(backupPreview(answer));
    } catch (failure) {
      if (live.current) setError({ kind: 'restore', failure });
    } finally {
      if (live.current) setInspecting(false);
    }
  }, []);

  useEffect(() => {
    if (entry) void inspect(entry.path);
  }, [entry, inspect]);

  const restore = async () => {
    if (!preview || busy) return;
    setBusy(true);
    setError(null);
    try {
      const result = await backendClient.backups.restore(preview.path);
      if (!live.current || result === null) return;
      onRestored(restoredMessage(result));
    } catch (failure) {
      if (live.current) setError({ kind: 'restore', failure });
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return (
    <Dialog title={RESTORE_TITLE} onClose={onClose} busy={busy}>
      <div className="restore-dialog">
        {inspecting && <p role="status">{INSPECTING_TEXT}</p>}
        {!entry && !preview && !inspecting && (
          <>
            <p>{CHOOSE_FILE_TEXT}</p>
            <div className="settings-buttons">
              <Button tone="primary" data-autofocus onClick={() => void inspect('')}>
                {CHOOSE_FILE_LABEL}
              </Button>
            </div>
          </>
        )}
        {preview && (
          <div className="restore-preview">
            <p className="restore-preview-title">{preview.title}</p>
            <p>{preview.detail}</p>
            <p className="restore-file-name" dir="ltr">
              {preview.fileName}
            </p>
            {preview.photosNote && <p className="backup-notice">{preview.photosNote}</p>}
          </div>
        )}
        <p className="restore-warning">{RESTORE_WARNING}</p>
        {busy && <p role="status">{RESTORE_BUSY_TEXT}</p>}
        {error && <ActionErrorBox error={error} />}
        <div className="settings-buttons">
          <Button onClick={onClose} disabled={busy}>
            {BACK_LABEL}
          </Button>
          {!entry && preview && (
            <Button disabled={busy || inspecting} onClick={() => void inspect('')}>
              {CHOOSE_OTHER_LABEL}
            </Button>
          )}
          {preview && (
            <Button tone="danger" busy={busy} disabled={inspecting} onClick={() => void restore()}>
              {RESTORE_THIS_LABEL}
            </Button>
          )}
        </div>
      </div>
    </Dialog>
  );
}

/** The version line; the version's digits and dots stay one left-to-right run. */
export const VERSION_LINE = `الإصدار ${APP_VERSION}`;

export function SupportPanel() {
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const busyRef = useRef(false);

  const save = async () => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      const answer = await backendClient.diagnosticsExport();
      if (answer !== null) setSaved(supportSavedText(answer.path));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <Panel title={SUPPORT_PANEL_TITLE}>
      <div className="settings-form">
        <p>{SUPPORT_TEXT}</p>
        <Button busy={busy} onClick={() => void save()}>
          {SUPPORT_SAVE_LABEL}
        </Button>
        {saved && (
          <p className="settings-status" role="status">
            {saved}
          </p>
        )}
        {error && <Alert>{error}</Alert>}
        <p className="settings-version">{VERSION_LINE}</p>
      </div>
    </Panel>
  );
}
