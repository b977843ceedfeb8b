/**
 * The settings page: the office's own settings in one column of panels, in
 * this order: office profile, look, text size, (printing), office code, quick
 * PIN, auto-lock, backups, rules, then support with the version line.
 */
import { useEffect, useMemo, useState } from 'react';
import { backendClient } from '../backend';
import { Alert, Loading, Panel, PageTitle } from '../components/containers';
import { AutoLockPanel } from '../frame/autolock';
import type { PageProps } from '../frame/pages';
import { RulesPanel } from '../frame/rules';
import { failureText } from '../text/failure';
import { readOffice, type OfficeProfile } from '../backend/office';
import { BackupPanel, SupportPanel } from './BackupPanels';
import { AppearancePanel, TextSizePanel } from './LookPanels';
import { OfficePanel } from './OfficePanel';
import { PrintingPanel } from '../deals/PrintingPanel';
import { OfficeCodePanel, QuickPinPanel } from './SecurityPanels';
import './settings.css';

export interface SettingsPageProps extends PageProps {
  /** The office profile as the workspace last loaded it; asked here when absent. */
  office?: OfficeProfile | null;
  /** Hands a saved profile back to the workspace. */
  onOfficeSaved?: (office: OfficeProfile) => void;
  /** Focuses the office contact fields on opening. */
  focusOffice?: boolean;
  /** What the page was opened for: "backup-now" focuses the backup panel's main button. */
  pageRequest?: string | null;
}

function OfficeSection({ office, onOfficeSaved, focusOffice, setDirty, notify }: SettingsPageProps) {
  const [own, setOwn] = useState<OfficeProfile | null>(null);
  const [error, setError] = useState<string | null>(null);
  const given = office ?? null;

  useEffect(() => {
    if (given) return;
    let live = true;
    backendClient.office().then(
      (answer) => live && setOwn(readOffice(answer)),
      (failure: unknown) => live && setError(failureText(failure)),
    );
    return () => {
      live = false;
    };
  }, [given]);

  const profile = given ?? own;
  if (!profile) {
    return <Panel title="بيانات المكتب">{error ? <Alert>{error}</Alert> : <Loading />}</Panel>;
  }
  return (
    <OfficePanel
      office={profile}
      onSaved={(saved) => {
        setOwn(saved);
        onOfficeSaved?.(saved);
      }}
      setDirty={setDirty}
      notify={notify}
      {...(focusOffice ? { focusFields: true } : {})}
    />
  );
}

/**
 * The page's unsaved state from its panels: each tells whether its form
 * differs from what it was opened with, and the page has changes while any does.
 */
function usePanelChanges(setDirty: (dirty: boolean) => void) {
  const [changed, setChanged] = useState<Record<string, boolean>>({});
  const any = Object.values(changed).some(Boolean);
  useEffect(() => setDirty(any), [any, setDirty]);
  return useMemo(() => {
    const report = (panel: string) => (dirty: boolean) => setChanged((now) => (now[panel] === dirty ? now : { ...now, [panel]: dirty }));
    return { office: report('office'), code: report('code'), pin: report('pin') };
  }, []);
}

export default function SettingsPage(props: SettingsPageProps) {
  const changes = usePanelChanges(props.setDirty);
  return (
    <div className="settings-page">
      <PageTitle title="الإعدادات" description="بيانات المكتب ومظهر البرنامج وأمان الدخول." />
      <OfficeSection {...props} setDirty={changes.office} />
      <AppearancePanel theme={props.theme} setTheme={props.setTheme} />
      <TextSizePanel />
      <PrintingPanel />
      <OfficeCodePanel setDirty={changes.code} onLock={props.onLock} />
      <QuickPinPanel notify={props.notify} setDirty={changes.pin} />
      <AutoLockPanel notify={props.notify} />
      <BackupPanel focusBackup={props.pageRequest === 'backup-now'} notify={props.notify} onRestored={props.onLock} />
      <RulesPanel />
      <SupportPanel />
    </div>
  );
}
