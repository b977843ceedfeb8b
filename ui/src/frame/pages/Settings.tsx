import { PageTitle } from '../../components/containers';
import { AutoLockPanel } from '../autolock';
import type { PageProps } from '../pages';
import { RulesPanel } from '../rules';

/** The settings page: the office's own settings in one column of panels. */
export default function SettingsPage({ notify }: PageProps) {
  return (
    <div className="settings-page">
      <PageTitle title="الإعدادات" description="بيانات المكتب ومظهر البرنامج وأمان الدخول." />
      <AutoLockPanel notify={notify} />
      <RulesPanel />
    </div>
  );
}
